#pragma once
// The application's windows and their page views: plain values that name them, and how
// they are found and created.
//
// Threads: PageView and ShellWindow are values for any thread; finding and listing windows
// works on any thread, creating one on the loop thread only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/application.hpp"
#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/window_definition.hpp"

namespace ostrel {

// One page view, with the window it belongs to. A plain value: copies share nothing but
// the application handle.
class PageView {
 public:
  PageView() = default;
  PageView(ApplicationHandle app, WindowId window, std::string window_label, std::string label)
      : app_(std::move(app)),
        window_(window),
        window_label_(std::move(window_label)),
        label_(std::move(label)) {}
  const ApplicationHandle& app() const { return app_; }
  WindowId window_id() const { return window_; }
  const std::string& window_label() const { return window_label_; }
  const std::string& label() const { return label_; }

 private:
  ApplicationHandle app_;
  WindowId window_ = 0;
  std::string window_label_;
  std::string label_;
};

inline PageView page_view_clone(const PageView& view) { return view; }

// A window together with its (single) page view. Stays a valid value after the window has
// closed; what is sent to it then has no effect.
class ShellWindow {
 public:
  ShellWindow() = default;
  explicit ShellWindow(PageView view) : view_(std::move(view)) {}
  WindowId id() const { return view_.window_id(); }
  const std::string& label() const { return view_.window_label(); }
  const PageView& view() const { return view_; }
  const ApplicationHandle& app() const { return view_.app(); }

 private:
  PageView view_;
};

inline ShellWindow window_handle_clone(const ShellWindow& window) { return window; }

// The window whose page view carries `label`, when that window is a single-view window
// (every page view of it carries the window's own label); none otherwise. Any thread.
std::optional<ShellWindow> shell_find_window(const ApplicationHandle& app, std::string_view label);

// Every open window, in creation order. Any thread.
std::vector<ShellWindow> shell_list_windows(const ApplicationHandle& app);

// Creates a window with its page view from a definition (loop thread): the label is
// validated and must be new; the page gets the shell's init scripts (init_scripts.hpp).
Result<ShellWindow> shell_create_window(const ApplicationHandle& app,
                                        const WindowDefinition& definition);

}  // namespace ostrel
