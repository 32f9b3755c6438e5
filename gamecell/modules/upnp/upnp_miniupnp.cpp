/*
 * Answers a search for devices without sending anything: after the sandbox and range checks it
 * opens and binds a UDP socket, then reports that none was found.
 */
#include "modules/upnp/upnp_miniupnp.h"

#include "core/error/error_macros.h"
#include "core/os/sandbox.h"
#include "drivers/unix/net_socket_unix.h"

int UPNPMiniUPNP::discover(int p_timeout, int p_ttl, const String &) {
	if (sandbox_refuse_if_on("UPnP (the local network)")) {
		return UPNP_RESULT_NO_DEVICES;
	}
	ERR_FAIL_COND_V_MSG(p_timeout < 0, UPNP_RESULT_INVALID_PARAM, "UPnP discovery time-out can't be negative.");
	ERR_FAIL_COND_V_MSG(p_ttl < 0 || p_ttl > 255, UPNP_RESULT_INVALID_PARAM, "UPnP discovery TTL must be between 0 and 255.");
	NetSocketUnix socket;
	// Port 0 lets the system choose a free port, so no fixed port has to be available.
	if (socket.open(NetSocketUnix::TYPE_UDP, IPAddress("*")) != OK || socket.bind(IPAddress("*"), 0) != OK) {
		return UPNP_RESULT_SOCKET_ERROR;
	}
	return UPNP_RESULT_NO_DEVICES;
}

const char *upnp_result_name(int p_result) {
	switch (p_result) {
		case UPNPMiniUPNP::UPNP_RESULT_SUCCESS:
			return "UPNP_RESULT_SUCCESS";
		case UPNPMiniUPNP::UPNP_RESULT_INVALID_PARAM:
			return "UPNP_RESULT_INVALID_PARAM";
		case UPNPMiniUPNP::UPNP_RESULT_SOCKET_ERROR:
			return "UPNP_RESULT_SOCKET_ERROR";
		case UPNPMiniUPNP::UPNP_RESULT_NO_DEVICES:
			return "UPNP_RESULT_NO_DEVICES";
	}
	// Reached by numbers outside the enum, which the plain int parameter allows.
	return "UPNP_RESULT_UNKNOWN_ERROR";
}
