#pragma once
// The user's base folders as the XDG base directory rules name them, and the application's
// own folders in them. The path plugin answers pages with these folders, and the GTK runtime
// keeps the web view's site data and cache in the application's data and cache folders, so
// that both always name the same ones.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/result.hpp"

namespace ostrel {

// An environment variable's value; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// getenv(3) of the running process.
EnvironmentLookup process_environment();

// The variable's value when it holds an absolute path; a relative value counts as unset.
std::optional<std::string> absolute_variable(const EnvironmentLookup& getenv, std::string_view name);

// $HOME when it is absolute; when HOME is not set, the home that the password database gives
// the user. An error when HOME is set but not absolute, or when there is no home at all.
Result<std::string> home_folder(const EnvironmentLookup& getenv);

enum class UserFolder {
  Cache,   // $XDG_CACHE_HOME, else ~/.cache
  Config,  // $XDG_CONFIG_HOME, else ~/.config
  Data,    // $XDG_DATA_HOME, else ~/.local/share
  State,   // $XDG_STATE_HOME, else ~/.local/state
};

// The folder, normalized; its variable counts only when it holds an absolute path.
Result<std::string> user_folder(const EnvironmentLookup& getenv, UserFolder folder);

// True when the identifier can name a folder of its own: not empty, not "." or "..", and
// without "/" or a NUL byte.
bool names_one_folder(std::string_view identifier);

// The application's own folder in `folder`: the user folder followed by the identifier
// ($XDG_DATA_HOME/<identifier>, say). An error when the identifier is empty ("the
// application has no identifier") or does not name one folder.
Result<std::string> app_folder(const EnvironmentLookup& getenv, std::string_view identifier,
                               UserFolder folder);

}  // namespace ostrel
