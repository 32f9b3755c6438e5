/* A native extension whose mere loading leaves a mark: its constructor creates the file named by
   GAMECELL_FIXTURE_MARKER. Tests use it to prove that nothing was loaded. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void leave_mark(void) {
	const char *marker = getenv("GAMECELL_FIXTURE_MARKER");
	if (marker) {
		int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		if (fd >= 0) {
			close(fd);
		}
	}
}

int gamecell_extension_init(void) {
	return 1;
}
