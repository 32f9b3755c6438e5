/*
 * Binds the server's UDP socket, after refusing when the sandbox is on or when a socket is already
 * held.
 */
#include "core/io/udp_server.h"

#include "core/error/error_macros.h"
#include "core/os/sandbox.h"

Error UDPServer::listen(int p_port, const IPAddress &p_bind_address) {
	if (sandbox_refuse_if_on("listening for connections")) {
		return ERR_UNAUTHORIZED;
	}
	ERR_FAIL_COND_V_MSG(socket != nullptr, ERR_ALREADY_IN_USE, "The server is already listening.");
	return NetSocketUnix::open_bound(NetSocketUnix::TYPE_UDP, p_bind_address, p_port, socket);
}
