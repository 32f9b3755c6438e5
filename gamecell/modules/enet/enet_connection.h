#pragma once
// An ENet host: here only its UDP socket (no ENet protocol is spoken). A sandboxed game may not
// create one: module games talk to their server over WebSockets.

#include "core/io/ip_address.h"
#include "drivers/unix/net_socket_unix.h"

#include <memory>

class ENetConnection {
public:
	Error create_host(int p_max_peers = 32, int p_max_channels = 0, int p_in_bandwidth = 0, int p_out_bandwidth = 0);
	Error create_host_bound(const IPAddress &p_bind_address, int p_port, int p_max_peers = 32, int p_max_channels = 0,
			int p_in_bandwidth = 0, int p_out_bandwidth = 0);
	bool is_active() const { return socket != nullptr; }
	void destroy() { socket.reset(); }

private:
	Error create(const IPAddress &p_bind_address, int p_port, int p_max_peers, int p_max_channels);

	std::unique_ptr<NetSocketUnix> socket;
};
