#pragma once
// The accelerator texts that pages give menu items: "Ctrl+Shift+K", "CmdOrCtrl++".

#include <string_view>

namespace ostrel::menu_model {

// Modifiers and one key joined by '+', the key last; the modifiers' names in any letter case.
bool valid_accelerator(std::string_view text);

}  // namespace ostrel::menu_model
