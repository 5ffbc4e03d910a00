#pragma once
// The core plugins' commands: a table from the bare command name to its handler, and the
// plugin command handler that runs it. A handler either returns its answer, which the table
// sends (the value, or the error's text as a JSON string), or answers through the call's
// reply channel itself, at once or later from any thread.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "ostrel/command_call.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/result.hpp"

namespace ostrel::plugin_util {

using Answer = Result<nlohmann::json>;
// Answered with what it returns.
using Handler = std::function<Answer(CommandCall& call)>;
// Answers through `call.reply` itself, exactly once: before it returns, or later (from any
// thread) through a copy of the reply channel.
using ReplyingHandler = std::function<void(CommandCall& call)>;

class CommandTable {
 public:
  // A command answered with what `handler` returns.
  void add(std::string name, Handler handler) {
    commands_.insert_or_assign(std::move(name), Command(std::move(handler)));
  }
  // A command whose handler answers the call itself.
  void add_replying(std::string name, ReplyingHandler handler) {
    commands_.insert_or_assign(std::move(name), Command(std::move(handler)));
  }

  // Runs the call's command; false, and the call unanswered, when the table has none of
  // that name.
  bool run(CommandCall& call) const {
    auto it = commands_.find(call.message.command);
    if (it == commands_.end()) return false;
    if (const auto* handler = std::get_if<Handler>(&it->second)) {
      command_reply_result(call.reply, (*handler)(call));
    } else {
      std::get<ReplyingHandler>(it->second)(call);
    }
    return true;
  }

 private:
  using Command = std::variant<Handler, ReplyingHandler>;
  std::map<std::string, Command, std::less<>> commands_;
};

// The plugin's command handler over its table; unknown commands are left unanswered.
inline PluginCommandHandler table_handler(CommandTable table) {
  return [table = std::make_shared<const CommandTable>(std::move(table))](CommandCall& call) {
    return table->run(call);
  };
}

// Reads an argument or returns its error text from the enclosing handler.
#define OSTREL_TRY_ARG(var, expr)                 \
  auto var##_result = (expr);                     \
  if (!var##_result) return var##_result.error(); \
  auto var = std::move(var##_result).value()

}  // namespace ostrel::plugin_util
