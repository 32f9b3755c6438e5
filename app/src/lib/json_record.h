#pragma once
// A strict reader for the app's JSON records: object form (any key order, unknown keys
// skipped, duplicate fields refused) or array form (values by field position), nothing but
// white space after the value. Shared by every record the app reads.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace json_record {

enum class Kind {
  Text,          // a JSON string
  NullableText,  // a JSON string, or null (read as absent)
  Unsigned,      // a JSON number that fits an unsigned 64-bit integer
  RecordList,    // a JSON array of records of Field::item, each read by the same rules
  Bool,          // true or false
};

struct Spec;

struct Field {
  const char* key;
  bool required;
  Kind kind;
  const Spec* item = nullptr;  // the records of a RecordList
};

struct Spec {
  const char* type_text;  // named by wrong-type messages, e.g. "struct Installed"
  std::span<const Field> fields;
  size_t min_array;  // fewest values the array form accepts
};

// One value per field, in field order; null for a field that is absent (or read as null). A
// RecordList's value is an array holding each record's values as an array.
using Values = std::vector<nlohmann::json>;

// An error of the record rules ends with its place in the text, " at line L column C", as
// those of the end of the text and of trailing characters do.
Result<Values> read(std::string_view text, const Spec& spec);
// The same rules for a value that was parsed already (an IPC argument); its errors name no place.
Result<Values> read_value(const nlohmann::json& value, const Spec& spec);

}  // namespace json_record
