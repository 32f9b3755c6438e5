/*
 * Sends each line to standard output or standard error and then to the registered loggers, all
 * under one lock.
 */
#include "core/string/print_string.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
std::atomic<bool> print_error_enabled{ true };
// One lock for all printing keeps lines from different threads whole and in one order everywhere.
std::mutex print_mutex;
std::vector<Logger> loggers;

// A logger must not print, add or remove loggers: print_mutex is already held here and is not
// recursive, so the call would block forever.
void emit(FILE *p_stream, const String &p_text, bool p_error) {
	std::string line = p_text.utf8();
	std::lock_guard lock(print_mutex);
	std::string out = line + "\n";
	fwrite(out.data(), 1, out.size(), p_stream);
	fflush(p_stream);
	for (const Logger &logger : loggers) {
		logger(line, p_error);
	}
}
} // namespace

void print_line(const String &p_text) {
	emit(stdout, p_text, false);
}

void print_error(const String &p_text) {
	// While errors are turned off, the loggers do not receive them either.
	if (!print_error_enabled.load(std::memory_order_relaxed)) {
		return;
	}
	emit(stderr, p_text, true);
}

void set_print_error_enabled(bool p_enabled) {
	print_error_enabled.store(p_enabled, std::memory_order_relaxed);
}

void add_logger(Logger p_logger) {
	std::lock_guard lock(print_mutex);
	loggers.push_back(std::move(p_logger));
}

void remove_loggers() {
	std::lock_guard lock(print_mutex);
	loggers.clear();
}
