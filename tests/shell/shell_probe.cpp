// A small app on the window shell for its black-box tests. It opens the window `main` (or the
// label given with --label) on the URL given as its last argument and serves a few commands:
//   echo      replies what it received: args, body (as a byte list), headers, window, origin
//   bytes     replies the raw bytes 0, 1, ..., n-1 (args {n}), or the request body when sent
//   text      replies the argument `id` read as a text
//   slow      waits args.ms milliseconds on a worker, then replies "slow"
//   quick     replies "quick" from a worker
//   throw     throws from a worker
//   drop      keeps no copy and never replies
//   open      opens (or shows) window args.label on args.url
//   report    prints args as one JSON line on standard output
// Every navigation decision is printed as "navigation <url>"; --refuse HOST refuses that host.
// --single: one instance per session bus; a later launch is printed as "second <args> <cwd>",
// after --second-delay milliseconds.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "shell/shell.h"

namespace {

std::mutex out_lock;

void print_line(const std::string& line) {
  std::lock_guard held(out_lock);
  std::cout << line << std::endl;
}

std::set<std::string> refused_hosts;
std::set<std::string> local_open_hosts;

bool navigate(const std::string& url) {
  print_line("navigation " + url);
  for (const std::string& host : refused_hosts)
    if (url.find("://" + host + "/") != std::string::npos) return false;
  return true;
}

shell::WindowSpec window(const std::string& label, const std::string& url) {
  shell::WindowSpec spec;
  spec.label = label;
  spec.url = url;
  spec.title = "Probe " + label;
  spec.width = 640;
  spec.height = 480;
  spec.min_size = {{300, 200}};
  spec.init_scripts = {"window.__probeInit = (window.__probeInit || 0) + 1;"};
  spec.on_navigation = navigate;
  return spec;
}

bool commands(shell::Call call) {
  const std::string& c = call.command();
  if (c == "echo") {
    shell::Json body = nullptr;
    if (call.body()) {
      body = shell::Json::array();
      for (unsigned char b : *call.body()) body.push_back(int(b));
    }
    call.resolve({{"args", call.args()}, {"body", body}, {"headers", call.headers()},
                  {"window", call.window()}, {"origin", call.origin()}});
  } else if (c == "bytes") {
    if (call.body()) {
      call.resolve_bytes(*call.body());
    } else {
      auto n = call.arg_as<int>("n");
      if (!n) return call.reject(n.error()), true;
      std::string out;
      for (int i = 0; i < *n; ++i) out.push_back(char(i & 0xff));
      call.resolve_bytes(out);
    }
  } else if (c == "text") {
    auto id = call.arg_as<std::string>("id");
    if (id) call.resolve(*id); else call.reject(id.error());
  } else if (c == "slow") {
    call.spawn([](shell::Call call) {
      std::this_thread::sleep_for(std::chrono::milliseconds(call.args().value("ms", 1000)));
      call.resolve("slow");
    });
  } else if (c == "quick") {
    call.spawn([](shell::Call call) { call.resolve("quick"); });
  } else if (c == "throw") {
    call.spawn([](shell::Call) { throw std::runtime_error("boom"); });
  } else if (c == "drop") {
  } else if (c == "open") {
    std::string label = call.args().value("label", "");
    if (call.app().show_window(label)) return call.resolve("shown"), true;
    auto made = call.app().create_window(window(label, call.args().value("url", "")));
    if (made) call.resolve("created"); else call.reject(made.error());
  } else if (c == "report") {
    print_line("report " + call.args().dump());
    call.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string label = "main";
  bool single = false;
  static int second_delay_ms = 0;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--label") label = args[++i];
    else if (args[i] == "--refuse") refused_hosts.insert(args[++i]);
    else if (args[i] == "--single") single = true;
    else if (args[i] == "--second-delay") second_delay_ms = std::stoi(args[++i]);
  }
  std::string url = args.size() > 1 ? args.back() : "about:blank";

  shell::Context context;
  context.identifier = "test.shell.Probe";
  context.product_name = "Probe";
  context.version = "1.0.0";
  context.local_pages["/index.html"] = {
      "text/html", "<!doctype html><title>local</title><script>__SHELL__.core.invoke('echo')"
                   ".then(r => __SHELL__.core.invoke('report', r))</script>"};
  shell::Grant grant;
  grant.commands = {"echo", "bytes", "text", "slow", "quick", "throw", "drop", "open", "report",
                    "missing"};
  grant.windows = {"main"};
  grant.urls = {*shell::parse_url_pattern("https://games.wendro.test/*"),
                *shell::parse_url_pattern("https://*.games.wendro.test/*")};
  grant.local_pages = true;
  context.grants = {grant};
  std::ifstream ca(PROBE_CA_FILE);
  context.extra_roots_pem.assign(std::istreambuf_iterator<char>(ca), {});

  shell::Builder builder;
  builder.opener().commands(commands).setup([&](shell::App& app) {
    return app.create_window(window(label, url));
  });
  if (single)
    builder.single_instance([](shell::App& app, std::vector<std::string> args, std::string cwd) {
      std::this_thread::sleep_for(std::chrono::milliseconds(second_delay_ms));
      shell::Json a = args;
      print_line("second " + a.dump() + " " + cwd);
      app.show_window("main");
    });
  auto status = builder.run(std::move(context), args);
  if (!status) {
    std::cerr << "probe could not start: " << status.error() << "\n";
    return 101;
  }
  return *status;
}
