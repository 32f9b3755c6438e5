#pragma once
// The work behind the six cache commands, on a store, free of the window shell: what the
// command table's handlers call once they have read their arguments.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/store.h"
#include "lib/result.h"

// One note of the library feed: the key, the hash of the body that answers it, its type.
struct CacheNote {
  std::string url, hash, type;
};

// At most this many notes of one call are recorded; the rest are ignored.
inline constexpr size_t kMaxNotes = 20000;

// %XX (either case) becomes its byte, anything else stays; the bytes are then read as UTF-8
// with every invalid sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// Reads the `x-wx-meta` header of a put: "no meta" when it is absent or holds a byte other
// than a tab or visible ASCII, else the JSON reader's text for what is no Meta.
Result<Meta> meta_from_header(const std::map<std::string, std::string>& headers);

// The notes argument: a list of [url, hash, type], each exactly three texts.
Result<std::vector<CacheNote>> notes_from_value(const nlohmann::json& value);

// Records the first kMaxNotes notes in order; the first failure ends it with its text.
Result<void> note_all(CacheStore& store, const std::vector<CacheNote>& notes);

// The texts among `hashes` whose bodies are missing, in order, repeats kept.
std::vector<std::string> missing_of(const CacheStore& store, const std::vector<std::string>& hashes);
