// The core path plugin: path operations and base directories for pages.

#include <mutex>

#include "command_table.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/plugins/path.hpp"
#include "ostrel/utf8.hpp"
#include "path_ops.hpp"

namespace ostrel {

namespace {

using plugin_util::Answer;
using plugin_util::CommandTable;
using nlohmann::json;

// Reads `key` as JSON and requires an array of strings. A non-array or any non-string element
// stops the read, and the error names the item that failed. An empty array gives an empty list.
Result<std::vector<std::string>> string_list_arg(CommandCall& call, std::string_view key) {
  auto item = command_arg(call, key);
  auto value = command_arg_json(item);
  if (!value) return value.error();
  if (!value->is_array()) return make_error(command_arg_invalid_type(item, *value, "a sequence of strings"));
  std::vector<std::string> out;
  for (const auto& part : *value) {
    if (!part.is_string()) return make_error(command_arg_invalid_type(item, part, "a string"));
    out.push_back(part.get<std::string>());
  }
  return out;
}

// Builds the path environment from the process the first time `get` is called, using the
// application's config identifier, and returns that same object afterwards. The mutex lets
// concurrent first calls build it only once.
class PathEnvironmentSource {
 public:
  explicit PathEnvironmentSource(std::optional<PathEnvironment> env) : env_(std::move(env)) {}
  const PathEnvironment& get(const ApplicationHandle& app) {
    std::lock_guard lock(mutex_);
    if (!env_) env_ = PathEnvironment::from_process(app_context(app).config.identifier);
    return *env_;
  }

 private:
  std::mutex mutex_;
  std::optional<PathEnvironment> env_;
};

Answer text_or(std::optional<std::string> value, std::string_view error) {
  // A missing value becomes an error carrying `error` as its text; a present one becomes a JSON
  // string.
  if (!value) return make_error(std::string(error));
  return json(std::move(*value));
}

CommandTable make_table(std::shared_ptr<PathEnvironmentSource> source) {
  CommandTable t;
  t.add("basename", [](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(path, command_arg_string(command_arg(call, "path")));
    OSTREL_TRY_ARG(ext, command_arg_optional_string(command_arg(call, "ext")));
    auto name = path_ops::file_name(path);
    if (!name) return make_error("Couldn't get the basename of the path");
    // The suffix is cut only when the name is strictly longer than it. So "a.txt" with ext ".txt"
    // gives "a", but ".txt" with ext ".txt" stays ".txt" rather than becoming empty.
    if (ext && !ext->empty() && name->size() > ext->size() && name->ends_with(*ext))
      name->resize(name->size() - ext->size());
    return json(std::move(*name));
  });
  t.add("dirname", [](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(path, command_arg_string(command_arg(call, "path")));
    return text_or(path_ops::parent(path), "Couldn't get the parent directory of the path");
  });
  t.add("extname", [](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(path, command_arg_string(command_arg(call, "path")));
    return text_or(path_ops::extension(path), "Couldn't get the extension of the file");
  });
  t.add("is_absolute", [](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(path, command_arg_string(command_arg(call, "path")));
    return json(path_ops::is_absolute(path));
  });
  t.add("join", [](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(paths, string_list_arg(call, "paths"));
    return json(path_ops::join(paths));
  });
  t.add("normalize", [](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(path, command_arg_string(command_arg(call, "path")));
    return json(path_ops::normalize(path));
  });
  t.add("resolve", [source](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(paths, string_list_arg(call, "paths"));
    const auto& env = source->get(call.message.view.app());
    // When the environment gives no way to read the working directory, relative parts resolve
    // against "/".
    std::string cwd = env.cwd ? env.cwd() : std::string("/");
    auto resolved = path_ops::resolve(paths, cwd);
    // The parts came from the page as JSON strings, but the working directory did not, so the
    // joined result is checked before it becomes a JSON string.
    if (!utf8_valid(resolved)) return make_error("the path is not valid UTF-8");
    return json(std::move(resolved));
  });
  t.add("resolve_directory", [source](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(directory, command_arg_i64(command_arg(call, "directory")));
    OSTREL_TRY_ARG(path, command_arg_optional_string(command_arg(call, "path")));
    auto base = resolve_base_directory(source->get(call.message.view.app()), directory);
    if (!base) return base.error();
    // A missing or empty path answers the base directory exactly as the environment gave it,
    // without passing it through join's normalization.
    if (!path || path->empty()) return json(*base);
    return json(path_ops::join({*base, *path}));
  });
  return t;
}

}  // namespace

Plugin path_plugin_new() {
  // One source is shared by the "resolve" and "resolve_directory" handlers, so the environment is
  // built at most once for this plugin.
  auto source = std::make_shared<PathEnvironmentSource>(std::nullopt);
  auto builder = plugin_builder_new("path");
  plugin_builder_set_command_handler(builder, plugin_util::table_handler(make_table(source)));
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
