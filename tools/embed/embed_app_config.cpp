// Reads the program's configuration (app.json) and writes a C++ source with the settings
// that the application context is built from: the window list, read through the shell's
// own window-definition reader, and the app, build, bundle and plugin settings.
//
//   embed-app-config --config app.json --output FILE.cpp --include HEADER --namespace NS
//
// HEADER declares the functions in namespace NS. The file is read strictly (no member
// named twice, bounded nesting), and a member that is unknown or does not read stops the
// build with a message naming it.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cpp_source.hpp"
#include "ostrel/json_read.hpp"
#include "ostrel/window_definition.hpp"

namespace {

using json = nlohmann::json;

std::string config_path;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed-app-config: %s: %s\n", config_path.c_str(), message.c_str());
  std::exit(1);
}

// Parses the text strictly: a member named twice, or nesting deeper than the reader's
// limit, stops the build.
json parse_strict(const std::string& text) {
  auto value = ostrel::json_read(text, {.unique_members = true});
  if (!value) fail(value.error().message);
  return std::move(value).value();
}

// The members that app.json may hold, object by object; every other member stops the
// build, so that a misspelt setting is not silently left at its default. The window
// definitions are checked by the window-definition reader, and the settings under
// "plugins" belong to each plugin.
struct KnownMembers {
  const char* path;  // of the object, "" for the top level
  std::initializer_list<const char*> names;
};

const KnownMembers kKnownMembers[] = {
    {"", {"productName", "version", "identifier", "package", "app", "build", "bundle", "plugins",
          "servers"}},
    {"package", {"name", "authors", "description"}},
    {"app", {"withGlobalPageApi", "windows", "security"}},
    {"app.security", {"csp", "devCsp", "freezePrototype"}},
    {"build", {"frontendDist"}},
    {"bundle", {"icon"}},
    {"servers", {"publicHost", "lanAddress", "operatorPort"}},
};

void check_known_members(const json& config) {
  for (const auto& known : kKnownMembers) {
    const json* object = &config;
    const std::string path = known.path;
    std::size_t start = 0;
    while (object && start < path.size()) {
      const std::size_t end = std::min(path.find('.', start), path.size());
      const std::string name = path.substr(start, end - start);
      object = object->contains(name) ? &object->at(name) : nullptr;
      start = end + 1;
    }
    if (!object) continue;
    if (!object->is_object()) fail("member " + path + ": expected an object");
    for (const auto& [name, value] : object->items()) {
      bool listed = false;
      for (const char* n : known.names) listed = listed || name == n;
      const std::string where = path.empty() ? name : path + "." + name;
      if (!listed) fail("unknown member " + where);
    }
  }
}

const json* member(const json& object, std::initializer_list<const char*> path) {
  const json* at = &object;
  for (const char* name : path) {
    if (!at->is_object() || !at->contains(name)) return nullptr;
    at = &at->at(name);
  }
  return at;
}

// --- C++ literals for the values of a window definition --------------------------------

std::string lit(bool b) { return b ? "true" : "false"; }

std::string lit(double d) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string lit(std::uint32_t n) { return std::to_string(n) + "u"; }

std::string lit(const std::string& s) {
  return "std::string(" + cpp_source::string_literal(s) + ")";
}

std::string lit(const ostrel::WindowUrl& url) {
  const char* kind = url.kind == ostrel::WindowUrl::Kind::App        ? "App"
                     : url.kind == ostrel::WindowUrl::Kind::External ? "External"
                                                                     : "CustomProtocol";
  return std::string("ostrel::WindowUrl{ostrel::WindowUrl::Kind::") + kind + ", " +
         cpp_source::string_literal(url.value) + "}";
}

std::string lit(ostrel::Theme t) {
  return t == ostrel::Theme::Dark ? "ostrel::Theme::Dark" : "ostrel::Theme::Light";
}

std::string lit(ostrel::TitleBarStyle s) {
  switch (s) {
    case ostrel::TitleBarStyle::Transparent:
      return "ostrel::TitleBarStyle::Transparent";
    case ostrel::TitleBarStyle::Overlay:
      return "ostrel::TitleBarStyle::Overlay";
    default:
      return "ostrel::TitleBarStyle::Visible";
  }
}

std::string lit(ostrel::ScrollBarStyle s) {
  return s == ostrel::ScrollBarStyle::FluentOverlay ? "ostrel::ScrollBarStyle::FluentOverlay"
                                                    : "ostrel::ScrollBarStyle::Default";
}

