#pragma once
// The core "path" plugin: path operations and the user's base directories for pages.
//
// Page commands (key "plugin:path|<command>"), arguments as JSON object members:
//   basename          {path: string, ext?: string|null} -> string  (ext, if given, is
//                     cut from the end of the name: basename("a/b.txt", ".txt") = "b")
//   dirname           {path: string}                    -> string  ("a" -> ".")
//   extname           {path: string}                    -> string  (without the dot: "txt")
//   is_absolute       {path: string}                    -> bool
//   join              {paths: string[]}                 -> string  (normalized; "" parts skipped)
//   normalize         {path: string}                    -> string
//   resolve           {paths: string[]}                 -> string  (absolute, on top of the
//                                                                   working directory)
//   resolve_directory {directory: number, path?: string|null} -> string
//                     the base directory (numbers below) joined with `path` as `join` does.
// basename, dirname and extname answer an error when the path has no such part.
//
// The numbers of BaseDirectory are part of the page interface and never change.
//
// The user folders (Audio, Document, Download, Picture, Public, Video, Desktop, Template)
// come from $XDG_CONFIG_HOME/user-dirs.dirs, read only when it is a regular file of at most
// 64 KiB; without the file, or without the folder's line, Desktop is ~/Desktop and the
// others are an error. A file that is there but cannot be used (a folder, FIFO or device,
// a larger file, one that cannot be read) is an error for each of them, "cannot read
// <file>: <why>": a guessed folder could be the wrong one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/plugin.hpp"
#include "ostrel/result.hpp"
#include "ostrel/user_folders.hpp"

namespace ostrel {

// Cache, Config, Data and LocalData, and the App* folders in them, come from
// user_folders.hpp; AppData and AppCache are where the GTK runtime keeps the web view's site
// data and cache.
enum class BaseDirectory : std::uint16_t {
  Audio = 1,         // XDG_MUSIC_DIR of user-dirs.dirs
  Cache = 2,         // $XDG_CACHE_HOME, else ~/.cache
  Config = 3,        // $XDG_CONFIG_HOME, else ~/.config
  Data = 4,          // $XDG_DATA_HOME, else ~/.local/share
  LocalData = 5,     // the same as Data
  Document = 6,      // XDG_DOCUMENTS_DIR
  Download = 7,      // XDG_DOWNLOAD_DIR
  Picture = 8,       // XDG_PICTURES_DIR
  Public = 9,        // XDG_PUBLICSHARE_DIR
  Video = 10,        // XDG_VIDEOS_DIR
  Resource = 11,     // the folder of the running executable
  Temp = 12,         // $TMPDIR, else /tmp
  AppConfig = 13,    // Config + "/" + application identifier
  AppData = 14,      // Data + "/" + identifier
  AppLocalData = 15, // LocalData + "/" + identifier
  AppCache = 16,     // Cache + "/" + identifier
  AppLog = 17,       // $XDG_STATE_HOME (else ~/.local/state) + "/" + identifier + "/logs"
  Desktop = 18,      // XDG_DESKTOP_DIR, else ~/Desktop
  // 19 and 20 are reserved (executable and font folders); they are answered with an error.
  Home = 21,         // $HOME, else the password database's home
  Runtime = 22,      // $XDG_RUNTIME_DIR; an error when it is not set
  Template = 23,     // XDG_TEMPLATES_DIR
};

// Where the base directories come from. The defaults read the process itself.
struct PathEnvironment {
  // Environment lookup; default: the process's (user_folders.hpp).
  EnvironmentLookup getenv;
  // The program's resource folder; default: the executable's folder.
  std::filesystem::path resource_dir;
  // The working directory for `resolve`; default: the process's.
  std::function<std::string()> cwd;
  std::string identifier;  // the application identifier

  static PathEnvironment from_process(std::string identifier);
};

// The folder of the running executable (from /proc/self/exe).
Result<std::filesystem::path> executable_directory();

// The base directory as an absolute path, or an error naming why there is none.
Result<std::string> resolve_base_directory(const PathEnvironment& env, BaseDirectory dir);
// The same from a page's number; an error for a number that names no directory.
Result<std::string> resolve_base_directory(const PathEnvironment& env, std::int64_t number);

// The plugin; it reads the process (PathEnvironment::from_process with the context's
// identifier) when first used.
Plugin path_plugin_new();

}  // namespace ostrel
