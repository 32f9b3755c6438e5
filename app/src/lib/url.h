#pragma once
// WHATWG URL parsing for http/https (and file/ws/wss/ftp as special schemes), scheme +
// opaque path (or an authority after "//") for the others; international host names go
// through libidn2, and ICU checks their bidi rule. Requests always go to `href`, the
// serialization that was checked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

struct Url {
  std::string href;                 // the full serialization
  std::string scheme;               // lower case, without ':'
  std::string username, password;   // percent-encoded as serialized
  // Serialized host; for special schemes lower case, IDNA-encoded and IPv4 dotted; IPv6 in
  // brackets; other schemes' hosts percent-encoded as given. None when the
  // URL has no authority ("mailto:x", "data:..."); "" for "file:///x".
  std::optional<std::string> host;
  std::optional<uint16_t> port;     // only a non-default port
  std::string path;                 // serialized path ("x@y" for "mailto:x@y")
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  // "scheme://host[:port]" for http(s)/ws(s)/ftp, that of the inner http(s) URL for blob:,
  // else "null".
  std::string origin() const;
};

// Every "%" followed by two hex digits as the byte they give; everything else as it stands.
std::string percent_decode_bytes(std::string_view in);

// Absolute URLs only (no base); the error is the parser's description.
Result<Url> parse_url(std::string_view input);
