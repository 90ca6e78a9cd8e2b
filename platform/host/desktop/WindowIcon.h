#pragma once
// The app's icon on its windows: the icon of the desktop entry (resources/desktop/quorvex.svg), compiled
// into the program, so the window shows it wherever the program runs, installed or not.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace qv::desktop {

// The icon's SVG text.
extern const char* const kAppIconSvg;

// The icon drawn `size` pixels square (with transparency), or null when it cannot be drawn: GdkPixbuf
// reads SVG through librsvg's loader, and without it `whyNot` (when given) says why. The caller owns the
// result (g_object_unref). Any thread.
GdkPixbuf* drawAppIcon(int size, std::string* whyNot = nullptr);

// Gives every window of the process (the main window and its dialogs) the icon, at the sizes window
// managers show. When it cannot be drawn the icon theme's "quorvex" stands in (the one `make install`
// puts beside the desktop entry), and the device log says why. Main thread, after GTK is initialised.
void setAppWindowIcon();

}  // namespace qv::desktop
