#pragma once
// Reading a command's named arguments, with the texts a page gets when one is missing or has
// another type.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace shell {

// "invalid args `key` for command `command`: reason"
Err invalid_arg(std::string_view command, std::string_view key, std::string_view reason);

// The argument `key` of `args`; a missing key has the reason "command <command> missing
// required key <key>".
Result<const nlohmann::json*> find_arg(const nlohmann::json& args, std::string_view command,
                                       std::string_view key);

// The JSON library's text of `e`, without its "[json.exception...] " tag.
std::string json_error_text(const nlohmann::json::exception& e);

// The argument `key` converted to T; a value of another type has the JSON library's text.
template <class T>
Result<T> arg_as(const nlohmann::json& args, std::string_view command, std::string_view key) {
  TRY_ASSIGN(value, find_arg(args, command, key));
  try {
    return value->get<T>();
  } catch (const nlohmann::json::exception& e) {
    return invalid_arg(command, key, json_error_text(e));
  }
}

}  // namespace shell
