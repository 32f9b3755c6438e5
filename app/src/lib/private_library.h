#pragma once
// The program's private shared libraries: what only some of its steps need (the window shell,
// the HTTP client) is opened at the step that needs it, so the others never load it.
#include <string>

#include "lib/result.h"

// The symbol `symbol` of the private library `name`, from
// <program folder>/../lib/Wendro/libs/<name> when installed, else from <program folder>/<name>
// (the build tree). The library stays open
// until the process ends. The error is the loader's: which file, and why.
Result<void*> private_symbol(const std::string& name, const char* symbol);
