#pragma once
// Pieces of the shell shared between its own sources.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell::detail {

// Runs `work` on the UI thread: at once when called there, else queued (without waiting).
void post_to_ui(std::function<void()> work);
// Runs `job` on the worker pool after every job given here before it has ended.
void spawn_in_order(std::function<void()> job);
// Blocks until the setup step has run (second launches are held back until then).
void wait_until_ready();

enum class Claim { primary, forwarded, unavailable };
// Owns the single-instance name, or forwards `args` to the instance that owns it.
Result<Claim> claim_single_instance(const std::string& identifier,
                                    const std::vector<std::string>& args, SecondLaunch callback,
                                    App& app);

// True when `certificate` (with the chain it carries) is valid for `host` under `roots_pem`.
bool verify_certificate(const std::string& roots_pem, GTlsCertificate* certificate,
                        const std::string& host);

}  // namespace shell::detail
