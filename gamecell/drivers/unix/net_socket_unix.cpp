/*
 * Wraps one non-blocking socket descriptor and turns errno results into engine errors. open picks
 * the address family and notes it in ipv6; bind, connect_to_host and sendto then build their
 * addresses from that flag, so it must match the descriptor. A client goes through open,
 * connect_to_host and poll_connected, a TCP server through open_bound, listen and accept. ERR_BUSY
 * means try again later, FAILED means the call went wrong.
 */
#include "drivers/unix/net_socket_unix.h"

#include "core/error/error_macros.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
socklen_t to_sockaddr(const IPAddress &p_address, uint16_t p_port, bool p_ipv6, sockaddr_storage &r_addr) {
	// The wildcard relies on this: its address bytes are never written, and all zeros is the "any
	// address" of both families.
	memset(&r_addr, 0, sizeof(r_addr));
	if (p_ipv6) {
		auto *a = reinterpret_cast<sockaddr_in6 *>(&r_addr);
		a->sin6_family = AF_INET6;
		a->sin6_port = htons(p_port);
		if (!p_address.is_wildcard()) {
			memcpy(&a->sin6_addr, p_address.get_ipv6(), 16);
		}
		return sizeof(sockaddr_in6);
	}
	auto *a = reinterpret_cast<sockaddr_in *>(&r_addr);
	a->sin_family = AF_INET;
	a->sin_port = htons(p_port);
	if (!p_address.is_wildcard()) {
		memcpy(&a->sin_addr, p_address.get_ipv4(), 4);
	}
	return sizeof(sockaddr_in);
}

IPAddress from_sockaddr(const sockaddr_storage &p_addr, uint16_t &r_port) {
	IPAddress address;
	if (p_addr.ss_family == AF_INET6) {
		const auto *a = reinterpret_cast<const sockaddr_in6 *>(&p_addr);
		address.set_ipv6(reinterpret_cast<const uint8_t *>(&a->sin6_addr));
		r_port = ntohs(a->sin6_port);
	} else {
		const auto *a = reinterpret_cast<const sockaddr_in *>(&p_addr);
		address.set_ipv4(reinterpret_cast<const uint8_t *>(&a->sin_addr));
		r_port = ntohs(a->sin_port);
	}
	return address;
}
} // namespace

Error NetSocketUnix::open(Type p_type, const IPAddress &p_for) {
	close();
	int type = (p_type == TYPE_TCP ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
	ipv6 = !p_for.is_ipv4();
	fd = socket(ipv6 ? AF_INET6 : AF_INET, type, 0);
	// Without IPv6 the wildcard can still be served over IPv4. A specific IPv6 address can't, so
	// it fails instead. Clearing ipv6 makes later calls build IPv4 addresses for this socket.
	if (fd < 0 && ipv6 && p_for.is_wildcard()) {
		ipv6 = false;
		fd = socket(AF_INET, type, 0);
	}
	if (fd < 0) {
		return ERR_CANT_CREATE;
	}
	if (ipv6) {
		// With IPV6_V6ONLY off, one socket takes IPv4 traffic as well as IPv6.
		int off = 0;
		setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
	}
	return OK;
}

Error NetSocketUnix::open_bound(Type p_type, const IPAddress &p_bind_address, int p_port, std::unique_ptr<NetSocketUnix> &r_socket) {
	// Checked before the cast to uint16_t, which would turn 65536 into 0. Port 0 itself is allowed
	// and lets the system choose; get_local_port then tells which port it was.
	ERR_FAIL_COND_V_MSG(p_port < 0 || p_port > 65535, ERR_INVALID_PARAMETER, "The local port must be between 0 and 65535.");
	ERR_FAIL_COND_V_MSG(!p_bind_address.is_valid() && !p_bind_address.is_wildcard(), ERR_INVALID_PARAMETER, "Invalid bind address.");
	auto s = std::make_unique<NetSocketUnix>();
	if (s->open(p_type, p_bind_address) != OK) {
		return ERR_CANT_CREATE;
	}
	if (s->bind(p_bind_address, uint16_t(p_port)) != OK) {
		return ERR_UNAVAILABLE;
	}
	// Handed over only once bound. On the earlier returns s closes its descriptor and r_socket
	// keeps what it held.
	r_socket = std::move(s);
	return OK;
}

void NetSocketUnix::close() {
	if (fd >= 0) {
		::close(fd);
		fd = -1;
	}
}

Error NetSocketUnix::bind(const IPAddress &p_address, uint16_t p_port) {
	int on = 1;
	// Lets a restarted TCP server take its port again while old connections linger in TIME_WAIT.
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	sockaddr_storage addr;
	socklen_t len = to_sockaddr(p_address, p_port, ipv6, addr);
	return ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0 ? OK : ERR_UNAVAILABLE;
}

Error NetSocketUnix::listen(int p_backlog) {
	return ::listen(fd, p_backlog) == 0 ? OK : FAILED;
}

int NetSocketUnix::get_local_port() const {
	sockaddr_storage addr;
	socklen_t len = sizeof(addr);
	if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
		return 0;
	}
	uint16_t port = 0;
	from_sockaddr(addr, port);
	return port;
}

