#pragma once
// The IPC command table: the twelve commands the site's pages may call, where each runs and
// the plain function that does its work.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "shell/args.h"

namespace shell {
class App;
class Call;
}  // namespace shell

// What a command's handler gets of a page's call.
struct Request {
  std::string_view command;
  const nlohmann::json& args;                         // {} when the page sent a body
  std::optional<std::string_view> body;               // the raw request body, if any
  const std::map<std::string, std::string>& headers;  // names lower-cased
  shell::App* app = nullptr;                          // the calling window's app

  Result<const nlohmann::json*> arg(std::string_view key) const {
    return shell::find_arg(args, command, key);
  }
  template <class T>
  Result<T> arg_as(std::string_view key) const {
    return shell::arg_as<T>(args, command, key);
  }
  Err invalid_arg(std::string_view key, std::string_view reason) const {
    return shell::invalid_arg(command, key, reason);
  }
};

// Raw bytes, which the page receives as an ArrayBuffer.
struct RawBytes {
  std::string bytes;
};

// Raw bytes that end with an open file: `head`, then the file's first `length` bytes. The file
// goes to the page's process, which reads it straight into the page's buffer.
struct FileBytes {
  std::string head;
  int fd = -1;  // owned: closed unless it is handed on
  uint64_t length = 0;

  FileBytes(std::string h, int f, uint64_t n) : head(std::move(h)), fd(f), length(n) {}
  FileBytes(FileBytes&& o) noexcept : head(std::move(o.head)), fd(std::exchange(o.fd, -1)), length(o.length) {}
  FileBytes& operator=(FileBytes&& o) noexcept {
    std::swap(head, o.head);
    std::swap(fd, o.fd);
    length = o.length;
    return *this;
  }
  ~FileBytes() {
    if (fd >= 0) ::close(fd);
  }
};

// A command's success: a JSON value (null, an object, an array or a text) or raw bytes. Its
// failure is one line of text, with which the page's call is rejected.
using Reply = std::variant<nlohmann::json, RawBytes, FileBytes>;
using Handler = Result<Reply> (*)(const Request&);

enum class Runs {
  ui_thread,  // answered before the page's call returns to the event loop
  worker,     // handed to the worker pool at once
};

struct Command {
  std::string_view name;
  Runs runs;
  Handler handler;
};

std::span<const Command> command_table();

// The table's names, in its order: what the command grant lists.
const std::vector<std::string>& command_names();

// Runs the command named by the call on its thread and answers the call exactly once with the
// handler's result; false (and no answer) for a name outside the table.
bool dispatch_command(shell::Call call);
