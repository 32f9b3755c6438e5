#pragma once
// Start-up, main loop and shut-down of the engine.

#include "core/error/error_list.h"

class Main {
public:
	// Reads the command line, loads the project and switches the sandbox on. ERR_HELP after --help
	// or --version; any other error means the game must not start.
	static Error setup(int p_argc, char *p_argv[]);
	// Loads the main script; false when there is nothing to run.
	static bool start();
	// Runs one step of the game; true when the game has ended.
	static bool iteration();
	static void cleanup();
};
