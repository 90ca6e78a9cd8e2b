// The app's icon on its windows: the desktop entry's icon, compiled into the program and drawn at the
// sizes window managers show.

#include "platform/host/desktop/WindowIcon.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace qv::test {
namespace {

struct Pixel {
  int red, green, blue, alpha;
};

Pixel pixelAt(GdkPixbuf* icon, int x, int y) {
  const guchar* p =
      gdk_pixbuf_get_pixels(icon) + y * gdk_pixbuf_get_rowstride(icon) + x * gdk_pixbuf_get_n_channels(icon);
  return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(icon) ? p[3] : 255};
}

// Drawn at each size as the entry's icon: a rounded blue square (transparent beyond its corners) with
// the blue showing in the middle of the lens.
TEST(WindowIcon, TheEntrysIconIsDrawnAtEverySize) {
  for (const int size : {16, 48, 256}) {
    SCOPED_TRACE(size);
    std::string whyNot;
    GdkPixbuf* icon = desktop::drawAppIcon(size, &whyNot);
    ASSERT_NE(icon, nullptr) << whyNot;
    EXPECT_EQ(gdk_pixbuf_get_width(icon), size);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), size);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    EXPECT_EQ(pixelAt(icon, 0, 0).alpha, 0);
    const Pixel middle = pixelAt(icon, size / 2, size / 2);
    EXPECT_EQ(middle.alpha, 255);
    EXPECT_NEAR(middle.red, 0x1f, 8);
    EXPECT_NEAR(middle.green, 0x5f, 8);
    EXPECT_NEAR(middle.blue, 0x8b, 8);
    g_object_unref(icon);
  }
}

// Every window the process opens gets it, at the small and the large sizes.
TEST(WindowIcon, EveryWindowGetsTheIcon) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (the test runs under xvfb-run)";
  desktop::setAppWindowIcon();
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_NE(icons, nullptr);
  int smallest = 0, largest = 0;
  for (GList* item = icons; item; item = item->next) {
    const int width = gdk_pixbuf_get_width(GDK_PIXBUF(item->data));
    if (!smallest || width < smallest) smallest = width;
    if (width > largest) largest = width;
  }
  EXPECT_LE(smallest, 16);
  EXPECT_GE(largest, 128);
  g_list_free(icons);
}

}  // namespace
}  // namespace qv::test
