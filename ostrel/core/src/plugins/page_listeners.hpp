#pragma once
// The listeners that pages register with a core plugin (event listeners, app-event
// listeners). A listener belongs to the document that registered it: it goes when its page
// view commits a new document (a navigation or a reload) and when its window is destroyed.
// One page view keeps at most kPageListenerLimit listeners of one plugin.

#include <cstddef>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/result.hpp"
#include "ostrel/run_events.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

inline constexpr std::size_t kPageListenerLimit = 1024;

template <class Listener>
class PageListeners {
 public:
  // `what` names the listeners in the bound's text: "event listeners".
  explicit PageListeners(std::string what) : what_(std::move(what)) {}

  // Adds a listener of the page view (its window); the bound's text when the view holds
  // kPageListenerLimit already.
  Result<void> add(WindowId view, Listener listener) {
    std::lock_guard lock(mutex_);
    auto& listeners = views_[view];
    if (listeners.size() >= kPageListenerLimit) {
      return make_error("too many " + what_ + " in this page view: at most " +
                        std::to_string(kPageListenerLimit));
    }
    listeners.push_back(std::move(listener));
    return {};
  }

  // Removes the view's listeners that `match`.
  template <class Match>
  void remove(WindowId view, Match match) {
    std::lock_guard lock(mutex_);
    auto found = views_.find(view);
    if (found == views_.end()) return;
    std::erase_if(found->second, match);
    if (found->second.empty()) views_.erase(found);
  }

  // Removes the listeners of every view that `match`.
  template <class Match>
  void remove_everywhere(Match match) {
    std::lock_guard lock(mutex_);
    for (auto view = views_.begin(); view != views_.end();) {
      std::erase_if(view->second, match);
      view = view->second.empty() ? views_.erase(view) : std::next(view);
    }
  }

  // Calls visit(view, listeners) for each view that has listeners, under the registry's
  // lock: `visit` copies what it needs and calls nothing that may come back here.
  template <class Visit>
  void visit(Visit visit) const {
    std::lock_guard lock(mutex_);
    for (const auto& [view, listeners] : views_) visit(view, listeners);
  }

  // Ends the listeners of a view whose document or window has ended with `event`.
  void on_run_event(const RunEvent& event) {
    WindowId ended = 0;
    if (const auto* gone = std::get_if<WindowDestroyedEvent>(&event.kind)) {
      ended = gone->id;
    } else if (const auto* committed = std::get_if<DocumentCommittedEvent>(&event.kind)) {
      ended = committed->window;
    } else {
      return;
    }
    std::lock_guard lock(mutex_);
    views_.erase(ended);
  }

 private:
  mutable std::mutex mutex_;
  std::map<WindowId, std::vector<Listener>> views_;
  std::string what_;
};

}  // namespace ostrel
