/*
 * Turns the site's update list into an offer for this install, or none. The reply's body goes
 * through the record reader into Downloads, then its version is compared with the built-in one,
 * and the first entry with the right file name and a full-length hash becomes the outcome. That
 * outcome and its time are the only state a check changes, and one lock guards them.
 */
#include <cstdlib>

#include "lib/json_record.h"
#include "lib/version.h"
#include "config.h"
#include "update/check.h"

namespace update {
namespace {

using json_record::Field;
using json_record::Kind;

// The order fixes the positions to_listed reads: v[0] is the file, v[1] the hash, v[2] the size.
constexpr Field kListedFields[] = {
    {"file", true, Kind::Text}, {"sha256", false, Kind::Text}, {"bytes", false, Kind::Unsigned}};
constexpr json_record::Spec kListed{"struct Listed", kListedFields, 1};

constexpr Field kDownloadsFields[] = {
    {"version", true, Kind::Text}, {"files", false, Kind::RecordList, &kListed}};
constexpr json_record::Spec kDownloads{"struct Downloads", kDownloadsFields, 1};

constexpr size_t sha256_length = 64;

Listed to_listed(const nlohmann::json& v) {
  Listed l;
  l.file = v[0].get<std::string>();
  // An absent hash stays empty, so it fails the length test later; an absent size stays 0.
  if (v[1].is_string()) l.sha256 = v[1].get<std::string>();
  if (v[2].is_number_unsigned()) l.bytes = v[2].get<uint64_t>();
  return l;
}

}  // namespace

Result<Listed> listed_from_json(std::string_view text) {
  TRY_ASSIGN(v, json_record::read(text, kListed));
  return to_listed(nlohmann::json(std::move(v)));
}

Result<Downloads> downloads_from_json(std::string_view text) {
  TRY_ASSIGN(v, json_record::read(text, kDownloads));
  Downloads d;
  d.version = v[0].get<std::string>();
  if (v[1].is_array())
    for (const auto& item : v[1]) d.files.push_back(to_listed(item));
  return d;
}

std::string package_name() { return std::getenv("APPIMAGE") ? "wendro.AppImage" : "wendro.deb"; }

Checker::Checker(std::string site, ListFetch fetch, MonoClock clock)
    : site_(std::move(site)), fetch_(std::move(fetch)), clock_(std::move(clock)) {}

Result<Outcome> Checker::fetch_download_list(bool force) {
  if (!force) {
    std::lock_guard held(lock_);
    // The cast drops the fraction, so an age of 10,799.999 s still counts as 10,799 and is reused.
    if (last_ && std::chrono::duration_cast<std::chrono::seconds>(clock_() - last_->at) <= reuse_limit)
      return last_->outcome;
  }
  TRY_ASSIGN(reply, fetch_(site_ + "/downloads/downloads.json"));
  if (reply.status != 200) return fail("the site answered " + std::to_string(reply.status));
  TRY_ASSIGN(list, downloads_from_json(reply.body));

  Outcome outcome;
  if (is_newer(list.version, config::version)) {
    const std::string name = package_name();
    for (const Listed& l : list.files) {
      if (l.file == name && l.sha256.size() == sha256_length) {
        outcome = AvailableUpdate{list.version, l.file, l.sha256, l.bytes};
        break;
      }
    }
  }
  // The age counts from here, after the reply has come. Of two overlapping checks, the last to get
  // here is remembered.
  std::lock_guard held(lock_);
  last_ = Remembered{clock_(), outcome};
  return outcome;
}

nlohmann::json check_reply(const Outcome& outcome) {
  nlohmann::json reply{{"available", outcome.has_value()}, {"current", app_version_text()}};
  if (outcome) {
    reply["bytes"] = outcome->bytes;
    reply["version"] = outcome->version;
  }
  return reply;
}

}  // namespace update
