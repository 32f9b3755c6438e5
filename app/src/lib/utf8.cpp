/*
 * Copies well-formed sequences through unchanged and replaces the rest, so the result is valid
 * UTF-8.
 */
#include "lib/utf8.h"

#include <cstdint>

#include <unicode/utf8.h>

std::string valid_utf8(std::string_view in, Utf8Repair repair) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const uint8_t*>(in.data());
  int64_t length = int64_t(in.size()), i = 0;
  while (i < length) {
    int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);  // past the maximal subpart when ill-formed
    if (c >= 0) {
      out.append(in.substr(start, i - start));
    } else {
      out += "\xEF\xBF\xBD";
      // Going back to start + 1 reads the rest of the bad sequence again: E2 82 gives two
      // replacements, since 82 alone is ill-formed too.
      if (repair == Utf8Repair::each_byte) i = start + 1;
    }
  }
  return out;
}
