#pragma once
#include <string>

// The operating system's description of errno `code` + " (os error N)".
std::string os_error_text(int code);
