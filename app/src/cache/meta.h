#pragma once
// What the Huxel cache keeps per key, and which keys it keeps.
#include <string>
#include <string_view>

#include "lib/result.h"

// The metadata of one cached answer, stored as compact JSON under urls/<sha256 of url>.json.
struct Meta {
  std::string url{};   // the key: the request's path and query
  std::string sha{};   // the body's SHA-256, its file name in blobs/
  std::string type{};  // Content-Type to answer with
  std::string etag{};  // ETag to answer and revalidate with
  bool immutable = false;
  bool feed = false;  // recorded from the library feed
  bool operator==(const Meta&) const = default;
};

// The six fields in order, every one present, no white space.
std::string serialize_meta(const Meta& meta);

// An object (any key order, unknown keys skipped, none twice, `url` required) or an array in
// field order (at least the url, at most six values); nothing but white space after it.
Result<Meta> meta_from_json(std::string_view text);
// The same rules over a metadata file's bytes.
Result<Meta> meta_from_json_file(std::string_view bytes);

// At most 2000 bytes, starting with /lib/godot/, /lib/hx/ or /platform/huxel/. Nothing else is
// checked: a key never becomes part of a path.
bool cacheable_path(std::string_view key);
