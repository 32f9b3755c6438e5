#pragma once
// A non-blocking TCP or UDP socket. An IPv4 address gets an IPv4 socket; the wildcard gets a
// dual-stack IPv6 socket where the system has IPv6, an IPv4 one otherwise.

#include "core/error/error_list.h"
#include "core/io/ip_address.h"

#include <cstdint>
#include <memory>

class NetSocketUnix {
public:
	enum Type {
		TYPE_TCP,
		TYPE_UDP,
	};

	NetSocketUnix() = default;
	NetSocketUnix(const NetSocketUnix &) = delete;
	NetSocketUnix &operator=(const NetSocketUnix &) = delete;
	~NetSocketUnix() { close(); }

	// Opens a socket of the family that can reach p_for.
	Error open(Type p_type, const IPAddress &p_for);
	// Checks a local port and bind address, then opens a socket bound there (nothing on failure).
	static Error open_bound(Type p_type, const IPAddress &p_bind_address, int p_port, std::unique_ptr<NetSocketUnix> &r_socket);
	bool is_open() const { return fd >= 0; }
	void close();

	Error bind(const IPAddress &p_address, uint16_t p_port);
	Error listen(int p_backlog);
	int get_local_port() const;
	// OK when connected at once, ERR_BUSY while the connection is being made.
	Error connect_to_host(const IPAddress &p_address, uint16_t p_port);
	// OK once connected, ERR_BUSY while connecting, FAILED when the connection failed.
	Error poll_connected(int p_timeout_ms);
	std::unique_ptr<NetSocketUnix> accept(IPAddress &r_address, uint16_t &r_port);
	// Waits up to p_timeout_ms for something to read (or a connection to accept).
	bool wait_readable(int p_timeout_ms);

	Error send(const uint8_t *p_data, int p_length, int &r_sent);
	Error sendto(const uint8_t *p_data, int p_length, int &r_sent, const IPAddress &p_address, uint16_t p_port);

private:
	int fd = -1;
	bool ipv6 = false;
};
