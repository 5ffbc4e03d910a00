// The opener plugin: addresses and files in the desktop's default programs.

#include "ostrel/plugins/opener.hpp"

#include <filesystem>
#include <system_error>

#include "command_table.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/page_scripts.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/url.hpp"

namespace ostrel {

using nlohmann::json;

namespace {

using plugin_util::Answer;
using plugin_util::CommandTable;

// Only the desktop's default program opens things; naming another program is refused.
Result<void> refuse_program(const CommandCall& call) {
  // An absent or null "with" passes, and any named program is refused. A mistyped argument returns
  // its own argument error.
  auto with = command_arg_optional_string(command_arg(call, "with"));
  if (!with) return with.error();
  if (*with) return make_error("opening with a chosen program is not supported");
  return {};
}

// Shared last step of all three commands. It takes the runtime of the calling view's application
// and asks it to open the target, answering JSON null on success.
Answer open_with_runtime(const CommandCall& call, const std::string& target) {
  Runtime* runtime = app_runtime(call.message.view.app());
  if (runtime == nullptr) return make_error("the event loop has ended");
  if (auto opened = runtime->open_uri(target); !opened) return opened.error();
  return json(nullptr);
}

// Reads "url", refuses a chosen program, parses the text and allows only four schemes. The parsed
// href is what gets opened, not the raw text.
Answer open_url(CommandCall& call) {
  OSTREL_TRY_ARG(text, command_arg_string(command_arg(call, "url")));
  if (auto allowed = refuse_program(call); !allowed) return allowed.error();
  auto url = url_parse(text);
  if (!url) return make_error("`" + text + "` is not a valid URL");
  // Addresses that a link may lead to; other schemes would start arbitrary handlers.
  const std::string& scheme = url->scheme;
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
    return make_error("opening `" + scheme + ":` addresses is not allowed");
  }
  return open_with_runtime(call, url->href());
}

// Requires a non-empty absolute path that exists. An error inside exists(), for example under an
// unreadable folder, counts as "does not exist".
Result<std::filesystem::path> existing_absolute_path(const std::string& text) {
  std::filesystem::path path(text);
  if (text.empty() || !path.is_absolute()) return make_error("`" + text + "` is not an absolute path");
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return make_error("`" + text + "` does not exist");
  return path;
}

Answer open_path(CommandCall& call) {
  OSTREL_TRY_ARG(text, command_arg_string(command_arg(call, "path")));
  if (auto allowed = refuse_program(call); !allowed) return allowed.error();
  OSTREL_TRY_ARG(path, existing_absolute_path(text));
  return open_with_runtime(call, path.string());
}

// Opens the folder that contains the item. Worked through: "/home/u/docs/" stays "/home/u/docs/"
// after lexically_normal, has no filename, becomes "/home/u/docs", and then its parent "/home/u".
// A file "/home/u/a.txt" also gives "/home/u". "/" stays "/".
Answer reveal_item_in_dir(CommandCall& call) {
  OSTREL_TRY_ARG(text, command_arg_string(command_arg(call, "path")));
  OSTREL_TRY_ARG(path, existing_absolute_path(text));
  // The folder that holds the item (a folder itself is shown from its parent).
  std::filesystem::path folder = path.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // "/a/b/" -> "/a/b"
  folder = folder.parent_path();
  // Guards against an empty parent so that "/" is opened rather than an empty target.
  if (folder.empty()) folder = "/";
  return open_with_runtime(call, folder.string());
}

CommandTable make_table() {
  CommandTable t;
  t.add("open_url", open_url);
  t.add("open_path", open_path);
  t.add("reveal_item_in_dir", reveal_item_in_dir);
  return t;
}

}  // namespace

PluginBuilder opener_plugin_builder(bool open_links) {
  auto builder = plugin_builder_new("opener");
  plugin_builder_set_command_handler(builder, plugin_util::table_handler(make_table()));
  // The link-opening page script is installed only when open_links is set. The commands are
  // registered either way.
  if (open_links) {
    plugin_builder_set_page_script(builder, std::string(opener_init_script()));
  }
  return builder;
}

Plugin opener_plugin_new(bool open_links) {
  auto plugin = plugin_builder_build(opener_plugin_builder(open_links));
  if (!plugin) fatal_stop_with("valid plugin", plugin.error().message);
  return std::move(plugin).value();
}

}  // namespace ostrel
