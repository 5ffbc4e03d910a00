// The opener plugin: addresses and files in the desktop's default programs.

#include "ostrel/plugins/opener.hpp"

#include <filesystem>
#include <system_error>

#include "../app_shared.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/url.hpp"

namespace ostrel {

using nlohmann::json;

namespace {

bool fail(const CommandCall& call, std::string_view message) {
  command_reply_error(call.reply, message);
  return true;
}

// Only the desktop's default program opens things; naming another program is refused.
bool refuses_program(const CommandCall& call) {
  auto with = command_arg_optional_string(command_arg(call, "with"));
  if (!with) return fail(call, with.error().message);
  if (*with) return fail(call, "opening with a chosen program is not supported");
  return false;
}

bool open_with_runtime(const CommandCall& call, const std::string& target) {
  Runtime* runtime = app_runtime(call.message.view.app());
  if (runtime == nullptr) return fail(call, "the event loop has ended");
  command_reply_result(call.reply, runtime->open_uri(target));
  return true;
}

bool open_url(CommandCall& call) {
  auto text = command_arg_string(command_arg(call, "url"));
  if (!text) return fail(call, text.error().message);
  if (refuses_program(call)) return true;
  auto url = url_parse(*text);
  if (!url) return fail(call, "`" + *text + "` is not a valid URL");
  // Addresses that a link may lead to; other schemes would start arbitrary handlers.
  const std::string& scheme = url->scheme;
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
    return fail(call, "opening `" + scheme + ":` addresses is not allowed");
  }
  return open_with_runtime(call, url->href());
}

Result<std::filesystem::path> existing_absolute_path(const std::string& text) {
  std::filesystem::path path(text);
  if (text.empty() || !path.is_absolute()) return make_error("`" + text + "` is not an absolute path");
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return make_error("`" + text + "` does not exist");
  return path;
}

bool open_path(CommandCall& call) {
  auto text = command_arg_string(command_arg(call, "path"));
  if (!text) return fail(call, text.error().message);
  if (refuses_program(call)) return true;
  auto path = existing_absolute_path(*text);
  if (!path) return fail(call, path.error().message);
  return open_with_runtime(call, path->string());
}

bool reveal_item_in_dir(CommandCall& call) {
  auto text = command_arg_string(command_arg(call, "path"));
  if (!text) return fail(call, text.error().message);
  auto path = existing_absolute_path(*text);
  if (!path) return fail(call, path.error().message);
  // The folder that holds the item (a folder itself is shown from its parent).
  std::filesystem::path folder = path->lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // "/a/b/" -> "/a/b"
  folder = folder.parent_path();
  if (folder.empty()) folder = "/";
  return open_with_runtime(call, folder.string());
}

bool handle(CommandCall& call) {
  const std::string& command = call.message.command;
  if (command == "open_url") return open_url(call);
  if (command == "open_path") return open_path(call);
  if (command == "reveal_item_in_dir") return reveal_item_in_dir(call);
  return false;
}

}  // namespace

PluginBuilder opener_plugin_builder(bool open_links) {
  auto builder = plugin_builder_new("opener");
  plugin_builder_set_command_handler(builder, handle);
  if (open_links) {
    plugin_builder_set_page_script(builder, std::string(detail::default_opener_init_script()));
  }
  return builder;
}

Plugin opener_plugin_new(bool open_links) {
  auto plugin = plugin_builder_build(opener_plugin_builder(open_links));
  if (!plugin) fatal_stop_with("valid plugin", plugin.error().message);
  return std::move(plugin).value();
}

}  // namespace ostrel