Error NetSocketUnix::connect_to_host(const IPAddress &p_address, uint16_t p_port) {
	sockaddr_storage addr;
	socklen_t len = to_sockaddr(p_address, p_port, ipv6, addr);
	if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0) {
		return OK;
	}
	// A non-blocking connect normally ends here with EINPROGRESS; the outcome is fetched with
	// poll_connected.
	return errno == EINPROGRESS || errno == EALREADY ? ERR_BUSY : FAILED;
}

Error NetSocketUnix::poll_connected(int p_timeout_ms) {
	pollfd p = { fd, POLLOUT, 0 };
	int n = ::poll(&p, 1, p_timeout_ms);
	if (n == 0) {
		return ERR_BUSY;
	}
	// A socket also turns writable when its connection fails, so poll alone can't tell success
	// from failure; SO_ERROR holds the result.
	int err = 0;
	socklen_t len = sizeof(err);
	if (n < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
		return FAILED;
	}
	return OK;
}

bool NetSocketUnix::wait_readable(int p_timeout_ms) {
	pollfd p = { fd, POLLIN, 0 };
	return ::poll(&p, 1, p_timeout_ms) > 0 && (p.revents & POLLIN);
}

std::unique_ptr<NetSocketUnix> NetSocketUnix::accept(IPAddress &r_address, uint16_t &r_port) {
	sockaddr_storage addr;
	socklen_t len = sizeof(addr);
	// On Linux an accepted socket doesn't inherit the listener's non-blocking mode, so the flags
	// are given again. A null result covers both no waiting client and an error, and leaves
	// r_address and r_port alone.
	int client = ::accept4(fd, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
	if (client < 0) {
		return nullptr;
	}
	auto socket = std::make_unique<NetSocketUnix>();
	socket->fd = client;
	socket->ipv6 = addr.ss_family == AF_INET6;
	r_address = from_sockaddr(addr, r_port);
	return socket;
}

Error NetSocketUnix::send(const uint8_t *p_data, int p_length, int &r_sent) {
	// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
	// would end the process. On TCP, OK may come with r_sent below p_length; the caller has to
	// send the rest.
	ssize_t n = ::send(fd, p_data, size_t(p_length), MSG_NOSIGNAL);
	r_sent = n < 0 ? 0 : int(n);
	if (n < 0) {
		return errno == EAGAIN || errno == EWOULDBLOCK ? ERR_BUSY : FAILED;
	}
	return OK;
}

Error NetSocketUnix::sendto(const uint8_t *p_data, int p_length, int &r_sent, const IPAddress &p_address, uint16_t p_port) {
	sockaddr_storage addr;
	socklen_t len = to_sockaddr(p_address, p_port, ipv6, addr);
	ssize_t n = ::sendto(fd, p_data, size_t(p_length), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr), len);
	r_sent = n < 0 ? 0 : int(n);
	if (n < 0) {
		return errno == EAGAIN || errno == EWOULDBLOCK ? ERR_BUSY : FAILED;
	}
	return OK;
}
