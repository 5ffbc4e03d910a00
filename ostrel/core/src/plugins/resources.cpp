// plugin:resources — closes a resource of the calling window by id.

#include "command_table.hpp"
#include "core_plugins.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/resources.hpp"

namespace ostrel {

using nlohmann::json;

namespace {

using plugin_util::Answer;
using plugin_util::CommandTable;

CommandTable make_table() {
  CommandTable t;
  t.add("close", [](CommandCall& call) -> Answer {
    // A window with no table and an unknown id give the same error. On success the entry is
    // removed from the table before the resource's close runs, and the answer is null.
    OSTREL_TRY_ARG(rid, command_arg_u32(command_arg(call, "rid")));
    auto table = resource_table_for(call.message.view);
    if (!table || !table->close(rid)) {
      return make_error("resource id " + std::to_string(rid) + " is invalid");
    }
    return json(nullptr);
  });
  return t;
}

}  // namespace

Plugin resources_plugin_new() {
  auto builder = plugin_builder_new("resources");
  plugin_builder_set_command_handler(builder, plugin_util::table_handler(make_table()));
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
