/*
 * Makes a TCP connection and sends over it, with one status value deciding what is allowed. After
 * the sandbox accepts the address, a connection that cannot finish at once stays in
 * STATUS_CONNECTING, and the caller must call poll until it is connected, because put_data refuses
 * before then. A socket handed to accept_socket starts out connected.
 */
#include "core/io/stream_peer_tcp.h"

#include "core/error/error_macros.h"
#include "core/io/ip.h"
#include "core/os/sandbox.h"

Error StreamPeerTCP::connect_to_host(const IPAddress &p_host, int p_port) {
	if (!sandbox_check_ip(p_host)) {
		return ERR_UNAUTHORIZED;
	}
	ERR_FAIL_COND_V_MSG(status != STATUS_NONE, ERR_ALREADY_IN_USE, "The peer is already connected or connecting.");
	ERR_FAIL_COND_V_MSG(!p_host.is_valid() || p_host.is_wildcard(), ERR_INVALID_PARAMETER, "Invalid address to connect to.");
	ERR_FAIL_COND_V_MSG(p_port < 1 || p_port > 65535, ERR_INVALID_PARAMETER, "The remote port must be between 1 and 65535.");

	// Held locally until the connection is made or under way, so a failure leaves the member
	// socket unset.
	auto s = std::make_unique<NetSocketUnix>();
	if (s->open(NetSocketUnix::TYPE_TCP, p_host) != OK) {
		return FAILED;
	}
	Error err = s->connect_to_host(p_host, uint16_t(p_port));
	if (err != OK && err != ERR_BUSY) {
		// The status is no longer STATUS_NONE, so disconnect_from_host must be called before
		// another attempt.
		status = STATUS_ERROR;
		return FAILED;
	}
	socket = std::move(s);
	status = err == OK ? STATUS_CONNECTED : STATUS_CONNECTING;
	peer_host = p_host;
	peer_port = p_port;
	return OK;
}

Error StreamPeerTCP::connect_to_host(const String &p_host, int p_port) {
	IPAddress address;
	if (p_host.is_valid_ip_address()) {
		address = IPAddress(p_host);
	} else {
		address = IP::get_singleton()->resolve_hostname(p_host);
		if (!address.is_valid()) {
			return ERR_CANT_RESOLVE;
		}
	}
	return connect_to_host(address, p_port);
}

Error StreamPeerTCP::poll(int p_timeout_ms) {
	if (status != STATUS_CONNECTING) {
		return OK;
	}
	Error err = socket->poll_connected(p_timeout_ms);
	if (err == OK) {
		status = STATUS_CONNECTED;
	} else if (err != ERR_BUSY) {
		disconnect_from_host();
		// Set after the disconnect, which resets the status to STATUS_NONE.
		status = STATUS_ERROR;
		return ERR_CONNECTION_ERROR;
	}
	return OK;
}

void StreamPeerTCP::disconnect_from_host() {
	socket.reset();
	status = STATUS_NONE;
	peer_host = IPAddress();
	peer_port = 0;
}

Error StreamPeerTCP::put_data(const uint8_t *p_data, int p_length) {
	ERR_FAIL_COND_V_MSG(status != STATUS_CONNECTED, FAILED, "The peer is not connected.");
	int done = 0;
	while (done < p_length) {
		int sent = 0;
		Error err = socket->send(p_data + done, p_length - done, sent);
		if (err == ERR_BUSY) {
			// The result is ignored because the next send reports the socket's state; this only
			// keeps the loop from spinning.
			socket->poll_connected(100);
			continue;
		}
		if (err != OK) {
			return FAILED;
		}
		// A send may take only part: with 10 bytes and 4 sent, the next round sends the remaining
		// 6 from offset 4.
		done += sent;
	}
	return OK;
}

void StreamPeerTCP::accept_socket(std::unique_ptr<NetSocketUnix> p_socket, const IPAddress &p_host, int p_port) {
	socket = std::move(p_socket);
	status = STATUS_CONNECTED;
	peer_host = p_host;
	peer_port = p_port;
}
