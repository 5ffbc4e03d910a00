#pragma once
// Lexical path operations on POSIX paths, and the base directories of the desktop user.
// Nothing here touches the file system except reading the user-dirs file and the
// executable's link.


#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/plugins/path.hpp"
#include "ostrel/result.hpp"

namespace ostrel::path_ops {

// Past this the user-dirs file is refused whole, not read in part: its last line for a
// key wins and a cut line can name a wrong folder, so a part could answer what the file
// does not say. The file that the desktop writes has eight lines of well under 1 KiB;
// even eight paths of PATH_MAX (4096) bytes stay under half of the limit.
inline constexpr std::size_t kUserDirsFileLimit = 64 * 1024;

bool is_absolute(std::string_view path);

// Resolves "." and ".." and collapses repeated slashes; keeps a trailing slash; "" is ".".
// ".." above the root of an absolute path is dropped, above a relative start it is kept.
std::string normalize(std::string_view path);

// The non-empty parts joined by "/" and normalized; "." when nothing is left.
std::string join(const std::vector<std::string>& parts);

// From the right until an absolute part, on top of `cwd`; normalized, no trailing slash.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

// The last name of the path; none for "", "/" and a path ending in "..".
std::optional<std::string> file_name(std::string_view path);
// The path without its last name; none for "" and "/". A bare name's parent is ".".
std::optional<std::string> parent(std::string_view path);
// What follows the last "." of the last name ("gz" of "a.tar.gz"); none when the name has
// no "." other than a leading one.
std::optional<std::string> extension(std::string_view path);

// The value of `key` in a user-dirs file ("XDG_MUSIC_DIR=\"$HOME/Music\""); none when the
// key is absent or its value is neither "$HOME..." nor absolute.
std::optional<std::string> user_dirs_lookup(std::string_view file_text, std::string_view key,
                                            std::string_view home);

}  // namespace ostrel::path_ops
