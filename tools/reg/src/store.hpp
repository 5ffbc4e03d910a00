#pragma once
// The per-user store of the tree: $XDG_CONFIG_HOME/ostrel-reg/hkcu.json (~/.config when
// XDG_CONFIG_HOME is not set). It is replaced as a whole, never written in place: a new
// document goes to a temporary file in the same folder, is flushed to disk and renamed over
// the old one, so a reader sees the old or the new document, complete. Changes are made
// under an exclusive lock (flock on hkcu.lock), so writers that run at the same time each
// read the document the other one left and none loses an update.
//
// A damaged store (not a regular file, larger than kMaxStoreBytes, not JSON, nested more
// deeply than a store can be, or not of the store's shape) is never read further, deleted
// or written over: under the lock it is moved aside to a new name beside it
// (hkcu.json.damaged-<UTC time>[-n]), one line on standard error says where it went, and
// the tool carries on with an empty tree, which the next write stores as a fresh document.
// The lock file and the temporary file are dealt with alike when something other than a
// regular file stands at their names (hkcu.lock.damaged-..., hkcu.json.tmp.damaged-...),
// and the command goes on with a new one. Of all the copies kept aside, the newest
// kMaxDamagedCopies stay; each new one removes the oldest beyond that.
//
// The lock is waited for at most kLockWait; then the command fails with an error that
// names the lock file.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "hive.hpp"

namespace reg {

// The largest store read or written: far beyond what the program ever keeps there.
inline constexpr std::size_t kMaxStoreBytes = 4 * 1024 * 1024;

// Damaged stores, lock files and temporary files kept aside beside the store, together.
inline constexpr std::size_t kMaxDamagedCopies = 3;

// How long a command waits for another one to let go of the lock.
inline constexpr std::chrono::seconds kLockWait{3};

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  static Store locate();  // throws StoreError
  const std::filesystem::path& file() const { return file_; }

  // The tree as the store holds it; empty when there is no store yet, or when the store was
  // damaged and has been moved aside. Takes no lock unless the store, the lock file or the
  // temporary file is damaged: the document is only ever replaced whole.
  Key read() const;

  // Holds the lock while it lives; read() and write() under it form one update.
  class Update {
   public:
    // Waits for the lock (at most kLockWait); throws StoreError.
    explicit Update(const Store& store);
    ~Update();
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;
    // As Store::read(), under this lock.
    Key read();
    // Refuses a document larger than kMaxStoreBytes, leaving the store as it was.
    void write(const Key& root);

   private:
    const Store& store_;
    int lock_fd_ = -1;
  };

 private:
  explicit Store(std::filesystem::path dir);
  std::filesystem::path dir_, file_, temp_, lock_;
};

}  // namespace reg
