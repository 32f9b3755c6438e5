/*
 * Puts a multiplayer peer into server, client or mesh mode, starting from the idle mode. Each
 * create method asks the sandbox first, then checks the current mode and its arguments, and
 * changes the members only after the steps that can fail have succeeded. A failed call therefore
 * leaves the peer as it was, and another create call may follow.
 */
#include "modules/enet/enet_multiplayer_peer.h"

#include "core/error/error_macros.h"
#include "core/io/ip.h"
#include "core/os/sandbox.h"

namespace {
const char *const KIND_ENET = "ENet (module games use WebSockets to their server)";
}

Error ENetMultiplayerPeer::create_server(int p_port, int p_max_clients, int p_max_channels, int p_in_bandwidth, int p_out_bandwidth) {
	if (sandbox_refuse_if_on(KIND_ENET)) {
		return ERR_UNAUTHORIZED;
	}
	ERR_FAIL_COND_V_MSG(active_mode != MODE_NONE, ERR_ALREADY_IN_USE, "The multiplayer instance is already active.");
	auto connection = std::make_unique<ENetConnection>();
	Error err = connection->create_host_bound(IPAddress("*"), p_port, p_max_clients, p_max_channels, p_in_bandwidth, p_out_bandwidth);
	if (err != OK) {
		return err;
	}
	// The peer takes ownership only of a bound host; on the error return above, the local pointer
	// frees it.
	host = std::move(connection);
	active_mode = MODE_SERVER;
	unique_id = 1;
	return OK;
}

Error ENetMultiplayerPeer::create_client(const String &p_address, int p_port, int p_channel_count, int p_in_bandwidth,
		int p_out_bandwidth, int p_local_port) {
	if (sandbox_refuse_if_on(KIND_ENET)) {
		return ERR_UNAUTHORIZED;
	}
	ERR_FAIL_COND_V_MSG(active_mode != MODE_NONE, ERR_ALREADY_IN_USE, "The multiplayer instance is already active.");
	ERR_FAIL_COND_V_MSG(p_port < 1 || p_port > 65535, ERR_INVALID_PARAMETER, "The remote port must be between 1 and 65535.");
	// A literal address skips the resolver. A failed lookup shows up as an invalid address in the
	// next test.
	IPAddress address = p_address.is_valid_ip_address() ? IPAddress(p_address) : IP::get_singleton()->resolve_hostname(p_address);
	if (!address.is_valid()) {
		return ERR_CANT_RESOLVE;
	}
	auto connection = std::make_unique<ENetConnection>();
	// One peer is enough, since a client's only partner is the server.
	Error err = connection->create_host_bound(IPAddress("*"), p_local_port, 1, p_channel_count, p_in_bandwidth, p_out_bandwidth);
	if (err != OK) {
		return err;
	}
	// Without the ENet protocol no connection request is sent: the client stays unconnected.
	host = std::move(connection);
	active_mode = MODE_CLIENT;
	return OK;
}

Error ENetMultiplayerPeer::create_mesh(int p_unique_id) {
	if (sandbox_refuse_if_on(KIND_ENET)) {
		return ERR_UNAUTHORIZED;
	}
	ERR_FAIL_COND_V_MSG(p_unique_id <= 0, ERR_INVALID_PARAMETER, "The unique ID must be greater than 0.");
	ERR_FAIL_COND_V_MSG(active_mode != MODE_NONE, ERR_ALREADY_IN_USE, "The multiplayer instance is already active.");
	// A mesh node opens no socket here: host stays null although is_active() now returns true.
	active_mode = MODE_MESH;
	unique_id = p_unique_id;
	return OK;
}
