#pragma once
#include <optional>
#include <string>
#include <vector>

// The whole program flow from process start to the event loop; returns the exit status.
int start_app(int argc, char** argv);

// The argument after the first "--module", unless that is the last argument.
std::optional<std::string> module_arg(const std::vector<std::string>& args);
