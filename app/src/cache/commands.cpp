/*
 * Turns the arguments of cache calls into typed values and applies lists of them to a CacheStore.
 * Parsing and storing are kept apart: a malformed note fails the whole list before note_all has
 * written anything.
 */
#include "cache/commands.h"

#include <algorithm>

#include "lib/url.h"
#include "lib/utf8.h"

std::string percent_decode(std::string_view text) {
  return valid_utf8(percent_decode_bytes(text), Utf8Repair::maximal_subpart);
}

Result<Meta> meta_from_header(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("x-wx-meta");
  if (it == headers.end()) return fail("no meta");
  // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where it
  // is unsigned they fail the second.
  for (char c : it->second)
    if (c != '\t' && (c < 32 || c > 126)) return fail("no meta");
  return meta_from_json(percent_decode(it->second));
}

Result<std::vector<CacheNote>> notes_from_value(const nlohmann::json& value) {
  if (!value.is_array()) return fail("expected a list of notes");
  std::vector<CacheNote> notes;
  notes.reserve(value.size());
  for (const auto& note : value) {
    if (!note.is_array() || note.size() != 3 || !note[0].is_string() || !note[1].is_string() ||
        !note[2].is_string())
      return fail("a note is a list of three texts: url, hash and type");
    notes.push_back({note[0].get<std::string>(), note[1].get<std::string>(), note[2].get<std::string>()});
  }
  return notes;
}

Result<void> note_all(CacheStore& store, const std::vector<CacheNote>& notes) {
  size_t n = std::min(notes.size(), kMaxNotes);
  for (size_t i = 0; i < n; ++i) TRY(store.note(notes[i].url, notes[i].hash, notes[i].type));
  return {};
}

// Text that is no hash counts as not missing, so it is dropped from the reply.
std::vector<std::string> missing_of(const CacheStore& store, const std::vector<std::string>& hashes) {
  std::vector<std::string> out;
  for (const auto& h : hashes)
    if (store.blob_missing(h)) out.push_back(h);
  return out;
}
