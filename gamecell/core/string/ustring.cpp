/*
 * Decodes UTF-8 into code points, edits and compares them in that form, and encodes them again for
 * system calls. The methods here leave their object unchanged and return new values. The path
 * functions work on the text alone: they never ask the file system, so they neither follow links
 * nor know whether a path exists.
 */
#include "core/string/ustring.h"

#include <arpa/inet.h>
#include <cwctype>
#include <locale.h>
#include <netinet/in.h>

// The lead byte gives the first bits and the number of bytes to follow, each adding six bits: C3
// A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9. Malformed input never fails; it leaves U+FFFD
// in the text.
String::String(std::string_view p_utf8) {
	chars.reserve(p_utf8.size());
	const auto *s = reinterpret_cast<const unsigned char *>(p_utf8.data());
	size_t n = p_utf8.size();
	for (size_t i = 0; i < n;) {
		unsigned char c = s[i];
		char32_t cp;
		int extra;
		if (c < 0x80) {
			cp = c;
			extra = 0;
		} else if ((c & 0xE0) == 0xC0) {
			cp = c & 0x1F;
			extra = 1;
		} else if ((c & 0xF0) == 0xE0) {
			cp = c & 0x0F;
			extra = 2;
		} else if ((c & 0xF8) == 0xF0) {
			cp = c & 0x07;
			extra = 3;
		} else {
			chars.push_back(0xFFFD);
			i++;
			continue;
		}
		bool bad = false;
		for (int k = 1; k <= extra; k++) {
			// Catches both a sequence cut off by the end of the input and a following byte that is
			// not a continuation byte.
			if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
				bad = true;
				break;
			}
			cp = (cp << 6) | (s[i + k] & 0x3F);
		}
		// The smallest code point each length may carry, which rejects overlong forms: C0 AF would
		// decode to 0x2F, below 0x80, so it does not read as a slash.
		static const char32_t min_for[] = { 0, 0x80, 0x800, 0x10000 };
		if (bad || cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
			chars.push_back(0xFFFD);
			// Only one byte is skipped, so a valid character right after a broken lead byte is
			// still decoded.
			i++;
			continue;
		}
		chars.push_back(cp);
		i += extra + 1;
	}
}

std::string String::utf8() const {
	std::string out;
	out.reserve(chars.size());
	for (char32_t c : chars) {
		if (c < 0x80) {
			out.push_back(char(c));
		} else if (c < 0x800) {
			out.push_back(char(0xC0 | (c >> 6)));
			out.push_back(char(0x80 | (c & 0x3F)));
		} else if (c < 0x10000) {
			// For example, 0x20AC splits into 2, 2 and 0x2C, giving the bytes E2 82 AC.
			out.push_back(char(0xE0 | (c >> 12)));
			out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
			out.push_back(char(0x80 | (c & 0x3F)));
		} else {
			out.push_back(char(0xF0 | (c >> 18)));
			out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
			out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
			out.push_back(char(0x80 | (c & 0x3F)));
		}
	}
	return out;
}

bool String::begins_with(const String &p_prefix) const {
	return chars.size() >= p_prefix.chars.size() && chars.compare(0, p_prefix.chars.size(), p_prefix.chars) == 0;
}

bool String::ends_with(const String &p_suffix) const {
	// The size test must come first: for a suffix longer than the text the subtraction would wrap,
	// and compare() would throw.
	return chars.size() >= p_suffix.chars.size() &&
			chars.compare(chars.size() - p_suffix.chars.size(), p_suffix.chars.size(), p_suffix.chars) == 0;
}

String String::substr(size_t p_from, size_t p_len) const {
	// A start beyond the end gives empty text, where the standard substr() would throw.
	if (p_from >= chars.size()) {
		return String();
	}
	return String(chars.substr(p_from, p_len));
}

String String::replace(const String &p_what, const String &p_with) const {
	// Empty text is found at every position without moving forward, so the loop would never end.
	if (p_what.is_empty()) {
		return *this;
	}
	std::u32string out;
	size_t pos = 0;
	while (true) {
		size_t found = chars.find(p_what.chars, pos);
		if (found == std::u32string::npos) {
			break;
		}
		out.append(chars, pos, found - pos);
		out += p_with.chars;
		// The search goes on after the match in the original text, so inserted text is not
		// searched again: "aaa" with "aa" replaced by "b" gives "ba".
		pos = found + p_what.chars.size();
	}
	out.append(chars, pos, std::u32string::npos);
	return String(std::move(out));
}

