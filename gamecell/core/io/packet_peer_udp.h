#pragma once
// A UDP socket. Sending and connecting are allowed only to an address the sandbox has seen an
// allowed host name resolve to; binding (listening) is refused.

#include "core/io/ip_address.h"
#include "drivers/unix/net_socket_unix.h"

#include <memory>

class PacketPeerUDP {
public:
	Error bind(int p_port, const IPAddress &p_bind_address = IPAddress("*"), int p_recv_buffer_size = 65536);
	bool is_bound() const { return socket != nullptr; }
	Error connect_to_host(const IPAddress &p_host, int p_port);
	// The script-facing form: an address literal, or a name resolved through IP::resolve_hostname.
	Error connect_to_host(const String &p_host, int p_port);
	bool is_socket_connected() const { return connected; }
	void set_dest_address(const IPAddress &p_address, int p_port);
	// The script's set_dest_address, which takes a host text.
	Error set_dest_host(const String &p_host, int p_port);
	IPAddress get_dest_address() const { return peer_addr; }
	int get_dest_port() const { return peer_port; }
	Error put_packet(const uint8_t *p_data, int p_length);
	void close();

private:
	static IPAddress address_of(const String &p_host);

	std::unique_ptr<NetSocketUnix> socket;
	bool connected = false;
	IPAddress peer_addr;
	int peer_port = 0;
};
