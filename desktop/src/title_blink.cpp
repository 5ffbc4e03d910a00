/*
 * Runs one title blink on the calling thread. Each of the twenty beats sets the title (the alert
 * text on even beats, the base title on odd ones), requests critical attention and sleeps half a
 * second; afterwards the base title is restored and the request is withdrawn.
 */
#include "title_blink.hpp"

#include <string>
#include <utility>

#include "ostrel/window_update.hpp"

namespace pelmora {
namespace {

void send(const ostrel::ShellWindow& window, ostrel::WindowUpdate update) {
  // A closed window or a finished event loop changes nothing for the blink.
  (void)ostrel::shell_send_window_update(window, std::move(update));
}

}  // namespace

void blink_window_title(TitleBlinkJob job, const Platform& platform) {
  for (int beat = 0; beat < kBlinkBeats; ++beat) {
    const std::string_view text = beat % 2 == 0 ? kAlertTitle : job.base_title;
    send(job.window, ostrel::window_update_set_title(std::string(text)));
    send(job.window, ostrel::window_update_request_attention(ostrel::AttentionLevel::Critical));
    // Sleeping through the platform lets a replaced clock run all twenty beats without the
    // ten-second wait.
    platform.sleep(kBlinkBeat);
  }
  send(job.window, ostrel::window_update_set_title(std::string(job.base_title)));
  send(job.window, ostrel::window_update_request_attention(std::nullopt));
}

void title_blink_thread_main(TitleBlinkJob job, const Platform& platform) {
  blink_window_title(std::move(job), platform);
}

}  // namespace pelmora
