/*
 * Reads install requests and installed records from JSON, and writes installed records back as
 * module.json text. The readers hand a field table to json_record, get the values back in that
 * table's order and copy them into the struct by index. Table, index list and struct members must
 * therefore keep one order, or a value lands in the wrong member. Errors from json_record pass
 * through unchanged.
 */
#include "modules/records.h"

#include "lib/json_record.h"

namespace {

using json_record::Field;
using json_record::Kind;

constexpr Field kRequestFields[] = {
    {"id", true, Kind::Text},      {"name", true, Kind::Text},  {"kind", true, Kind::Text},
    {"version", true, Kind::Text}, {"site", true, Kind::Text},  {"url", true, Kind::Text},
    {"start", true, Kind::Text},   {"icon", true, Kind::Text},  {"token", true, Kind::Text},
    {"pack", false, Kind::NullableText},
};
// The array form needs all ten values; `pack` may be null there.
constexpr json_record::Spec kRequest{"struct InstallRequest", kRequestFields, 10};

constexpr Field kInstalledFields[] = {
    {"id", true, Kind::Text},      {"name", true, Kind::Text}, {"kind", true, Kind::Text},
    {"version", true, Kind::Text}, {"site", true, Kind::Text}, {"url", true, Kind::Text},
    {"start", true, Kind::Text},   {"token", true, Kind::Text}, {"packVersion", false, Kind::Text},
};
// Eight values are enough in the array form, so a record without packVersion still loads; a ninth
// value is the packVersion.
constexpr json_record::Spec kInstalled{"struct Installed", kInstalledFields, 8};

// A value that is not a string becomes empty text, which is how an absent packVersion ends up as
// "".
std::string text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

InstallRequest to_request(const json_record::Values& v) {
  InstallRequest r{text(v[0]), text(v[1]), text(v[2]), text(v[3]), text(v[4]),
                   text(v[5]), text(v[6]), text(v[7]), text(v[8]), std::nullopt};
  // Null and absent both leave pack unset, while "" sets it.
  if (v[9].is_string()) r.pack = v[9].get<std::string>();
  return r;
}

}  // namespace

Result<InstallRequest> install_request_from_json(std::string_view json_text) {
  TRY_ASSIGN(values, json_record::read(json_text, kRequest));
  return to_request(values);
}

Result<InstallRequest> install_request_from_value(const nlohmann::json& value) {
  TRY_ASSIGN(values, json_record::read_value(value, kRequest));
  return to_request(values);
}

Result<Installed> installed_from_json(std::string_view json_text) {
  TRY_ASSIGN(v, json_record::read(json_text, kInstalled));
  return Installed{text(v[0]), text(v[1]), text(v[2]), text(v[3]), text(v[4]),
                   text(v[5]), text(v[6]), text(v[7]), text(v[8])};
}

std::string serialize_installed(const Installed& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["name"] = r.name;
  j["kind"] = r.kind;
  j["version"] = r.version;
  j["site"] = r.site;
  j["url"] = r.url;
  j["start"] = r.start;
  j["token"] = r.token;
  j["packVersion"] = r.packVersion;
  // Invalid UTF-8 in a field is written as replacement characters; the library's default handler
  // would throw instead.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
