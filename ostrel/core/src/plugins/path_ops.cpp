/*
 * Provides POSIX-style path operations done purely on text with '/' separators: splitting,
 * normalizing, joining, resolving, and taking file names, parents and extensions. It also looks up
 * user folders in the user-dirs.dirs text. resolve_base_directory resolves each base directory
 * kind from a PathEnvironment through resolve_unchecked, using environment variables, the
 * user-dirs file, user or app folders, or the executable's folder depending on the kind. It then
 * rejects any result that is not valid UTF-8. The numeric overload first checks that a number
 * names a supported kind before casting it to the enum.
 */
#include "path_ops.hpp"

#include <system_error>

#include "ostrel/file_read.hpp"
#include "ostrel/process.hpp"
#include "ostrel/user_folders.hpp"
#include "ostrel/utf8.hpp"

namespace ostrel::path_ops {

namespace {

// Splits on runs of '/' and drops empty names, so "//a///b/" gives ["a","b"]. "." and ".." are
// kept.
std::vector<std::string_view> split_names(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) names.push_back(path.substr(start, i - start));
  }
  return names;
}

// The path's names as a platform path reader sees them: "." dropped except at the start.
struct Components {
  bool absolute = false;
  bool leading_dot = false;
  std::vector<std::string_view> names;  // may contain ".."
};

// Drops every "." and records only a leading one of a relative path. For example, "./a/./b" sets
// leading_dot with names ["a","b"], while "/./a" is absolute with no leading_dot.
Components components(std::string_view path) {
  Components c;
  c.absolute = is_absolute(path);
  auto names = split_names(path);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == ".") {
      if (i == 0 && !c.absolute) c.leading_dot = true;
      continue;
    }
    c.names.push_back(names[i]);
  }
  return c;
}

}  // namespace

// Only a leading '/' counts, so "" is relative.
bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Collapses "." and "..", keeps a trailing slash and never climbs above the root. "/a/../../b/"
// gives "/b/", while relative "a/../../b" keeps the surplus ".." and gives "../b".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> stack;
  for (auto name : split_names(path)) {
    if (name == ".") continue;
    if (name == "..") {
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!absolute) {
        stack.push_back(name);
      }
      continue;
    }
    stack.push_back(name);
  }
  std::string out;
  for (auto name : stack) {
    if (!out.empty()) out += '/';
    out += name;
  }
  // Cases that reduce to nothing: "/.." gives "/", "a/.." gives ".", and "a/../" gives "./".
  if (out.empty()) {
    if (absolute) return "/";
    return trailing ? "./" : ".";
  }
  if (trailing) out += '/';
  return absolute ? "/" + out : out;
}

// Skips empty parts. A later absolute part does not restart the result: {"a","/b"} builds "a//b",
// which normalizes to "a/b". An empty or all-empty list gives ".".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return ".";
  return normalize(joined);
}

// Walks the parts from the last back to the nearest absolute one, and prefixes cwd if none is
// absolute. It then forces a leading '/' and drops a trailing slash. For example, {"x","/a","b/"}
// gives "/a/b", and {"d"} with cwd "c" gives "/c/d".
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    absolute = is_absolute(*it);
  }
  if (!absolute) resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
  if (!is_absolute(resolved)) resolved = "/" + resolved;
  std::string out = normalize(resolved);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Gives nothing when there are no names or the last one is "..". For example, "/a/.." gives
// nullopt and "a/." gives "a".
std::optional<std::string> file_name(std::string_view path) {
  auto c = components(path);
  if (c.names.empty() || c.names.back() == "..") return std::nullopt;
  return std::string(c.names.back());
}

// Drops the last name without resolving "..". "/a/b" gives "/a", "/a" gives "/", "./a" and "a"
// give ".", and "a/../b" gives "a/..". "/" has no parent.
std::optional<std::string> parent(std::string_view path) {
  auto c = components(path);
  if (c.names.empty()) return std::nullopt;  // "", "/", "."
  std::string out = c.absolute ? "/" : (c.leading_dot ? "./" : "");
  for (std::size_t i = 0; i + 1 < c.names.size(); ++i) {
    out += c.names[i];
    if (i + 2 < c.names.size()) out += '/';
  }
  if (out.empty()) return ".";
  if (out == "./") return ".";
  return out;
}

// A leading dot alone is no extension, so ".bashrc" gives nullopt. "a.tar.gz" gives "gz", and "a."
// gives "".
std::optional<std::string> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// Scans every line for key="value", and a later matching line overrides an earlier one. Leading
// blanks and '#' lines are skipped. Trailing space, tab and CR are trimmed before both quotes are
// required.
std::optional<std::string> user_dirs_lookup(std::string_view text, std::string_view key,
                                            std::string_view home) {
  std::optional<std::string> found;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.remove_suffix(1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash makes the next character literal. A lone backslash at the end stays as it is.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    std::string_view v = unescaped;
    // "$HOME" on its own or followed by '/' is replaced by home, so "$HOME/Music" with home
    // "/home/u" gives "/home/u/Music". Other relative values, such as "$HOMEX/a", are ignored and
    // an earlier match stays.
    if (v.starts_with("$HOME") && (v.size() == 5 || v[5] == '/')) {
      // Without a home folder, a $HOME value is skipped and any earlier match is kept.
      if (home.empty()) continue;
      found = std::string(home) + std::string(v.substr(5));
    } else if (is_absolute(v)) {
      found = std::string(v);
    }
  }
  return found;
}

}  // namespace ostrel::path_ops

