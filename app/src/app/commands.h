#pragma once
// The IPC command table.
#include <string>
#include <vector>

namespace shell {
class Call;
}

// The twelve commands the site's pages may call.
const std::vector<std::string>& command_names();

// Runs or hands to a worker the command named by the call, which is then answered exactly
// once; false (and no answer) for any other name.
bool dispatch_command(shell::Call call);
