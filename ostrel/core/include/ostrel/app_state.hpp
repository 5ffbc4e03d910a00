#pragma once
// The plugin state registry: one value of each type per application, registered by a
// plugin's set-up and looked up by its commands, event handlers and the program.
//
// Threads: any thread may register and look up; the registry is locked, the values are not
// (each guards its own mutable parts).

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "ostrel/application.hpp"

namespace ostrel {

namespace detail {
// False when a value of that type is registered already (the new value is dropped).
bool state_registry_put(const ApplicationHandle& app, std::type_index type,
                        std::shared_ptr<void> value);
std::shared_ptr<void> state_registry_find(const ApplicationHandle& app, std::type_index type);
[[noreturn]] void state_missing_stop(const std::type_info& type);
}  // namespace detail

// Registers the one value of type T; false (and nothing changes) when one is registered.
template <class T>
bool app_state_register(const ApplicationHandle& app, std::shared_ptr<T> value) {
  return detail::state_registry_put(app, std::type_index(typeid(T)), std::move(value));
}
template <class T>
bool app_state_register(const ApplicationHandle& app, T value) {
  return app_state_register<T>(app, std::make_shared<T>(std::move(value)));
}
// The registered value, or null. The value itself must guard its own mutable parts.
template <class T>
std::shared_ptr<T> app_state_get(const ApplicationHandle& app) {
  return std::static_pointer_cast<T>(detail::state_registry_find(app, std::type_index(typeid(T))));
}
// The registered value; a fatal stop naming the type when there is none.
template <class T>
std::shared_ptr<T> app_state_require(const ApplicationHandle& app) {
  auto value = app_state_get<T>(app);
  if (!value) detail::state_missing_stop(typeid(T));
  return value;
}

}  // namespace ostrel
