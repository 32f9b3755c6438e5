#pragma once
// An IPv4 or IPv6 address, held as 16 bytes (IPv4 as an IPv4-mapped IPv6 address), or the wildcard
// "*", or invalid.

#include "core/string/ustring.h"

#include <cstdint>

struct sockaddr_storage;

class IPAddress {
public:
	IPAddress() = default;
	// An address literal or "*"; anything else gives an invalid address.
	explicit IPAddress(const String &p_text);

	bool is_valid() const { return valid; }
	bool is_wildcard() const { return wildcard; }
	bool is_ipv4() const;
	void clear() { *this = IPAddress(); }

	const uint8_t *get_ipv6() const { return field8; }
	const uint8_t *get_ipv4() const { return field8 + 12; }
	void set_ipv4(const uint8_t *p_ip);
	void set_ipv6(const uint8_t *p_ip);

	// "*", "" (invalid), dotted decimal for IPv4 (also when mapped), otherwise all eight groups in
	// lower-case hexadecimal without leading zeros. The sandbox compares addresses in this form.
	String to_string() const;

	bool operator==(const IPAddress &p_other) const;

private:
	uint8_t field8[16] = {};
	bool valid = false;
	bool wildcard = false;
};