std::string lit(ostrel::BackgroundThrottling b) {
  switch (b) {
    case ostrel::BackgroundThrottling::Disabled:
      return "ostrel::BackgroundThrottling::Disabled";
    case ostrel::BackgroundThrottling::Suspend:
      return "ostrel::BackgroundThrottling::Suspend";
    default:
      return "ostrel::BackgroundThrottling::Throttle";
  }
}

std::string lit(const ostrel::PreventOverflow& p) {
  if (const bool* flag = std::get_if<bool>(&p))
    return "ostrel::PreventOverflow{" + lit(*flag) + "}";
  const auto& m = std::get<ostrel::PreventOverflowMargin>(p);
  return "ostrel::PreventOverflow{ostrel::PreventOverflowMargin{" + lit(m.width) + ", " +
         lit(m.height) + "}}";
}

std::string lit(const ostrel::LogicalPosition& p) {
  return "ostrel::LogicalPosition{" + lit(p.x) + ", " + lit(p.y) + "}";
}

std::string lit(const ostrel::Color& c) {
  return "ostrel::Color{" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " +
         std::to_string(c.b) + ", " + std::to_string(c.a) + "}";
}

std::string lit(const std::array<std::uint8_t, 16>& bytes) {
  std::string out = "std::array<std::uint8_t, 16>{";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? ", " : "") + std::to_string(bytes[i]);
  return out + "}";
}

template <class T>
std::string lit(const std::optional<T>& value);

std::string lit(const ostrel::WindowEffects& e) {
  return "ostrel::WindowEffects{nlohmann::json::parse(" +
         cpp_source::string_literal(e.effects.dump()) + "), " + lit(e.state) + ", " +
         lit(e.radius) + ", " + lit(e.color) + "}";
}

template <class T>
std::string lit(const std::optional<T>& value) {
  return value ? lit(*value) : "std::nullopt";
}

std::vector<std::pair<std::string, std::string>> assignments(const ostrel::WindowDefinition& d) {
  std::vector<std::pair<std::string, std::string>> out;
  window_definition_for_each_field(d, [&](const ostrel::WindowFieldKey& key, const auto& value) {
    out.emplace_back(std::string(key.member), lit(value));
  });
  return out;
}

// GCC 12.2 at -O3 reports -Wmaybe-uninitialized for members of a temporary WindowDefinition
// that are all initialized: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::string windows_source(const json& config, const std::string& ns) {
  const json* list = member(config, {"app", "windows"});
  if (!list) return "std::vector<ostrel::WindowDefinition> " + ns + "::windows() { return {}; }\n";
  if (!list->is_array()) fail("member app.windows: expected an array");

  const auto defaults = assignments(ostrel::WindowDefinition{});
  std::set<std::string> labels;
  std::string body;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string where = "member app.windows." + std::to_string(i);
    auto definition = ostrel::window_definition_from_json((*list)[i]);
    if (!definition) fail(where + ": " + definition.error().message);
    if (auto valid = ostrel::window_label_validate(definition->label); !valid) {
      fail(where + ": " + valid.error().message);
    }
    if (!labels.insert(definition->label).second) {
      fail(where + ": the label \"" + definition->label + "\" is already used");
    }
    body += "  {\n    ostrel::WindowDefinition w;\n";
    const auto values = assignments(*definition);
    for (std::size_t f = 0; f < values.size(); ++f) {
      if (values[f].second != defaults[f].second) {
        body += "    w." + values[f].first + " = " + values[f].second + ";\n";
      }
    }
    body += "    list.push_back(std::move(w));\n  }\n";
  }
  return "std::vector<ostrel::WindowDefinition> " + ns +
         "::windows() {\n  std::vector<ostrel::WindowDefinition> list;\n" + body +
         "  return list;\n}\n";
}
#pragma GCC diagnostic pop

