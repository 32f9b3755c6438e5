#pragma once
// A listening UDP socket. A sandboxed game may not listen.

#include "core/io/packet_peer_udp.h"

class UDPServer {
public:
	Error listen(int p_port, const IPAddress &p_bind_address = IPAddress("*"));
	bool is_listening() const { return socket != nullptr; }
	void stop() { socket.reset(); }

private:
	std::unique_ptr<NetSocketUnix> socket;
};
