/*
 * Builds a Plugin step by step: plugin_builder_new names it and gives it a command handler that
 * answers nothing, the setters fill in its command handler, page script, setup and event handler,
 * and plugin_builder_build checks the name before handing the plugin out. Each setter returns the
 * same builder, so calls can be chained on it.
 */
#include "ostrel/plugin.hpp"

#include <utility>

namespace ostrel {

PluginBuilder plugin_builder_new(std::string name) {
  PluginBuilder builder;
  builder.plugin.name = std::move(name);
  // The default handler returns false, so a plugin built without a handler of its own leaves every
  // call unanswered.
  builder.plugin.handler = [](CommandCall&) { return false; };
  return builder;
}

PluginBuilder& plugin_builder_set_command_handler(PluginBuilder& builder,
                                                  PluginCommandHandler handler) {
  // An empty handler is ignored, so the default that returns false stays in place instead of an
  // empty function being stored.
  if (handler) builder.plugin.handler = std::move(handler);
  return builder;
}

PluginBuilder& plugin_builder_set_page_script(PluginBuilder& builder, std::string script) {
  builder.plugin.page_script = std::move(script);
  return builder;
}

PluginBuilder& plugin_builder_set_setup(PluginBuilder& builder, PluginSetup setup) {
  builder.plugin.setup = std::move(setup);
  return builder;
}

PluginBuilder& plugin_builder_set_event_handler(PluginBuilder& builder,
                                                PluginEventHandler handler) {
  builder.plugin.on_event = std::move(handler);
  return builder;
}

Result<Plugin> plugin_builder_build(PluginBuilder builder) {
  const std::string& name = builder.plugin.name;
  if (name.empty()) return make_error("a plugin needs a name");
  // Names that the shell uses for its own plugins are refused, like an empty name.
  if (name == kCorePluginName || name == kChannelPluginName) {
    return make_error("plugin name `" + name + "` is reserved by the shell");
  }
  return std::move(builder.plugin);
}

}  // namespace ostrel