// A policy: a text, or an object of directives whose values are texts or lists of texts.
// GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
// a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string policy_literal(const json* value, const std::string& where) {
  if (!value || value->is_null()) return "std::nullopt";
  if (value->is_string()) {
    return "ostrel::ContentSecurityPolicy{std::string(" +
           cpp_source::string_literal(value->get<std::string>()) + ")}";
  }
  if (!value->is_object()) fail("member " + where + ": expected a text, an object or null");
  std::string out = "ostrel::ContentSecurityPolicy{std::map<std::string, std::string>{";
  for (const auto& [directive, sources] : value->items()) {
    std::string joined;
    if (sources.is_string()) {
      joined = sources.get<std::string>();
    } else if (sources.is_array()) {
      for (const json& s : sources) {
        if (!s.is_string()) fail("member " + where + "." + directive + ": expected texts");
        joined += (joined.empty() ? "" : " ") + s.get<std::string>();
      }
    } else {
      fail("member " + where + "." + directive + ": expected a text or a list of texts");
    }
    out += "{" + cpp_source::string_literal(directive) + ", " +
           cpp_source::string_literal(joined) + "}, ";
  }
  return out + "}}";
}
#pragma GCC diagnostic pop

bool flag(const json& config, std::initializer_list<const char*> path, const std::string& where) {
  const json* value = member(config, path);
  if (!value) return false;
  if (!value->is_boolean()) fail("member " + where + ": expected true or false");
  return value->get<bool>();
}

std::string settings_source(const json& config, const std::string& ns) {
  std::string out;
  out += "bool " + ns + "::global_page_api() { return " +
         lit(flag(config, {"app", "withGlobalPageApi"}, "app.withGlobalPageApi")) + "; }\n\n";

  out += "ostrel::SecuritySettings " + ns + "::security() {\n  ostrel::SecuritySettings s;\n";
  out += "  s.csp = " +
         policy_literal(member(config, {"app", "security", "csp"}), "app.security.csp") + ";\n";
  out += "  s.dev_csp = " +
         policy_literal(member(config, {"app", "security", "devCsp"}), "app.security.devCsp") +
         ";\n";
  out += "  s.freeze_prototype = " +
         lit(flag(config, {"app", "security", "freezePrototype"}, "app.security.freezePrototype")) +
         ";\n  return s;\n}\n\n";

  const json* dist = member(config, {"build", "frontendDist"});
  if (dist && !dist->is_string()) fail("member build.frontendDist: expected a text");
  out += "std::optional<std::string_view> " + ns + "::frontend_dist() { return " +
         (dist ? cpp_source::string_literal(dist->get<std::string>())
               : std::string("std::nullopt")) +
         "; }\n\n";

  const json* icons = member(config, {"bundle", "icon"});
  std::string icon_list;
  if (icons) {
    if (!icons->is_array()) fail("member bundle.icon: expected a list of texts");
    for (const json& icon : *icons) {
      if (!icon.is_string()) fail("member bundle.icon: expected a list of texts");
      icon_list += (icon_list.empty() ? "" : ", ") +
                   cpp_source::string_literal(icon.get<std::string>());
    }
  }
  out += "std::vector<std::string_view> " + ns + "::bundle_icons() { return {" + icon_list +
         "}; }\n\n";

  const json* plugins = member(config, {"plugins"});
  if (plugins && !plugins->is_object()) fail("member plugins: expected an object");
  out += "std::map<std::string, nlohmann::json> " + ns + "::plugins() {\n  return {";
  if (plugins) {
    for (const auto& [name, settings] : plugins->items()) {
      out += "\n      {" + cpp_source::string_literal(name) + ", nlohmann::json::parse(" +
             cpp_source::string_literal(settings.dump()) + ")},";
    }
  }
  out += "};\n}\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, include, ns;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--config") {
      config_path = argv[i + 1];
    } else if (arg == "--output") {
      output = argv[i + 1];
    } else if (arg == "--include") {
      include = argv[i + 1];
    } else if (arg == "--namespace") {
      ns = argv[i + 1];
    } else {
      std::fprintf(stderr, "embed-app-config: unexpected argument %s\n", arg.c_str());
      return 1;
    }
  }
  if (config_path.empty() || output.empty() || include.empty() || ns.empty()) {
    std::fprintf(stderr,
                 "usage: embed-app-config --config FILE --output FILE --include HEADER "
                 "--namespace NS\n");
    return 1;
  }
  const auto bytes = cpp_source::read_file(config_path);
  if (!bytes) fail("cannot read the file");
  const json config = parse_strict(std::string(bytes->begin(), bytes->end()));
  if (!config.is_object()) fail("expected a JSON object");
  check_known_members(config);

  const std::string source =
      "// Generated by embed-app-config from app.json. Do not edit.\n\n#include " +
      cpp_source::string_literal(include) + "\n\n" + windows_source(config, ns) + "\n" +
      settings_source(config, ns);
  if (!cpp_source::write_if_changed(output, source)) {
    std::fprintf(stderr, "embed-app-config: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
