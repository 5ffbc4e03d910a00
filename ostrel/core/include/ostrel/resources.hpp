#pragma once
// stable: resources that the shell keeps for a page view by id (images, menus, ...).
//
// Each window has its own table; it goes away with the window. Ids are unique in the
// process. Thread-safe. plugin:resources|close {rid} removes an entry of the calling window's table.
//
//   auto table = ostrel::resource_table_for(call.message.view);   // loop thread
//   ostrel::ResourceId rid = table->add(std::make_shared<MyImage>(...));
//   std::shared_ptr<MyImage> img = table->get<MyImage>(rid);       // null: absent/other type

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "ostrel/shell.hpp"

namespace ostrel {

using ResourceId = std::uint32_t;

// Base of everything kept in a table. close() runs when the entry is removed by id.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual void close() {}
};

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);
  // Puts a resource under a given id (replacing what was there).
  void replace(ResourceId rid, std::shared_ptr<Resource> resource);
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
  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> entries_;
};

// The table of the page view's window (created on first use). Null when that window is not
// open (or the application has ended).
std::shared_ptr<ResourceTable> resource_table_for(const PageView& view);
std::shared_ptr<ResourceTable> resource_table_for_window(const ApplicationHandle& app,
                                                         std::string_view window_label);

}  // namespace ostrel
