#pragma once
// stable: resources that the shell keeps for a page view by id (images, menus, ...).
//
// Each window has its own table; it goes away with the window. Ids are unique in the
// process. Thread-safe. plugin:resources|close {rid} removes an entry of the calling window's table.
//
//   auto table = ostrel::resource_table_for(call.message.view);   // loop thread
//   auto rid = table->add(std::make_shared<MyImage>(...));         // Result<ResourceId>
//   std::shared_ptr<MyImage> img = table->get<MyImage>(*rid);      // null: absent/other type
//
// A table holds what one page keeps, so it is bounded: at most kMaxResourcesPerPage entries
// whose byte_size() adds up to at most kMaxResourceBytesPerPage. An add past either is
// refused with a text that names the bound, for the page to get as its error.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "ostrel/application.hpp"
#include "ostrel/result.hpp"
#include "ostrel/windows.hpp"

namespace ostrel {

using ResourceId = std::uint32_t;

inline constexpr std::size_t kMaxResourcesPerPage = 4096;
// Room for one image of the largest size (16777216 pixels of RGBA) or many smaller ones.
inline constexpr std::size_t kMaxResourceBytesPerPage = std::size_t{64} << 20;

// Base of everything kept in a table. close() runs when the entry is removed by id.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual void close() {}
  // The memory the resource holds for its page (an image's pixels), counted against the
  // table's bound; it must not change while the resource is in a table.
  virtual std::size_t byte_size() const { return 0; }
};

class ResourceTable {
 public:
  // The new entry's id; an error when the table would pass one of its bounds.
  Result<ResourceId> add(std::shared_ptr<Resource> resource);
  // Puts a resource under a given id (replacing what was there), within the same bounds.
  Result<void> replace(ResourceId rid, std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get_any(ResourceId rid) const;
  template <class T>
  std::shared_ptr<T> get(ResourceId rid) const {
    return std::dynamic_pointer_cast<T>(get_any(rid));
  }
  // Removes the entry and calls its close(); false when there is none.
  bool close(ResourceId rid);
  // Removes without close(); null when there is none.
  // clear() closes every entry; the shell clears a window's table when the window closes.
  std::shared_ptr<Resource> take(ResourceId rid);
  bool contains(ResourceId rid) const;
  std::size_t size() const;
  void clear();

 private:
  struct Entry {
    std::shared_ptr<Resource> resource;
    std::size_t bytes = 0;  // its byte_size() when it was put in
  };
  // Whether `bytes` more (and one entry more unless `replacing`) stay within the bounds.
  Result<void> fits(std::size_t bytes, std::size_t freed, bool replacing) const;

  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> entries_;
  std::size_t bytes_ = 0;
};

// The table of the page view's window (created on first use). Null when that window is not
// open (or the application has ended).
std::shared_ptr<ResourceTable> resource_table_for(const PageView& view);
std::shared_ptr<ResourceTable> resource_table_for_window(const ApplicationHandle& app,
                                                         std::string_view window_label);

}  // namespace ostrel
