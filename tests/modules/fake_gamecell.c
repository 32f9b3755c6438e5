/* A stand-in for gamecell: records how it was started into gamecell-run.json in its working
 * folder (arguments, environment, working folder, open descriptors), written whole through a
 * rename so a test never reads half of it. FAKE_GAMECELL_SLEEP=<seconds> keeps it running. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern char** environ;

static void text(FILE* f, const char* s) {
  fputc('"', f);
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    if (*p == '"' || *p == '\\') fprintf(f, "\\%c", *p);
    else if (*p < 0x20) fprintf(f, "\\u%04x", *p);
    else fputc(*p, f);
  }
  fputc('"', f);
}

static void list(FILE* f, const char* key, char** items, int n) {
  fprintf(f, "\"%s\":[", key);
  for (int i = 0; n < 0 ? items[i] != NULL : i < n; ++i) {
    if (i) fputc(',', f);
    text(f, items[i]);
  }
  fputs("],", f);
}

int main(int argc, char** argv) {
  /* Descriptors first, before this program opens any of its own. */
  int fds[256], nfds = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d) {
    struct dirent* e;
    while ((e = readdir(d)) && nfds < 256) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd != dirfd(d)) fds[nfds++] = fd;
    }
    closedir(d);
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  FILE* f = fopen("gamecell-run.json.tmp", "w");
  if (!f) return 2;
  fputc('{', f);
  list(f, "argv", argv, argc);
  list(f, "env", environ, -1);
  fputs("\"cwd\":", f);
  text(f, cwd);
  fputs(",\"fds\":[", f);
  for (int i = 0; i < nfds; ++i) fprintf(f, i ? ",%d" : "%d", fds[i]);
  fprintf(f, "],\"pid\":%d}", (int)getpid());
  if (fclose(f) != 0 || rename("gamecell-run.json.tmp", "gamecell-run.json") != 0) return 2;
  const char* nap = getenv("FAKE_GAMECELL_SLEEP");
  if (nap) sleep((unsigned)atoi(nap));
  return 0;
}
