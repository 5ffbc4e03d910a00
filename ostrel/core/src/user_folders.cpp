#include "ostrel/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "plugins/path_ops.hpp"

namespace ostrel {

// Resolves per-user base folders in the manner of the XDG base directory variables, reading the
// environment through an injectable lookup (process_environment by default). Only absolute
// variable values count. A folder falls back to a fixed path below the home folder, which comes
// from HOME or else from the password database. app_folder then appends the application
// identifier, once it is checked to name exactly one folder.
EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // Reads the live environment on each call, and the value is copied out at once.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

// A missing lookup, an unset variable and a relative value all count as unset.
std::optional<std::string> absolute_variable(const EnvironmentLookup& getenv, std::string_view name) {
  if (!getenv) return std::nullopt;
  auto value = getenv(name);
  if (!value || !path_ops::is_absolute(*value)) return std::nullopt;
  return value;
}

Result<std::string> home_folder(const EnvironmentLookup& getenv) {
  if (auto home = absolute_variable(getenv, "HOME")) return *home;
  // A HOME that is set but relative is an error, not a reason to fall back. The password database
  // is consulted only when HOME is unset or there is no lookup at all.
  if (getenv && getenv("HOME")) return make_error("no home directory: HOME is not absolute");
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* result = nullptr;
  // A lookup failure, a missing entry or a relative pw_dir all end in the "not set" error below.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && path_ops::is_absolute(result->pw_dir))
    return std::string(result->pw_dir);
  return make_error("no home directory: HOME is not set");
}

Result<std::string> user_folder(const EnvironmentLookup& getenv, UserFolder folder) {
  std::string_view variable;
  std::string_view below_home;
  switch (folder) {
    case UserFolder::Cache: variable = "XDG_CACHE_HOME", below_home = ".cache"; break;
    case UserFolder::Config: variable = "XDG_CONFIG_HOME", below_home = ".config"; break;
    case UserFolder::Data: variable = "XDG_DATA_HOME", below_home = ".local/share"; break;
    case UserFolder::State: variable = "XDG_STATE_HOME", below_home = ".local/state"; break;
  }
  // Example: with XDG_CONFIG_HOME unset and HOME=/home/u, the result is /home/u/.config. A
  // variable's value is normalized, while the home fallback is joined as is.
  if (auto value = absolute_variable(getenv, variable)) return path_ops::normalize(*value);
  auto home = home_folder(getenv);
  if (!home) return home.error();
  return path_ops::join({*home, std::string(below_home)});
}

// Rejects empty, ".", "..", and any '/' or NUL, so appending the identifier adds exactly one level
// below the base. Example: "com.example.app" passes, "a/b" fails.
bool names_one_folder(std::string_view identifier) {
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         identifier.find('/') == std::string_view::npos &&
         identifier.find('\0') == std::string_view::npos;
}

Result<std::string> app_folder(const EnvironmentLookup& getenv, std::string_view identifier,
                               UserFolder folder) {
  auto base = user_folder(getenv, folder);
  // An error in resolving the base is returned before the identifier is checked.
  if (!base) return base;
  if (identifier.empty()) return make_error("the application has no identifier");
  if (!names_one_folder(identifier)) {
    return make_error("the application identifier \"" + std::string(identifier) +
                      "\" does not name one folder");
  }
  return path_ops::join({*base, std::string(identifier)});
}

}  // namespace ostrel
