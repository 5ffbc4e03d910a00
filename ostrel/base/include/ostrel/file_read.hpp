#pragma once
// Reading a file that the user or another program can change while the program runs: a
// settings file in the user's folders, an image file that a page names.
//
// The open never waits (O_NONBLOCK | O_NOCTTY | O_CLOEXEC): a FIFO, a terminal or a device
// at the path cannot hold the caller, because the open file is checked with fstat and only
// a regular file is read. No more than the caller's limit is ever read, even from a file
// that grows while it is read.

#include <cstddef>
#include <filesystem>
#include <string>

namespace ostrel {

enum class FileReadStatus {
  Read,        // `bytes` holds the whole file
  Missing,     // nothing at the path (or a folder on the way is not a folder)
  NotRegular,  // a folder, FIFO, socket or device
  TooLarge,    // more than the limit
  Failed,      // the operating system refused (permissions, a refused link, an I/O error)
};

struct FileRead {
  FileReadStatus status = FileReadStatus::Failed;
  std::string bytes;
  // Why the file was not read, for any status but Read: "not a regular file", "more than
  // 65536 bytes", or the operating system's text.
  std::string error;
};

// Whether a symbolic link as the path's last name is followed. Callers that have already
// resolved the path refuse one, so that a link put there meanwhile is not followed.
enum class FinalLink { Follow, Refuse };

FileRead read_regular_file(const std::filesystem::path& path, std::size_t limit,
                           FinalLink final_link = FinalLink::Follow);

// The same open and checks without reading, for a file that a library reads afterwards:
// Read when it is a regular file within the limit (`bytes` stays empty).
FileRead check_regular_file(const std::filesystem::path& path, std::size_t limit,
                            FinalLink final_link = FinalLink::Follow);

}  // namespace ostrel
