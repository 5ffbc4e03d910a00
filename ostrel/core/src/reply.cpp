// Reply channels and answering operations.

#include <mutex>

#include "ostrel/application.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/fatal.hpp"

namespace ostrel {

using nlohmann::json;

// An empty plugin gives the bare command. Otherwise plugin "window" and command "title" give
// "plugin:window|title".
std::string CommandMessage::full_command() const {
  if (plugin.empty()) return command;
  return "plugin:" + plugin + "|" + command;
}

// Shared by every copy of a channel through the shared pointer. That way `consumed` is seen by all
// copies, and `respond` is handed out at most once.
struct ReplyChannel::Slot {
  std::mutex mutex;
  std::function<void(PageReply)> respond;
  bool consumed = false;
};

ReplyChannel::ReplyChannel(ApplicationHandle app, std::string command,
                           std::function<void(PageReply)> respond)
    : app_(std::move(app)), command_(std::move(command)), slot_(std::make_shared<Slot>()) {
  slot_->respond = std::move(respond);
}

bool ReplyChannel::answered() const {
  // A channel with no slot counts as already answered.
  if (!slot_) return true;
  std::lock_guard lock(slot_->mutex);
  return slot_->consumed;
}

// A second send on any copy stops the process. The callback is moved out under the lock but run
// outside it, so it never executes while the slot is held. A slot with no callback is still marked
// consumed and simply sends nothing.
void ReplyChannel::send(PageReply reply) const {
  std::function<void(PageReply)> respond;
  if (!slot_) fatal_stop("resolver consumed");
  {
    std::unique_lock lock(slot_->mutex);
    if (slot_->consumed) {
      lock.unlock();
      fatal_stop("resolver consumed");
    }
    slot_->consumed = true;
    respond = std::move(slot_->respond);
    slot_->respond = nullptr;
  }
  if (!respond) return;
  // An invalid handle, or a call already on the loop thread, answers directly instead of posting.
  if (!app_.valid() || app_on_loop_thread(app_)) {
    respond(std::move(reply));
    return;
  }
  // The page is answered on the loop thread; once the loop has gone nobody is listening.
  (void)app_post(app_, [respond = std::move(respond), reply = std::move(reply)](Runtime&) mutable {
    respond(std::move(reply));
  });
}

void command_reply_send(const ReplyChannel& reply, PageReply answer) {
  reply.send(std::move(answer));
}

void command_reply_null(const ReplyChannel& reply) { reply.send(PageReply{true, nullptr}); }

void command_reply_json(const ReplyChannel& reply, json value) {
  reply.send(PageReply{true, std::move(value)});
}

void command_reply_error(const ReplyChannel& reply, std::string_view message) {
  reply.send(PageReply{false, json(std::string(message))});
}

void command_reply_string(const ReplyChannel& reply, const Result<std::string>& result) {
  if (result) {
    reply.send(PageReply{true, json(result.value())});
  } else {
    command_reply_error(reply, result.error().message);
  }
}

void command_reply_result(const ReplyChannel& reply, const Result<void>& result) {
  if (result) {
    command_reply_null(reply);
  } else {
    command_reply_error(reply, result.error().message);
  }
}

void command_reply_result(const ReplyChannel& reply, const Result<json>& result) {
  if (result) {
    command_reply_json(reply, result.value());
  } else {
    command_reply_error(reply, result.error().message);
  }
}

// Moves the JSON value into the reply instead of copying it.
void command_reply_result(const ReplyChannel& reply, Result<json>&& result) {
  if (result) {
    command_reply_json(reply, std::move(result).value());
  } else {
    command_reply_error(reply, result.error().message);
  }
}

}  // namespace ostrel
