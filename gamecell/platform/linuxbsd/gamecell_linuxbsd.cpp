// gamecell's entry point.

#include "core/os/sandbox.h"
#include "drivers/unix/os_unix.h"
#include "main/main.h"

#include <csignal>

int main(int argc, char *argv[]) {
	sandbox_init_globals();
	// A peer that goes away must give an error, not end the game.
	signal(SIGPIPE, SIG_IGN);

	OS_Unix os;
	Error err = Main::setup(argc - 1, argv + 1);
	if (err != OK) {
		Main::cleanup();
		return err == ERR_HELP ? 0 : 1;
	}
	if (Main::start()) {
		while (!Main::iteration()) {
		}
	}
	Main::cleanup();
	return os.get_exit_code();
}
