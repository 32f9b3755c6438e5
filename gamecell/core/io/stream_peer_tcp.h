#pragma once
// A TCP connection. Connecting is allowed only to an address the sandbox has seen an allowed host
// name resolve to.

#include "core/io/ip_address.h"
#include "drivers/unix/net_socket_unix.h"

#include <memory>

class StreamPeerTCP {
public:
	enum Status {
		STATUS_NONE = 0,
		STATUS_CONNECTING = 1,
		STATUS_CONNECTED = 2,
		STATUS_ERROR = 3,
	};

	Error connect_to_host(const IPAddress &p_host, int p_port);
	// The script-facing form: an address literal, or a name resolved through IP::resolve_hostname.
	Error connect_to_host(const String &p_host, int p_port);
	// Advances a connection being made; waits up to p_timeout_ms.
	Error poll(int p_timeout_ms = 0);
	Status get_status() const { return status; }
	void disconnect_from_host();
	Error put_data(const uint8_t *p_data, int p_length);

	// Takes over a socket accepted by a TCPServer.
	void accept_socket(std::unique_ptr<NetSocketUnix> p_socket, const IPAddress &p_host, int p_port);

private:
	std::unique_ptr<NetSocketUnix> socket;
	Status status = STATUS_NONE;
	IPAddress peer_host;
	int peer_port = 0;
};
