// Writes the theme icons into the folder given: 32x32.png, 128x128.png and 128x128@2x.png
// (256 px), each drawn at its own size.
#include <cstdio>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "lib/app/app_icon.h"

// Draws each icon with draw_app_icon, wraps the pixels in a GdkPixbuf and saves it as PNG,
// stopping with status 1 at the first one that cannot be saved.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  struct {
    const char* name;
    int size;
  } const icons[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& icon : icons) {
    std::string rgba = draw_app_icon(icon.size);
    // The pixbuf borrows the pixels without copying them, so rgba must live until the unref. A row
    // is four bytes per pixel, 128 for the 32-pixel icon.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgba.data()),
                                                 GDK_COLORSPACE_RGB, true, 8, icon.size, icon.size,
                                                 icon.size * 4, nullptr, nullptr);
    std::string path = std::string(argv[1]) + "/" + icon.name;
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, "compression", "9", nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error->message);
      g_error_free(error);
      return 1;
    }
  }
  return 0;
}
