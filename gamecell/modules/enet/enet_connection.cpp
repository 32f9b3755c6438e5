/*
 * Opens the UDP socket of an ENet host, unless the sandbox is on. Both public ways in ask the
 * sandbox first and then share create, which checks the limits and binds.
 */
#include "modules/enet/enet_connection.h"

#include "core/error/error_macros.h"
#include "core/os/sandbox.h"

namespace {
const char *const KIND_ENET = "ENet (module games use WebSockets to their server)";
}

Error ENetConnection::create_host(int p_max_peers, int p_max_channels, int, int) {
	if (sandbox_refuse_if_on(KIND_ENET)) {
		return ERR_UNAUTHORIZED;
	}
	// Any local address, with port 0 so that the system picks a free one.
	return create(IPAddress("*"), 0, p_max_peers, p_max_channels);
}

Error ENetConnection::create_host_bound(const IPAddress &p_bind_address, int p_port, int p_max_peers, int p_max_channels, int, int) {
	if (sandbox_refuse_if_on(KIND_ENET)) {
		return ERR_UNAUTHORIZED;
	}
	return create(p_bind_address, p_port, p_max_peers, p_max_channels);
}

// Doesn't ask the sandbox itself, so a new caller has to do so first.
Error ENetConnection::create(const IPAddress &p_bind_address, int p_port, int p_max_peers, int p_max_channels) {
	ERR_FAIL_COND_V_MSG(socket != nullptr, ERR_ALREADY_IN_USE, "The ENet host is already active.");
	ERR_FAIL_COND_V_MSG(p_max_peers < 1 || p_max_peers > 4095, ERR_INVALID_PARAMETER, "The number of peers must be between 1 and 4095.");
	ERR_FAIL_COND_V_MSG(p_max_channels < 0 || p_max_channels > 255, ERR_INVALID_PARAMETER, "The number of channels must be between 0 and 255.");
	// Whatever went wrong in open_bound is reported as ERR_CANT_CREATE, and socket stays null so
	// creation can be tried again.
	return NetSocketUnix::open_bound(NetSocketUnix::TYPE_UDP, p_bind_address, p_port, socket) == OK ? OK : ERR_CANT_CREATE;
}
