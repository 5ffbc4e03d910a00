#pragma once
// Every function that GTK, WebKit or GLib calls back runs its body through guarded(): no
// exception may unwind into C code. A fatal stop has already written its report, so the
// process just ends with the fatal exit code; any other exception is reported first.

#include <exception>
#include <string_view>
#include <utility>

#include "ostrel/fatal.hpp"

namespace ostrel {

[[noreturn]] void exit_after_fatal_stop();
[[noreturn]] void exit_after_uncaught_exception(std::string_view what);

template <class F>
void guarded(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const FatalStop&) {
    exit_after_fatal_stop();
  } catch (const std::exception& error) {
    exit_after_uncaught_exception(error.what());
  } catch (...) {
    exit_after_uncaught_exception("an exception of unknown type");
  }
}

}  // namespace ostrel
