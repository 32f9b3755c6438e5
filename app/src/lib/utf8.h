#pragma once
// Repair of text that must be UTF-8: every ill-formed sequence becomes U+FFFD.
#include <string>
#include <string_view>

enum class Utf8Repair {
  // One U+FFFD for each maximal subpart, as the Encoding Standard's decoder does.
  maximal_subpart,
  // One U+FFFD for each byte of an ill-formed sequence.
  each_byte,
};

std::string valid_utf8(std::string_view in, Utf8Repair repair);
