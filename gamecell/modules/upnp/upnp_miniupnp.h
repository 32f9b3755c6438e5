#pragma once
// UPnP discovery of the local network's gateways. This build discovers nothing (it sends no
// packet); a sandboxed game is refused before that.

#include "core/string/ustring.h"

class UPNPMiniUPNP {
public:
	enum UPNPResult {
		UPNP_RESULT_SUCCESS = 0,
		UPNP_RESULT_INVALID_PARAM = 22,
		UPNP_RESULT_SOCKET_ERROR = 24,
		UPNP_RESULT_NO_DEVICES = 27,
	};

	int discover(int p_timeout = 2000, int p_ttl = 2, const String &p_device_filter = "InternetGatewayDevice");
	int get_device_count() const { return 0; }
};

const char *upnp_result_name(int p_result);
