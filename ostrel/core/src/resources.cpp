// Per-window resource tables.

#include "ostrel/resources.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "app_shared.hpp"

namespace ostrel {

namespace {
// Ids come from one counter for all tables, starting at 1. This keeps an id from add unique across
// every window's table.
std::atomic<ResourceId> next_resource_id{1};
}

// The count limit is skipped when an entry is replaced, since the count does not grow. The byte
// check subtracts instead of adding so that `bytes_ + bytes` cannot overflow. For example, with 10
// bytes of room left, a 20-byte resource is refused because 20 > 10. This relies on the table
// never holding more than the limit.
Result<void> ResourceTable::fits(std::size_t bytes, std::size_t freed, bool replacing) const {
  if (!replacing && entries_.size() >= kMaxResourcesPerPage)
    return make_error("too many resources in this page (at most " + std::to_string(kMaxResourcesPerPage) + ")");
  if (bytes > kMaxResourceBytesPerPage - (bytes_ - freed))
    return make_error("too much resource data in this page (at most " +
                      std::to_string(kMaxResourceBytesPerPage >> 20) + " MiB)");
  return {};
}

Result<ResourceId> ResourceTable::add(std::shared_ptr<Resource> resource) {
  // The size is read before the lock. A null resource is accepted and counts as zero bytes.
  const std::size_t bytes = resource ? resource->byte_size() : 0;
  std::lock_guard lock(mutex_);
  if (auto room = fits(bytes, 0, false); !room) return room.error();
  const ResourceId rid = next_resource_id.fetch_add(1);
  entries_[rid] = Entry{std::move(resource), bytes};
  bytes_ += bytes;
  return rid;
}

// An id that is already present swaps its entry, and the old entry's bytes count as freed in the
// check. An unknown id is inserted under the given id, not one from the counter, and counts
// against both limits.
Result<void> ResourceTable::replace(ResourceId rid, std::shared_ptr<Resource> resource) {
  const std::size_t bytes = resource ? resource->byte_size() : 0;
  // Locals are destroyed in reverse order, so declaring this before the guard is what keeps the
  // old resource's destruction outside `mutex_`.
  Entry previous;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  const bool replacing = it != entries_.end();
  if (auto room = fits(bytes, replacing ? it->second.bytes : 0, replacing); !room) return room.error();
  if (replacing) {
    bytes_ -= it->second.bytes;
    previous = std::exchange(it->second, Entry{std::move(resource), bytes});
  } else {
    entries_[rid] = Entry{std::move(resource), bytes};
  }
  bytes_ += bytes;
  return {};
}

std::shared_ptr<Resource> ResourceTable::get_any(ResourceId rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  return it == entries_.end() ? nullptr : it->second.resource;
}

bool ResourceTable::close(ResourceId rid) {
  // The entry is removed first, and close then runs without the table's lock. An unknown id, or an
  // entry holding a null resource, returns false; the null entry is still removed.
  auto resource = take(rid);
  if (!resource) return false;
  resource->close();
  return true;
}

std::shared_ptr<Resource> ResourceTable::take(ResourceId rid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end()) return nullptr;
  auto resource = std::move(it->second.resource);
  bytes_ -= it->second.bytes;
  entries_.erase(it);
  return resource;
}

bool ResourceTable::contains(ResourceId rid) const {
  std::lock_guard lock(mutex_);
  return entries_.count(rid) != 0;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void ResourceTable::clear() {
  // The entries are swapped out under the lock and closed after it is released. Null resources are
  // skipped.
  std::map<ResourceId, Entry> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(entries_);
    bytes_ = 0;
  }
  for (auto& [rid, entry] : gone) {
    if (entry.resource) entry.resource->close();
  }
}

// A table exists only for a window listed as open. It is created on first request, kept in the
// shared map, and returned again on later calls. A window no longer listed gets null even if its
// table is still stored.
std::shared_ptr<ResourceTable> resource_table_for_window(const ApplicationHandle& app,
                                                         std::string_view window_label) {
  if (!app.valid()) return nullptr;
  detail::AppShared& shared = app.shared();
  std::lock_guard lock(shared.windows_mutex);
  bool open = false;
  for (const auto& entry : shared.windows) open = open || entry.label == window_label;
  if (!open) return nullptr;
  auto it = shared.resource_tables.find(window_label);
  if (it != shared.resource_tables.end()) return it->second;
  auto table = std::make_shared<ResourceTable>();
  shared.resource_tables.emplace(std::string(window_label), table);
  return table;
}

std::shared_ptr<ResourceTable> resource_table_for(const PageView& view) {
  return resource_table_for_window(view.app(), view.window_label());
}

}  // namespace ostrel
