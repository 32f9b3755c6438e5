#pragma once
// The game script: res://main.gcs, one engine call per line. Each line runs in turn and prints
// "CALL => RESULT" on standard output. The calls are listed in gamecell/README.md.

#include "core/error/error_list.h"
#include "core/string/ustring.h"

#include <memory>
#include <vector>

struct GcsCall;
struct GcsContext;

class GcsScript {
public:
	// Reads and checks the whole script; nothing runs when a line is malformed.
	Error load(const String &p_path);
	Error parse(const std::string &p_text, const String &p_source);
	// Runs the next line; false once the script has ended or quit.
	bool step();
	bool has_quit() const { return quit; }
	int get_exit_code() const { return exit_code; }

	struct Line {
		int number = 0;
		String text;
		const GcsCall *call = nullptr;
		std::vector<String> args;
		int threads = 0; // par N: how many threads run the call at once
	};

private:
	std::vector<Line> lines;
	std::shared_ptr<GcsContext> context; // the main thread's folder object and UDP peer
	size_t next = 0;
	bool quit = false;
	int exit_code = 0;
};
