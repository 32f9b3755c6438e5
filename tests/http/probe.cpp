// http-probe URL [--token T] [--tag T] [--limit SECONDS] [--calls N]: http_get (N times, one after
// the other, in this one process), the last outcome as one JSON line on standard output (exit 0
// on a reply, 1 on a failure). Large bodies are summarised.
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/http.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: http-probe URL [--token T] [--tag T] [--limit SECONDS]\n";
    return 2;
  }
  std::optional<std::string> token, tag;
  uint64_t limit = 30;
  int calls = 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--token")) token = argv[i + 1];
    else if (!strcmp(argv[i], "--tag")) tag = argv[i + 1];
    else if (!strcmp(argv[i], "--limit")) limit = std::stoull(argv[i + 1]);
    else if (!strcmp(argv[i], "--calls")) calls = std::stoi(argv[i + 1]);
  }
  auto reply = http_get(argv[1], token, tag, limit);
  while (--calls > 0) reply = http_get(argv[1], token, tag, limit);
  nlohmann::json out;
  if (!reply) {
    out = {{"ok", false}, {"error", reply.error()}};
  } else {
    const std::string& body = reply->body;
    out = {{"ok", true}, {"status", reply->status}, {"size", body.size()}};
    out["etag"] = reply->etag ? nlohmann::json(*reply->etag) : nlohmann::json();
    if (body.size() <= 65536) {
      out["body"] = body;
    } else {  // enough to tell a repeated byte from anything else
      out["first"] = (unsigned char)body.front();
      out["uniform"] = memcmp(body.data(), body.data() + 1, body.size() - 1) == 0;
    }
  }
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  return reply ? 0 : 1;
}