namespace ostrel {

namespace {

// Home must resolve first, even when the file holds an absolute path. If the config folder cannot
// be found, the file is not consulted. If the file or key is absent, the fallback is placed under
// home (for example "Desktop" gives "/home/u/Desktop"); with no fallback the result is an error
// naming the label.
Result<std::string> user_dir(const PathEnvironment& env, std::string_view key,
                             std::string_view label, std::optional<std::string_view> fallback) {
  auto home = home_folder(env.getenv);
  if (!home) return home.error();
  auto config = user_folder(env.getenv, UserFolder::Config);
  if (config) {
    const std::string file = *config + "/user-dirs.dirs";
    auto read = read_regular_file(file, path_ops::kUserDirsFileLimit);
    if (read.status == FileReadStatus::Read) {
      // A value found in the file is normalized before it is returned.
      if (auto dir = path_ops::user_dirs_lookup(read.bytes, key, *home)) return path_ops::normalize(*dir);
    } else if (read.status != FileReadStatus::Missing) {
      // The file is there but says nothing readable: guessing a folder could be wrong.
      return make_error("cannot read " + file + ": " + read.error);
    }
  }
  if (fallback) return path_ops::join({*home, std::string(*fallback)});
  return make_error("no " + std::string(label) + " directory is set for this user");
}

Result<std::string> own_folder(const PathEnvironment& env, UserFolder folder) {
  return app_folder(env.getenv, env.identifier, folder);
}

// Maps each kind to its source. Data and LocalData share one folder, and so do AppData and
// AppLocalData.
Result<std::string> resolve_unchecked(const PathEnvironment& env, BaseDirectory dir) {
  switch (dir) {
    case BaseDirectory::Audio: return user_dir(env, "XDG_MUSIC_DIR", "audio", std::nullopt);
    case BaseDirectory::Cache: return user_folder(env.getenv, UserFolder::Cache);
    case BaseDirectory::Config: return user_folder(env.getenv, UserFolder::Config);
    case BaseDirectory::Data:
    case BaseDirectory::LocalData: return user_folder(env.getenv, UserFolder::Data);
    case BaseDirectory::Document: return user_dir(env, "XDG_DOCUMENTS_DIR", "document", std::nullopt);
    case BaseDirectory::Download: return user_dir(env, "XDG_DOWNLOAD_DIR", "download", std::nullopt);
    case BaseDirectory::Picture: return user_dir(env, "XDG_PICTURES_DIR", "picture", std::nullopt);
    case BaseDirectory::Public: return user_dir(env, "XDG_PUBLICSHARE_DIR", "public", std::nullopt);
    case BaseDirectory::Video: return user_dir(env, "XDG_VIDEOS_DIR", "video", std::nullopt);
    case BaseDirectory::Resource:
      if (env.resource_dir.empty()) return make_error("the resource directory is unknown");
      return env.resource_dir.string();
    case BaseDirectory::Temp:
      // TMPDIR is used only when absolute_variable accepts it; otherwise the result is "/tmp".
      if (auto tmp = absolute_variable(env.getenv, "TMPDIR")) return path_ops::normalize(*tmp);
      return std::string("/tmp");
    case BaseDirectory::AppConfig: return own_folder(env, UserFolder::Config);
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData: return own_folder(env, UserFolder::Data);
    case BaseDirectory::AppCache: return own_folder(env, UserFolder::Cache);
    case BaseDirectory::AppLog: {
      auto state = own_folder(env, UserFolder::State);
      if (!state) return state;
      // Logs live in "logs" under the app's state folder. A failed state lookup is returned
      // unchanged.
      return path_ops::join({*state, "logs"});
    }
    case BaseDirectory::Desktop: return user_dir(env, "XDG_DESKTOP_DIR", "desktop", "Desktop");
    case BaseDirectory::Home: return home_folder(env.getenv);
    case BaseDirectory::Runtime:
      if (auto run = absolute_variable(env.getenv, "XDG_RUNTIME_DIR")) return path_ops::normalize(*run);
      return make_error("no runtime directory: XDG_RUNTIME_DIR is not set");
    case BaseDirectory::Template: return user_dir(env, "XDG_TEMPLATES_DIR", "template", std::nullopt);
  }
  return make_error("unknown base directory");
}

}  // namespace

Result<std::filesystem::path> executable_directory() {
  auto exe = current_exe_path();
  if (!exe) return make_error("cannot find the running executable: " + exe.error().message);
  return exe->parent_path();
}

// Captures the process environment, the executable's folder as resource_dir, and the identifier.
// resource_dir is left empty when the folder is unknown, and Resource then reports an error. cwd
// is read each time it is called and falls back to "/" on error.
PathEnvironment PathEnvironment::from_process(std::string identifier) {
  PathEnvironment env;
  env.getenv = process_environment();
  if (auto dir = executable_directory()) env.resource_dir = *dir;
  env.cwd = [] {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string("/") : cwd.string();
  };
  env.identifier = std::move(identifier);
  return env;
}

Result<std::string> resolve_base_directory(const PathEnvironment& env, BaseDirectory dir) {
  auto result = resolve_unchecked(env, dir);
  // Only a successful result is checked. A non-UTF-8 path becomes an error.
  if (result && !utf8_valid(*result))
    return make_error("the directory's path is not valid UTF-8");
  return result;
}

Result<std::string> resolve_base_directory(const PathEnvironment& env, std::int64_t number) {
  // Accepts 1 through 23 except 19 and 20. The check comes before the cast, so a rejected number
  // never becomes an enum value.
  if (number < 1 || number > 23 || number == 19 || number == 20)
    return make_error("unknown base directory " + std::to_string(number));
  return resolve_base_directory(env, static_cast<BaseDirectory>(number));
}

}  // namespace ostrel
