#pragma once
// Window icons: the shell's RGBA images as GdkPixbufs.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "ostrel/context.hpp"

namespace ostrel {

// A new pixbuf holding a copy of the pixels (the caller owns the reference), or nullptr when
// the image is empty, too large or its byte count is not width × height × 4.
GdkPixbuf* pixbuf_from_icon(const IconImage& icon);

}  // namespace ostrel
