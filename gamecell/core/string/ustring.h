#pragma once
// The engine's text type: a string of Unicode code points. Outside text (arguments, files, the
// resolver) arrives as UTF-8 and is decoded once; comparisons are code point by code point.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class String {
public:
	String() = default;
	String(const char *p_utf8) :
			String(std::string_view(p_utf8)) {}
	String(std::string_view p_utf8);
	String(const std::string &p_utf8) :
			String(std::string_view(p_utf8)) {}
	explicit String(std::u32string p_chars) :
			chars(std::move(p_chars)) {}

	std::string utf8() const;
	const std::u32string &get_data() const { return chars; }

	size_t length() const { return chars.size(); }
	bool is_empty() const { return chars.empty(); }
	char32_t operator[](size_t p_index) const { return chars[p_index]; }

	bool operator==(const String &p_other) const = default;
	auto operator<=>(const String &p_other) const = default;
	String operator+(const String &p_other) const { return String(chars + p_other.chars); }
	String &operator+=(const String &p_other) {
		chars += p_other.chars;
		return *this;
	}

	bool begins_with(const String &p_prefix) const;
	bool ends_with(const String &p_suffix) const;
	bool contains(const String &p_what) const { return chars.find(p_what.chars) != std::u32string::npos; }
	String substr(size_t p_from, size_t p_len = std::u32string::npos) const;
	String replace(const String &p_what, const String &p_with) const;
	std::vector<String> split(const String &p_delimiter) const;

	// Removes the characters of code 32 or below at both ends.
	String strip_edges() const;
	String to_lower() const;
	bool is_ascii() const;

	// Paths.
	String simplify_path() const;
	String path_join(const String &p_file) const;
	bool is_relative_path() const;
	bool is_absolute_path() const { return !is_relative_path(); }
	String get_base_dir() const;
	String get_file() const;
	String get_extension() const;

	// IPv4 or IPv6 address literal.
	bool is_valid_ip_address() const;

	static String num_int64(long long p_value);

private:
	std::u32string chars;
};

using PackedStringArray = std::vector<String>;

template <>
struct std::hash<String> {
	size_t operator()(const String &p_string) const noexcept { return std::hash<std::u32string>()(p_string.get_data()); }
};
