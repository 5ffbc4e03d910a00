#pragma once
// A page call as a command handler receives it: what the page sent, the grants that let it
// through, and the reply channel that answers it.
//
// Threads: a handler runs on the loop thread; it may copy the reply channel and answer from
// any thread (the answer reaches the page on the loop thread).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/acl.hpp"
#include "ostrel/application.hpp"
#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/windows.hpp"

namespace ostrel {

// What the page sent.
struct CommandMessage {
  PageView view;
  std::string plugin;   // the plugin's name; empty for the program's own commands
  std::string command;  // the bare command name ("set_title", "trigger_message_alert")
  Payload payload;      // JSON arguments, or raw bytes
  Headers headers;

  // The command key as the page sent it: "plugin:<plugin>|<command>" or the bare name.
  std::string full_command() const;
};

// How the answer goes back. Copies share one responder: the first answer takes it, and a
// second answer on the same call is a fatal stop ("resolver consumed"). Answers may be
// given from any thread; they reach the page on the loop thread.
class ReplyChannel {
 public:
  ReplyChannel() = default;
  ReplyChannel(ApplicationHandle app, std::string command,
               std::function<void(PageReply)> respond);

  const std::string& command() const { return command_; }
  // Whether an answer has been given.
  bool answered() const;
  // Answers; a fatal stop "resolver consumed" when answered before.
  void send(PageReply reply) const;

 private:
  struct Slot;
  ApplicationHandle app_;
  std::string command_;
  std::shared_ptr<Slot> slot_;
};

struct CommandCall {
  CommandMessage message;
  ReplyChannel reply;
  // The grants that matched; absent when the command needed none.
  std::optional<std::vector<CommandGrant>> grants;
};

// Answering operations (each answers once; see ReplyChannel).
void command_reply_send(const ReplyChannel& reply, PageReply answer);
void command_reply_null(const ReplyChannel& reply);
void command_reply_json(const ReplyChannel& reply, nlohmann::json value);
// Failure with a JSON string holding `message`.
void command_reply_error(const ReplyChannel& reply, std::string_view message);
// Success with the text as a JSON string, or failure with the error's text as one.
void command_reply_string(const ReplyChannel& reply, const Result<std::string>& result);
// Success with JSON null, or failure with the error's text.
void command_reply_result(const ReplyChannel& reply, const Result<void>& result);
// Success with the value, or failure with the error's text.
void command_reply_result(const ReplyChannel& reply, const Result<nlohmann::json>& result);
// The same, with the value moved into the answer rather than copied (large replies).
void command_reply_result(const ReplyChannel& reply, Result<nlohmann::json>&& result);

}  // namespace ostrel
