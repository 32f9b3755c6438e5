#pragma once
#include <string>

#include "lib/result.h"

// The operating system's description of errno `code` + " (os error N)".
std::string os_error_text(int code);

// That description as a failure.
inline Err os_fail(int code) { return fail(os_error_text(code)); }
