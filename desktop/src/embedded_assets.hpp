#pragma once
// Data compiled into the program from files of the repository at build time.

#include "ostrel/context.hpp"

namespace pelmora {

// The page assets: one entry, "/index.html", the launcher page as one Brotli stream; no
// content-security hashes.
ostrel::EmbeddedAssetTable embedded_asset_table();

// The 32-pixel image of desktop/icons/icon.ico, decoded to RGBA (32 x 32, 4096 bytes of
// constant data).
ostrel::IconImage default_window_icon();

// The largest image of desktop/icons/icon.ico, decoded to RGBA (256 x 256 in the file as
// drawn): the image of the notifications that name no icon.
ostrel::IconImage notification_icon();

}  // namespace pelmora
