/*
 * Converts a Meta to and from JSON and decides which keys may be cached. Writing is done by hand,
 * giving one fixed byte layout; reading goes through a field table that json_record checks the
 * text against, after which the values are picked out by position.
 */
#include "cache/meta.h"

#include "lib/json_record.h"

namespace {

using json_record::Field;
using json_record::Kind;

// The order is part of the format: it is the order of the array form, and meta_from_json reads
// v[0] to v[5] by it. The flag marks a required field, here only url.
constexpr Field kMetaFields[] = {
    {"url", true, Kind::Text},         {"sha", false, Kind::Text},
    {"type", false, Kind::Text},       {"etag", false, Kind::Text},
    {"immutable", false, Kind::Bool},  {"feed", false, Kind::Bool},
};
constexpr json_record::Spec kMeta{"struct Meta", kMetaFields, 1};

void append_text(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hex[(c >> 4) & 0xf];
          out += hex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// An optional field that was not given comes out as the empty text.
std::string text_or_empty(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

std::string serialize_meta(const Meta& m) {
  std::string out;
  // The fixed text takes at most 70 bytes, with both flags false, so 96 leaves some room for
  // escapes before the string has to grow.
  out.reserve(96 + m.url.size() + m.sha.size() + m.type.size() + m.etag.size());
  out += "{\"url\":";
  append_text(out, m.url);
  out += ",\"sha\":";
  append_text(out, m.sha);
  out += ",\"type\":";
  append_text(out, m.type);
  out += ",\"etag\":";
  append_text(out, m.etag);
  out += m.immutable ? ",\"immutable\":true" : ",\"immutable\":false";
  out += m.feed ? ",\"feed\":true}" : ",\"feed\":false}";
  return out;
}

Result<Meta> meta_from_json(std::string_view text) {
  TRY_ASSIGN(v, json_record::read(text, kMeta));
  Meta m;
  m.url = text_or_empty(v[0]);
  m.sha = text_or_empty(v[1]);
  m.type = text_or_empty(v[2]);
  m.etag = text_or_empty(v[3]);
  // The type test comes first because get<bool> throws on a value that is no boolean.
  m.immutable = v[4].is_boolean() && v[4].get<bool>();
  m.feed = v[5].is_boolean() && v[5].get<bool>();
  return m;
}

Result<Meta> meta_from_json_file(std::string_view bytes) { return meta_from_json(bytes); }

bool cacheable_path(std::string_view key) {
  if (key.size() > 2000) return false;
  // Each prefix ends in a slash, so "/lib/godotx" does not match.
  for (std::string_view prefix : {"/lib/godot/", "/lib/hx/", "/platform/huxel/"})
    if (key.starts_with(prefix)) return true;
  return false;
}
