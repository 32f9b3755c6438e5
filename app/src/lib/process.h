#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include "lib/result.h"

// The process's own environment, as KEY=value texts.
std::vector<std::string> own_environment();

// Starts `args[0]` (looked up through PATH when `search` is set) with exactly `args` and
// `env`, through no shell, in `folder` unless that is empty. The child keeps only
// descriptors 0-2 and gets the default signal setup. Errors are the OS text.
Result<pid_t> spawn_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& folder, bool search = false);

// spawn_program in `folder`, and a thread of ours collects the child's exit so no zombie
// stays; nothing waits for it.
Result<pid_t> start_detached(const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& folder,
                             bool search = false);
