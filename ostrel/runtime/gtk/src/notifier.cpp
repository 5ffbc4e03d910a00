#include "notifier.hpp"

#include <libnotify/notify.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "icon.hpp"
#include "ipc_protocol.hpp"
#include "notification_icon.hpp"
#include "ostrel/fatal.hpp"

namespace ostrel {
namespace {

bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  const bool markup = g_list_find_custom(caps, "body-markup", [](const void* a, const void* b) {
                        return std::strcmp(static_cast<const char*>(a),
                                           static_cast<const char*>(b));
                      }) != nullptr;
  g_list_free_full(caps, g_free);
  return markup;
}

void display(const DesktopNotification& n) {
  if (!notify_is_initted()) {
    if (!notify_init(n.app_name.c_str())) return;
  } else {
    notify_set_app_name(n.app_name.c_str());
  }
  // Title and body are plain text; a server that reads the body as markup gets it escaped.
  const std::string body = server_reads_body_markup() ? ipc::markup_escape(n.body) : n.body;
  NotifyNotification* notification = notify_notification_new(
      n.title.c_str(), body.c_str(), n.icon ? n.icon->c_str() : nullptr);
  notify_notification_set_app_name(notification, n.app_name.c_str());
  if (!n.icon && n.image) {
    // The pixels go to the server as the image-data hint.
    if (GdkPixbuf* image = pixbuf_from_icon(*n.image)) {
      notify_notification_set_image_from_pixbuf(notification, image);
      g_object_unref(image);
    }
  }
  if (!n.desktop_entry.empty()) {
    notify_notification_set_hint(notification, "desktop-entry",
                                 g_variant_new_string(n.desktop_entry.c_str()));
  }
  if (n.silent) {
    notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
  }
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) g_clear_error(&error);
  g_object_unref(notification);
}

}  // namespace

Notifier::~Notifier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Result<void> Notifier::show(DesktopNotification notification) {
  if (notification.icon) {
    if (auto usable = check_notification_icon(*notification.icon); !usable) return usable;
  }
  {
    std::lock_guard lock(mutex_);
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { worker_main(); });
      } catch (const std::system_error& error) {
        return make_error(std::string("the notification worker could not be started: ") +
                          error.what());
      }
    }
    if (auto queued = queue_.push(std::move(notification)); !queued) return queued;
  }
  wake_.notify_one();
  return {};
}

void Notifier::worker_main() {
  set_current_thread_name("notifications");
  // libnotify's D-Bus proxy delivers its signals to the context that is current where it was
  // made; this thread's own context keeps them off the event loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  for (;;) {
    DesktopNotification next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      auto taken = queue_.pop();
      if (!taken) break;
      next = std::move(*taken);
    }
    try {
      display(next);
    } catch (...) {
      // Failures while a notification is shown are not reported back.
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace ostrel
