// plugin:resources — closes a resource of the calling window by id.

#include "core_plugins.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/resources.hpp"

namespace ostrel {

namespace {

bool handle(CommandCall& call) {
  if (call.message.command != "close") return false;
  auto rid = command_arg_u32(command_arg(call, "rid"));
  if (!rid) {
    command_reply_error(call.reply, rid.error().message);
    return true;
  }
  auto table = resource_table_for(call.message.view);
  if (!table || !table->close(*rid)) {
    command_reply_error(call.reply, "resource id " + std::to_string(*rid) + " is invalid");
    return true;
  }
  command_reply_null(call.reply);
  return true;
}

}  // namespace

Plugin resources_plugin_new() {
  auto builder = plugin_builder_new("resources");
  plugin_builder_set_command_handler(builder, handle);
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
