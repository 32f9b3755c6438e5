#pragma once
// A listening TCP socket. A sandboxed game may not listen.

#include "core/io/stream_peer_tcp.h"

class TCPServer {
public:
	Error listen(int p_port, const IPAddress &p_bind_address = IPAddress("*"));
	bool is_listening() const { return socket != nullptr; }
	int get_local_port() const { return socket ? socket->get_local_port() : 0; }
	bool is_connection_available(int p_timeout_ms = 0);
	std::unique_ptr<StreamPeerTCP> take_connection();
	void stop() { socket.reset(); }

private:
	std::unique_ptr<NetSocketUnix> socket;
};
