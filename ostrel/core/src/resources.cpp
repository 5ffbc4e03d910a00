// Per-window resource tables.

#include "ostrel/resources.hpp"

#include <atomic>

#include "app_shared.hpp"

namespace ostrel {

namespace {
std::atomic<ResourceId> next_resource_id{1};
}

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  const ResourceId rid = next_resource_id.fetch_add(1);
  std::lock_guard lock(mutex_);
  entries_[rid] = std::move(resource);
  return rid;
}

void ResourceTable::replace(ResourceId rid, std::shared_ptr<Resource> resource) {
  std::shared_ptr<Resource> previous;
  std::lock_guard lock(mutex_);
  previous = std::exchange(entries_[rid], std::move(resource));
}

std::shared_ptr<Resource> ResourceTable::get_any(ResourceId rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  return it == entries_.end() ? nullptr : it->second;
}

bool ResourceTable::close(ResourceId rid) {
  auto resource = take(rid);
  if (!resource) return false;
  resource->close();
  return true;
}

std::shared_ptr<Resource> ResourceTable::take(ResourceId rid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end()) return nullptr;
  auto resource = std::move(it->second);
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
  std::map<ResourceId, std::shared_ptr<Resource>> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(entries_);
  }
  for (auto& [rid, resource] : gone) {
    if (resource) resource->close();
  }
}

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
