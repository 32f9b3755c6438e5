/*
 * Opens a listening TCP socket and wraps each accepted client, with its address and port, in a
 * StreamPeerTCP. Before listen() succeeds and after stop(), the other calls simply answer false or
 * null.
 */
#include "core/io/tcp_server.h"

#include "core/error/error_macros.h"
#include "core/os/sandbox.h"

Error TCPServer::listen(int p_port, const IPAddress &p_bind_address) {
	if (sandbox_refuse_if_on("listening for connections")) {
		return ERR_UNAUTHORIZED;
	}
	ERR_FAIL_COND_V_MSG(socket != nullptr, ERR_ALREADY_IN_USE, "The server is already listening.");
	// The socket stays local until both steps succeed, so a failed attempt leaves the server not
	// listening and listen() can be tried again.
	std::unique_ptr<NetSocketUnix> s;
	Error err = NetSocketUnix::open_bound(NetSocketUnix::TYPE_TCP, p_bind_address, p_port, s);
	if (err != OK) {
		return err == ERR_UNAVAILABLE ? ERR_ALREADY_IN_USE : err;
	}
	if (s->listen(128) != OK) {
		return ERR_ALREADY_IN_USE;
	}
	socket = std::move(s);
	return OK;
}

bool TCPServer::is_connection_available(int p_timeout_ms) {
	return socket && socket->wait_readable(p_timeout_ms);
}

std::unique_ptr<StreamPeerTCP> TCPServer::take_connection() {
	if (!socket) {
		return nullptr;
	}
	IPAddress address;
	uint16_t port = 0;
	std::unique_ptr<NetSocketUnix> client = socket->accept(address, port);
	if (!client) {
		return nullptr;
	}
	auto peer = std::make_unique<StreamPeerTCP>();
	peer->accept_socket(std::move(client), address, port);
	return peer;
}
