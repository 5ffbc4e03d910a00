#pragma once
// The opener plugin ("opener", command key "plugin:opener|<command>"): addresses and files
// in the desktop's default programs, through the runtime's open_uri.
//
//   open_url           {url: string, with?: null}   -> null   (http, https, mailto, tel)
//   open_path          {path: string, with?: null}  -> null   (an existing absolute path)
//   reveal_item_in_dir {path: string}               -> null   (opens the folder that holds it)
// Naming a program (`with`) is refused: only the desktop's default program opens things.

#include "ostrel/plugin.hpp"

namespace ostrel {

// The opener plugin ("opener"): open_url, open_path, reveal_item_in_dir through the
// runtime's open_uri. Its page script is the link-interception script when `open_links`.
Plugin opener_plugin_new(bool open_links);
PluginBuilder opener_plugin_builder(bool open_links);

}  // namespace ostrel
