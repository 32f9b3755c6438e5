/*
 * Finds a command's named arguments and words the errors for bad ones.
 */
#include "shell/args.h"

namespace shell {

Err invalid_arg(std::string_view command, std::string_view key, std::string_view reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: " + std::string(reason));
}

Result<const nlohmann::json*> find_arg(const nlohmann::json& args, std::string_view command,
                                       std::string_view key) {
  // Arguments that are not an object are reported like a missing key.
  if (args.is_object()) {
    auto it = args.find(key);
    // Points into args, so it is valid only while args lives unchanged.
    if (it != args.end()) return &*it;
  }
  return invalid_arg(command, key,
                     "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string json_error_text(const nlohmann::json::exception& e) {
  std::string what = e.what();
  // "[json.exception.type_error.302] type must be string" becomes "type must be string"; untagged
  // text stays whole.
  if (auto p = what.find("] "); what.starts_with("[json.exception.") && p != std::string::npos)
    what.erase(0, p + 2);
  return what;
}

}  // namespace shell
