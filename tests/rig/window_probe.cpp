// A small GTK program for the rig's own tests, driven by lines on standard input:
//   open NAME   shows a window titled NAME; prints "drawn NAME" once it has been drawn
//   sync        makes a round trip to the X server; prints "synced"
// It prints "ready" once the display is open and ends at the end of its input.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

gboolean drawn(GtkWidget* window, cairo_t*, gpointer) {
  say(std::string("drawn ") + gtk_window_get_title(GTK_WINDOW(window)));
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(drawn), nullptr);
  return FALSE;
}

gboolean command(GIOChannel* in, GIOCondition, gpointer) {
  gchar* text = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(in, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  std::string line(text, length);
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  if (line.rfind("open ", 0) == 0) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), line.substr(5).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
    g_signal_connect(window, "draw", G_CALLBACK(drawn), nullptr);
    gtk_widget_show_all(window);
  } else if (line == "sync") {
    gdk_display_sync(gdk_display_get_default());
    say("synced");
  } else {
    say("unknown " + line);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "window_probe: cannot open the display\n");
    return 1;
  }
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), command, nullptr);
  say("ready");
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}
