#pragma once
#include <cstdint>
#include <string>

#include "lib/result.h"
#include "lib/url.h"
#include "modules/records.h"

// `text` parsed, on https (or http when the site itself is), with a host of the site's.
// Else "not an address: <text>" or "<text> is not Wendro's". Requests go to its `href`,
// the one reading of the address that was checked.
Result<Url> site_address(const std::string& text);

// GET <site>/api/device/pack with the token, and the stored tag while game.pck exists.
// True when a new pack replaced game.pck (record.packVersion changed, module.json is the
// caller's); false on 304.
Result<bool> fetch_pack(Installed& record, uint64_t limit_seconds);
