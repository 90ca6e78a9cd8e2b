#include "platform/host/desktop/WindowIcon.h"

#include "platform/foundation/DeviceLog.h"

#include <gtk/gtk.h>

#include <cstring>

namespace qv::desktop {

namespace {

// The icon theme's name for the icon, as the desktop entry's Icon= key gives it.
constexpr const char* kThemeIconName = "quorvex";
// What window managers and task switchers draw: small for title bars, larger for switchers.
constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};

}  // namespace

GdkPixbuf* drawAppIcon(int size, std::string* whyNot) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", &error);
  if (!loader) {
    if (whyNot) *whyNot = error ? error->message : "no SVG loader";
    g_clear_error(&error);
    return nullptr;
  }
  gdk_pixbuf_loader_set_size(loader, size, size);
  const auto* bytes = reinterpret_cast<const guchar*>(kAppIconSvg);
  const bool read = gdk_pixbuf_loader_write(loader, bytes, std::strlen(kAppIconSvg), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // A write that fails closes the loader itself.
  if (icon) {
    g_object_ref(icon);
  } else if (whyNot) {
    *whyNot = error ? error->message : "the icon did not draw";
  }
  g_clear_error(&error);
  g_object_unref(loader);
  return icon;
}

void setAppWindowIcon() {
  GList* icons = nullptr;
  std::string whyNot;
  for (const int size : kIconSizes) {
    if (GdkPixbuf* icon = drawAppIcon(size, &whyNot)) icons = g_list_append(icons, icon);
  }
  if (icons) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
    return;
  }
  DeviceLog::write("the window's icon could not be drawn (" + whyNot + "); the icon theme's " + kThemeIconName +
                   " stands in");
  gtk_window_set_default_icon_name(kThemeIconName);
}

}  // namespace qv::desktop
