#include "core/io/ip_address.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

IPAddress::IPAddress(const String &p_text) {
	if (p_text == String("*")) {
		// The wildcard leaves valid false, so is_valid alone does not accept "*".
		wildcard = true;
		return;
	}
	if (!p_text.is_ascii()) {
		return;
	}
	std::string text = p_text.utf8();
	uint8_t buf[16];
	if (inet_pton(AF_INET, text.c_str(), buf) == 1) {
		set_ipv4(buf);
	} else if (inet_pton(AF_INET6, text.c_str(), buf) == 1) {
		set_ipv6(buf);
	}
}

bool IPAddress::is_ipv4() const {
	static const uint8_t mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
	return memcmp(field8, mapped, 12) == 0;
}

void IPAddress::set_ipv4(const uint8_t *p_ip) {
	memset(field8, 0, 10);
	field8[10] = field8[11] = 0xff;
	memcpy(field8 + 12, p_ip, 4);
	valid = true;
	wildcard = false;
}

void IPAddress::set_ipv6(const uint8_t *p_ip) {
	memcpy(field8, p_ip, 16);
	valid = true;
	wildcard = false;
}

String IPAddress::to_string() const {
	if (wildcard) {
		return String("*");
	}
	if (!valid) {
		return String();
	}
	char buf[64];
	if (is_ipv4()) {
		snprintf(buf, sizeof(buf), "%u.%u.%u.%u", field8[12], field8[13], field8[14], field8[15]);
		return String(buf);
	}
	std::string out;
	for (int i = 0; i < 8; i++) {
		// Each group joins two bytes, high byte first: 20 01 prints as 2001 and 00 0a as a. Runs
		// of zero groups are not shortened to "::".
		snprintf(buf, sizeof(buf), i ? ":%x" : "%x", unsigned(field8[2 * i] << 8 | field8[2 * i + 1]));
		out += buf;
	}
	return String(out);
}

bool IPAddress::operator==(const IPAddress &p_other) const {
	return valid == p_other.valid && wildcard == p_other.wildcard && memcmp(field8, p_other.field8, 16) == 0;
}
