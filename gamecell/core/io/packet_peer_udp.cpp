/*
 * Sends UDP packets through a socket that is opened when first needed. The sandbox is asked when a
 * destination is chosen, not when a packet is sent, so peer_addr must only ever receive an address
 * that passed sandbox_check_ip. Either connect_to_host ties the socket to one peer, or
 * set_dest_address just remembers where put_packet should send. Host texts are first turned into
 * an address and then take the same route.
 */
#include "core/io/packet_peer_udp.h"

#include "core/error/error_macros.h"
#include "core/io/ip.h"
#include "core/os/sandbox.h"

IPAddress PacketPeerUDP::address_of(const String &p_host) {
	// A literal skips the resolver; a name needs the IP singleton to exist.
	return p_host.is_valid_ip_address() ? IPAddress(p_host) : IP::get_singleton()->resolve_hostname(p_host);
}

Error PacketPeerUDP::bind(int p_port, const IPAddress &p_bind_address, int p_recv_buffer_size) {
	if (sandbox_refuse_if_on("listening for connections")) {
		return ERR_UNAUTHORIZED;
	}
	ERR_FAIL_COND_V_MSG(socket != nullptr, ERR_ALREADY_IN_USE, "The socket is already open.");
	ERR_FAIL_COND_V_MSG(p_recv_buffer_size <= 0, ERR_INVALID_PARAMETER, "Invalid receive buffer size.");
	return NetSocketUnix::open_bound(NetSocketUnix::TYPE_UDP, p_bind_address, p_port, socket);
}

Error PacketPeerUDP::connect_to_host(const IPAddress &p_host, int p_port) {
	if (!sandbox_check_ip(p_host)) {
		return ERR_UNAUTHORIZED;
	}
	ERR_FAIL_COND_V_MSG(!p_host.is_valid() || p_host.is_wildcard(), ERR_INVALID_PARAMETER, "Invalid address to connect to.");
	ERR_FAIL_COND_V_MSG(p_port < 1 || p_port > 65535, ERR_INVALID_PARAMETER, "The remote port must be between 1 and 65535.");

	// A socket that is already open, for instance from an earlier put_packet, is reused and
	// connected.
	if (!socket) {
		socket = std::make_unique<NetSocketUnix>();
		if (socket->open(NetSocketUnix::TYPE_UDP, p_host) != OK) {
			socket.reset();
			return ERR_CANT_CREATE;
		}
	}
	Error err = socket->connect_to_host(p_host, uint16_t(p_port));
	if (err != OK) {
		// This drops a socket that was open before the call too, while peer_addr and peer_port
		// keep their earlier values.
		close();
		return ERR_CANT_CONNECT;
	}
	connected = true;
	peer_addr = p_host;
	peer_port = p_port;
	return OK;
}

Error PacketPeerUDP::connect_to_host(const String &p_host, int p_port) {
	IPAddress address = address_of(p_host);
	if (!address.is_valid()) {
		return ERR_CANT_RESOLVE;
	}
	return connect_to_host(address, p_port);
}

void PacketPeerUDP::set_dest_address(const IPAddress &p_address, int p_port) {
	if (!sandbox_check_ip(p_address)) {
		// Clearing the old destination makes later put_packet calls fail with ERR_UNCONFIGURED
		// instead of sending to the previous peer.
		peer_addr = IPAddress();
		return;
	}
	ERR_FAIL_COND_MSG(connected, "The destination of a connected socket cannot be changed.");
	peer_addr = p_address;
	peer_port = p_port;
}

Error PacketPeerUDP::set_dest_host(const String &p_host, int p_port) {
	IPAddress address = address_of(p_host);
	if (!address.is_valid()) {
		return ERR_CANT_RESOLVE;
	}
	set_dest_address(address, p_port);
	return OK;
}

Error PacketPeerUDP::put_packet(const uint8_t *p_data, int p_length) {
	ERR_FAIL_COND_V_MSG(!peer_addr.is_valid() || peer_addr.is_wildcard(), ERR_UNCONFIGURED, "Destination address not set.");
	if (!socket) {
		socket = std::make_unique<NetSocketUnix>();
		if (socket->open(NetSocketUnix::TYPE_UDP, peer_addr) != OK) {
			socket.reset();
			return ERR_CANT_CREATE;
		}
	}
	int sent = 0;
	Error err = connected ? socket->send(p_data, p_length, sent) : socket->sendto(p_data, p_length, sent, peer_addr, uint16_t(peer_port));
	// Kept apart from FAILED so that the caller can try the packet again. A packet sent only in
	// part counts as FAILED.
	if (err == ERR_BUSY) {
		return ERR_BUSY;
	}
	return err == OK && sent == p_length ? OK : FAILED;
}

void PacketPeerUDP::close() {
	socket.reset();
	// The destination is kept, so a later put_packet opens a new socket and sends to it
	// unconnected.
	connected = false;
}
