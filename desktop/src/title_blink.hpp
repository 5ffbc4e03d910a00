#pragma once
// The window half of the new-message alert: for about ten seconds the title of window
// `main` alternates between the alert text and the base title, with an attention request
// at every beat; then the base title comes back and the request is withdrawn.

#include <string_view>

#include "ostrel/windows.hpp"
#include "platform.hpp"

namespace pelmora {

inline constexpr std::string_view kAlertTitle = "⚠️ NOVA MENSAGEM";
inline constexpr int kBlinkBeats = 20;
inline constexpr std::chrono::milliseconds kBlinkBeat{500};

struct TitleBlinkJob {
  ostrel::ShellWindow window;   // the blink thread's own copy
  std::string_view base_title;  // lives as long as the process
};

// Sends the 42 updates of one blink through the shell and sleeps between beats. Every
// update's result is ignored.
void blink_window_title(TitleBlinkJob job, const Platform& platform = default_platform());

// The body of a blink thread.
void title_blink_thread_main(TitleBlinkJob job, const Platform& platform = default_platform());

}  // namespace pelmora