std::vector<String> String::split(const String &p_delimiter) const {
	std::vector<String> parts;
	size_t pos = 0;
	while (true) {
		// There is at least one part in the result, and empty parts are kept: "/a//b" split at "/"
		// gives "", "a", "", "b". An empty delimiter yields the whole text.
		size_t found = p_delimiter.is_empty() ? std::u32string::npos : chars.find(p_delimiter.chars, pos);
		if (found == std::u32string::npos) {
			parts.push_back(String(chars.substr(pos)));
			return parts;
		}
		parts.push_back(String(chars.substr(pos, found - pos)));
		pos = found + p_delimiter.chars.size();
	}
}

String String::strip_edges() const {
	size_t begin = 0, end = chars.size();
	while (begin < end && chars[begin] <= 32) {
		begin++;
	}
	while (end > begin && chars[end - 1] <= 32) {
		end--;
	}
	return String(chars.substr(begin, end - begin));
}

String String::to_lower() const {
	// Full Unicode case mapping without touching the process's locale.
	static locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
	std::u32string out = chars;
	for (char32_t &c : out) {
		// ASCII letters need no locale. If the locale could not be made, other characters stay as
		// they are.
		if (c >= 'A' && c <= 'Z') {
			c += 'a' - 'A';
		} else if (c >= 0x80 && utf8_locale) {
			c = char32_t(towlower_l(wint_t(c), utf8_locale));
		}
	}
	return String(std::move(out));
}

bool String::is_ascii() const {
	for (char32_t c : chars) {
		if (c > 0x7F) {
			return false;
		}
	}
	return true;
}

bool String::is_relative_path() const {
	if (!chars.empty() && (chars[0] == U'/' || chars[0] == U'\\')) {
		return false;
	}
	return !contains(":/") && !contains(":\\");
}

static bool is_ascii_alnum(char32_t c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

String String::simplify_path() const {
	// The prefix that names the root of the path stays as it is.
	size_t prefix = 0;
	size_t scheme = chars.find(U"://");
	if (scheme != std::u32string::npos && scheme > 0) {
		bool alnum = true;
		for (size_t i = 0; i < scheme; i++) {
			alnum = alnum && is_ascii_alnum(chars[i]);
		}
		if (alnum) {
			prefix = scheme + 3;
		}
	}
	if (prefix == 0) {
		if (begins_with("//")) {
			prefix = 2;
		} else if (begins_with("/")) {
			prefix = 1;
		} else if (chars.size() >= 3 && is_ascii_alnum(chars[0]) && chars[1] == U':' && chars[2] == U'/') {
			prefix = 3;
		}
	}
	bool drop_leading_up = is_absolute_path() && !begins_with("res://");

	std::vector<String> parts;
	for (const String &part : substr(prefix).split("/")) {
		if (part.is_empty() || part == String(".")) {
			continue;
		}
		if (part == String("..")) {
			// A kept ".." cannot be cancelled by the next one: "a/../../b" drops "a", keeps the
			// second ".." and gives "../b".
			if (!parts.empty() && parts.back() != String("..")) {
				parts.pop_back();
				continue;
			}
			if (parts.empty() && drop_leading_up) {
				continue;
			}
		}
		parts.push_back(part);
	}
	String out = substr(0, prefix);
	for (size_t i = 0; i < parts.size(); i++) {
		if (i > 0) {
			out += String("/");
		}
		out += parts[i];
	}
	return out;
}

String String::path_join(const String &p_file) const {
	if (is_empty()) {
		return p_file;
	}
	// The second path is appended even when it begins with a slash: "/g" and "/a" give "/g/a", not
	// "/a".
	if (chars.back() == U'/' || (!p_file.is_empty() && p_file[0] == U'/')) {
		return *this + p_file;
	}
	return *this + String("/") + p_file;
}

String String::get_base_dir() const {
	size_t slash = chars.rfind(U'/');
	if (slash == std::u32string::npos) {
		return String();
	}
	// For "/a" the folder is the root, which an empty result would not express.
	if (slash == 0) {
		return String("/");
	}
	return substr(0, slash);
}

String String::get_file() const {
	size_t slash = chars.rfind(U'/');
	return slash == std::u32string::npos ? *this : substr(slash + 1);
}

String String::get_extension() const {
	// Looking in the file name alone keeps dots in folder names out: "/a.b/c" has no extension.
	String file = get_file();
	size_t dot = file.chars.rfind(U'.');
	return dot == std::u32string::npos ? String() : file.substr(dot + 1);
}

bool String::is_valid_ip_address() const {
	if (!is_ascii()) {
		return false;
	}
	std::string text = utf8();
	// Large enough for either family, as an IPv6 address takes 16 bytes and an IPv4 address 4.
	unsigned char buf[sizeof(in6_addr)];
	return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

String String::num_int64(long long p_value) {
	return String(std::to_string(p_value));
}
