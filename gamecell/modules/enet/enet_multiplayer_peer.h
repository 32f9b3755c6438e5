#pragma once
// The multiplayer peer over ENet: a server, a client or a mesh node. A sandboxed game may not
// create any of them.

#include "modules/enet/enet_connection.h"

#include "core/string/ustring.h"

class ENetMultiplayerPeer {
public:
	Error create_server(int p_port, int p_max_clients = 32, int p_max_channels = 0, int p_in_bandwidth = 0, int p_out_bandwidth = 0);
	Error create_client(const String &p_address, int p_port, int p_channel_count = 0, int p_in_bandwidth = 0, int p_out_bandwidth = 0,
			int p_local_port = 0);
	Error create_mesh(int p_unique_id);
	bool is_active() const { return active_mode != MODE_NONE; }

private:
	enum Mode {
		MODE_NONE,
		MODE_SERVER,
		MODE_CLIENT,
		MODE_MESH,
	};
	Mode active_mode = MODE_NONE;
	int unique_id = 0;
	std::unique_ptr<ENetConnection> host;
};
