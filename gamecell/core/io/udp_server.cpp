#include "core/io/udp_server.h"

#include "core/error/error_macros.h"
#include "core/os/sandbox.h"

Error UDPServer::listen(int p_port, const IPAddress &p_bind_address) {
	if (sandbox_refuse_if_on("listening for connections")) {
		return ERR_UNAUTHORIZED;
	}
	ERR_FAIL_COND_V_MSG(socket != nullptr, ERR_ALREADY_IN_USE, "The server is already listening.");
	ERR_FAIL_COND_V_MSG(p_port < 0 || p_port > 65535, ERR_INVALID_PARAMETER, "The local port must be between 0 and 65535.");
	ERR_FAIL_COND_V_MSG(!p_bind_address.is_valid() && !p_bind_address.is_wildcard(), ERR_INVALID_PARAMETER, "Invalid bind address.");

	auto s = std::make_unique<NetSocketUnix>();
	if (s->open(NetSocketUnix::TYPE_UDP, p_bind_address) != OK) {
		return ERR_CANT_CREATE;
	}
	if (s->bind(p_bind_address, uint16_t(p_port)) != OK) {
		return ERR_UNAVAILABLE;
	}
	socket = std::move(s);
	return OK;
}
