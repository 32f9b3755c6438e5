#pragma once
// The engine's two print paths: print_line for ordinary output (standard output) and print_error,
// the path behind the script function printerr (standard error). Both reach the log file too.

#include "core/string/ustring.h"

#include <functional>

void print_line(const String &p_text);
void print_error(const String &p_text);

// The project setting application/run/disable_stderr turns print_error off entirely.
void set_print_error_enabled(bool p_enabled);

// A logger receives every printed line (without its newline); p_error tells which path printed it.
// Added on the main thread during start-up; called under the print lock.
using Logger = std::function<void(const std::string &p_line, bool p_error)>;
void add_logger(Logger p_logger);
void remove_loggers();
