// Turns the permission data of desktop/config/permissions/ into the program's constant
// tables: the manifests, and the allowed and denied command maps with their grants.
//
//   permissions_gen --root DIR --app app.json --grants grants.json
//                   --header OUT.hpp --source OUT.cpp MANIFEST.json...
//
// A manifest file:
//   "manifest"     its key: "core", "core:<area>", a plugin's name, or "__app-acl__"
//   "commands"     command names; each gives "allow-<name>" and "deny-<name>" (underscores
//                  written as hyphens) that allow, or deny, just that command
//   "permissions"  further definitions: "identifier", "allow", "deny", "allowScope",
//                  "denyScope" (the scopes being lists of JSON values)
//   "default"      the default set's members (absent: no default set): identifiers of this
//                  manifest, or "<manifest key>:<identifier>" ("core:app:default")
//
// The grants file lists grants, each with the window labels and page-view labels it
// applies to, its callers (the shell's own content and/or remote origin patterns) and the
// permissions it gives them. Every caller's origins are added, in order, to each command
// that each of the permissions allows, one time for every time the permission is reached.
// "${a.b.0.c}" in a text is the value of that member of app.json.
//
// Every file is read strictly: a member named twice in one object, or nesting deeper than
// the JSON reader's limit, is a data error. A data error stops the run with a line naming
// the file and the entry, and no output.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cpp_source.hpp"
#include "ostrel/acl.hpp"
#include "ostrel/json_read.hpp"

namespace {

using nlohmann::json;

constexpr std::string_view kAppManifest = "__app-acl__";

struct DataError {
  std::string message;
};

[[noreturn]] void fail(const std::string& file, const std::string& entry, const std::string& what) {
  throw DataError{file + ": " + (entry.empty() ? "" : entry + ": ") + what};
}

std::string display_name(const std::filesystem::path& root, const std::filesystem::path& file) {
  std::error_code ec;
  auto relative = std::filesystem::relative(file, root, ec);
  if (ec || relative.empty() || relative.native().starts_with("..")) return file.string();
  return relative.generic_string();
}

json read_json(const std::filesystem::path& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(name, "", "cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  auto value = ostrel::json_read(text.str(), {.unique_members = true});
  if (!value) fail(name, "", "is not valid JSON: " + value.error().message);
  return std::move(value).value();
}

void only_members(const json& object, const std::string& file, const std::string& entry,
                  std::initializer_list<const char*> allowed) {
  if (!object.is_object()) fail(file, entry, "must be an object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* a : allowed) known = known || key == a;
    if (!known) fail(file, entry, "unknown member \"" + key + "\"");
  }
}

std::vector<std::string> string_list(const json& object, const char* member, const std::string& file,
                                     const std::string& entry) {
  std::vector<std::string> out;
  if (!object.contains(member)) return out;
  const json& list = object.at(member);
  const std::string where = entry.empty() ? member : entry + "." + member;
  if (!list.is_array()) fail(file, where, "must be a list of texts");
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string()) fail(file, where + "[" + std::to_string(i) + "]", "must be a text");
    out.push_back(list[i].get<std::string>());
  }
  return out;
}

// --- manifests -----------------------------------------------------------------------------

struct Definition {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::optional<json> allowed_scope;
  std::optional<json> denied_scope;
};

struct Manifest {
  std::string key;
  std::string file;
  std::optional<std::vector<std::string>> default_members;
  std::map<std::string, Definition> definitions;  // byte order of the identifier
};

bool is_command_name(const std::string& s) {
  static const std::regex re("[a-z][a-z0-9]*(_[a-z0-9]+)*");
  return std::regex_match(s, re);
}
bool is_identifier(const std::string& s) {
  static const std::regex re("(allow|deny)-[a-z0-9]+(-[a-z0-9]+)*");
  return std::regex_match(s, re);
}
bool is_manifest_key(const std::string& s) {
  static const std::regex re("(core(:[a-z][a-z0-9_-]*)?|[a-z][a-z0-9_-]*|__app-acl__)");
  return std::regex_match(s, re);
}

// How pages name a command of the manifest: "plugin:<area>|<command>", or the bare command
// for the program's own manifest.
std::string command_key(const Manifest& manifest, const std::string& command) {
  if (manifest.key == kAppManifest) return command;
  const std::string area = manifest.key.starts_with("core:") ? manifest.key.substr(5) : manifest.key;
  return "plugin:" + area + "|" + command;
}

Manifest read_manifest(const json& data, const std::string& file) {
  only_members(data, file, "", {"manifest", "description", "commands", "permissions", "default"});
  Manifest manifest;
  manifest.file = file;
  if (!data.contains("manifest") || !data["manifest"].is_string()) fail(file, "manifest", "must be a text");
  manifest.key = data["manifest"].get<std::string>();
  if (!is_manifest_key(manifest.key)) fail(file, "manifest", "`" + manifest.key + "` is not a manifest key");
  if (data.contains("description") && !data["description"].is_string()) fail(file, "description", "must be a text");

  auto insert = [&](Definition definition, const std::string& entry) {
    const std::string id = definition.identifier;
    if (!manifest.definitions.emplace(id, std::move(definition)).second) {
      fail(file, entry, "the permission `" + id + "` is defined twice");
    }
  };
  const auto commands = string_list(data, "commands", file, "");
  if ((manifest.key == "core") && !commands.empty()) {
    fail(file, "commands", "the core manifest only groups the areas' default sets");
  }
  std::set<std::string> seen_commands;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string& command = commands[i];
    const std::string entry = "commands[" + std::to_string(i) + "] `" + command + "`";
    if (!is_command_name(command)) fail(file, entry, "is not a command name (lower-case words joined by underscores)");
    if (!seen_commands.insert(command).second) fail(file, entry, "is listed twice");
    std::string hyphenated = command;
    for (char& c : hyphenated) c = c == '_' ? '-' : c;
    insert(Definition{"allow-" + hyphenated, {command}, {}, std::nullopt, std::nullopt}, entry);
    insert(Definition{"deny-" + hyphenated, {}, {command}, std::nullopt, std::nullopt}, entry);
  }

  if (data.contains("permissions")) {
    const json& list = data["permissions"];
    if (!list.is_array()) fail(file, "permissions", "must be a list");
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string entry = "permissions[" + std::to_string(i) + "]";
      const json& p = list[i];
      only_members(p, file, entry, {"identifier", "description", "allow", "deny", "allowScope", "denyScope"});
      if (!p.contains("identifier") || !p["identifier"].is_string()) fail(file, entry + ".identifier", "must be a text");
      Definition definition;
      definition.identifier = p["identifier"].get<std::string>();
      entry += " `" + definition.identifier + "`";
      if (!is_identifier(definition.identifier)) {
        fail(file, entry, "is not a permission identifier (\"allow-\" or \"deny-\" and lower-case words joined by hyphens)");
      }
      definition.allowed = string_list(p, "allow", file, entry);
      definition.denied = string_list(p, "deny", file, entry);
      for (const auto* list_of : {&definition.allowed, &definition.denied}) {
        for (const auto& command : *list_of) {
          if (!is_command_name(command)) fail(file, entry, "`" + command + "` is not a command name");
        }
      }
      for (const char* scope : {"allowScope", "denyScope"}) {
        if (!p.contains(scope)) continue;
        if (!p[scope].is_array()) fail(file, entry + "." + scope, "must be a list of JSON values");
        (std::string(scope) == "allowScope" ? definition.allowed_scope : definition.denied_scope) = p[scope];
      }
      insert(std::move(definition), entry);
    }
  }

  if (data.contains("default")) manifest.default_members = string_list(data, "default", file, "");
  if (manifest.key == kAppManifest && manifest.default_members) {
    fail(file, "default", "the program's own manifest has no default set");
  }
  return manifest;
}

// --- resolving permission references ---------------------------------------------------------

using Manifests = std::map<std::string, Manifest>;

struct Reference {
  std::string manifest;
  std::string identifier;
};

// "core:window:allow-show" -> ("core:window", "allow-show"); a bare identifier belongs to
// `context`.
std::optional<Reference> split_reference(const std::string& text, const std::string& context) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    if (context.empty()) return std::nullopt;
    return Reference{context, text};
  }
  return Reference{text.substr(0, colon), text.substr(colon + 1)};
}

void expand(const Manifests& manifests, const std::string& text, const std::string& context,
            const std::string& file, const std::string& entry, std::vector<std::string>& stack,
            std::vector<std::pair<const Manifest*, const Definition*>>& out) {
  const auto ref = split_reference(text, context);
  if (!ref) fail(file, entry, "names no manifest (write \"<manifest>:<permission>\")");
  const auto found = manifests.find(ref->manifest);
  if (found == manifests.end()) fail(file, entry, "there is no manifest `" + ref->manifest + "`");
  const Manifest& manifest = found->second;
  if (ref->identifier == "default") {
    if (!manifest.default_members) fail(file, entry, "`" + manifest.key + "` has no default set");
    const std::string self = manifest.key + ":default";
    for (const auto& s : stack) {
      if (s == self) fail(file, entry, "the default sets name each other in a circle");
    }
    stack.push_back(self);
    const auto& members = *manifest.default_members;
    for (std::size_t i = 0; i < members.size(); ++i) {
      expand(manifests, members[i], manifest.key, manifest.file,
             "default[" + std::to_string(i) + "] `" + members[i] + "`", stack, out);
    }
    stack.pop_back();
    return;
  }
  const auto definition = manifest.definitions.find(ref->identifier);
  if (definition == manifest.definitions.end()) {
    fail(file, entry, "`" + manifest.key + "` has no permission `" + ref->identifier + "`");
  }
  out.emplace_back(&manifest, &definition->second);
}

// --- grants ----------------------------------------------------------------------------------

struct GrantRecord {
  bool local = false;
  std::string pattern;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;

  bool operator==(const GrantRecord&) const = default;
};

using GrantTable = std::map<std::string, std::vector<GrantRecord>>;

// Replaces every "${a.b.0.c}" with that member of app.json.
std::string expand_placeholders(const std::string& text, const json& app, const std::string& app_name,
                                const std::string& file, const std::string& entry) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto start = text.find("${", pos);
    if (start == std::string::npos) break;
    const auto end = text.find('}', start);
    if (end == std::string::npos) fail(file, entry, "`" + text + "`: an unclosed \"${\"");
    out += text.substr(pos, start - pos);
    const std::string path = text.substr(start + 2, end - start - 2);
    const json* node = &app;
    std::stringstream parts(path);
    std::string part;
    while (node && std::getline(parts, part, '.')) {
      if (node->is_object() && node->contains(part)) {
        node = &(*node)[part];
      } else if (node->is_array() && !part.empty() && part.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoul(part) < node->size()) {
        node = &(*node)[std::stoul(part)];
      } else {
        node = nullptr;
      }
    }
    if (!node || path.empty()) fail(file, entry, "`" + text + "`: " + app_name + " has no member " + path);
    if (node->is_string()) {
      out += node->get<std::string>();
    } else if (node->is_number_integer()) {
      out += std::to_string(node->get<long long>());
    } else {
      fail(file, entry, "`" + text + "`: " + app_name + " member " + path + " is neither a text nor a whole number");
    }
    pos = end + 1;
  }
  out += text.substr(pos);
  return out;
}

void read_grants(const json& data, const std::string& file, const json& app, const std::string& app_name,
                 const Manifests& manifests, GrantTable& allowed, GrantTable& denied) {
  only_members(data, file, "", {"description", "grants"});
  if (!data.contains("grants") || !data["grants"].is_array()) fail(file, "grants", "must be a list");
  const json& grants = data["grants"];
  for (std::size_t g = 0; g < grants.size(); ++g) {
    const json& grant = grants[g];
    std::string entry = "grants[" + std::to_string(g) + "]";
    only_members(grant, file, entry, {"identifier", "description", "windows", "webviews", "callers", "permissions"});
    if (grant.contains("identifier")) {
      if (!grant["identifier"].is_string()) fail(file, entry + ".identifier", "must be a text");
      entry += " `" + grant["identifier"].get<std::string>() + "`";
    }

    auto labels = [&](const char* member) {
      auto list = string_list(grant, member, file, entry);
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = entry + "." + member + "[" + std::to_string(i) + "]";
        list[i] = expand_placeholders(list[i], app, app_name, file, where);
        auto compiled = ostrel::label_pattern_compile(list[i]);
        if (!compiled) fail(file, where, compiled.error().message);
      }
      return list;
    };
    const auto windows = labels("windows");
    const auto webviews = labels("webviews");
    if (windows.empty() && webviews.empty()) fail(file, entry, "applies to no window and no page view");

    // Every caller's origins, in order.
    if (!grant.contains("callers") || !grant["callers"].is_array() || grant["callers"].empty()) {
      fail(file, entry + ".callers", "must be a list of at least one caller");
    }
    std::vector<std::vector<GrantRecord>> callers;
    for (std::size_t c = 0; c < grant["callers"].size(); ++c) {
      const json& caller = grant["callers"][c];
      const std::string where = entry + ".callers[" + std::to_string(c) + "]";
      only_members(caller, file, where, {"identifier", "local", "remote"});
      if (caller.contains("local") && !caller["local"].is_boolean()) fail(file, where + ".local", "must be true or false");
      std::vector<GrantRecord> origins;
      if (caller.value("local", false)) origins.push_back({true, "", windows, webviews});
      const auto remote = string_list(caller, "remote", file, where);
      for (std::size_t r = 0; r < remote.size(); ++r) {
        const std::string at = where + ".remote[" + std::to_string(r) + "]";
        const std::string pattern = expand_placeholders(remote[r], app, app_name, file, at);
        auto compiled = ostrel::origin_pattern_compile(pattern);
        if (!compiled) fail(file, at, compiled.error().message);
        origins.push_back({false, pattern, windows, webviews});
      }
      if (origins.empty()) fail(file, where, "is neither local nor has remote origins");
      callers.push_back(std::move(origins));
    }

    std::vector<std::pair<const Manifest*, const Definition*>> definitions;
    const auto permissions = string_list(grant, "permissions", file, entry);
    for (std::size_t p = 0; p < permissions.size(); ++p) {
      std::vector<std::string> stack;
      const std::string where = entry + ".permissions[" + std::to_string(p) + "] `" + permissions[p] + "`";
      const auto before = definitions.size();
      expand(manifests, permissions[p], "", file, where, stack, definitions);
      for (auto i = before; i < definitions.size(); ++i) {
        const auto& [manifest, definition] = definitions[i];
        if (definition->allowed_scope || definition->denied_scope) {
          fail(file, where, "`" + manifest->key + ":" + definition->identifier +
                                "` carries scope values, which these grants cannot pass on");
        }
      }
    }
    for (const auto& origins : callers) {
      for (const auto& [manifest, definition] : definitions) {
        for (const auto& command : definition->allowed) {
          auto& list = allowed[command_key(*manifest, command)];
          list.insert(list.end(), origins.begin(), origins.end());
        }
        for (const auto& command : definition->denied) {
          auto& list = denied[command_key(*manifest, command)];
          list.insert(list.end(), origins.begin(), origins.end());
        }
      }
    }
  }
}

// --- output ----------------------------------------------------------------------------------

using cpp_source::string_literal;

class Writer {
 public:
  std::ostringstream body;

  // A named constant array of texts; "{}" when empty.
  std::string texts(const std::vector<std::string>& values) {
    if (values.empty()) return "{}";
    auto [it, added] = text_arrays_.emplace(values, "");
    if (added) {
      it->second = "t" + std::to_string(text_arrays_.size() - 1);
      body << "constexpr std::string_view " << it->second << "[] = {";
      for (std::size_t i = 0; i < values.size(); ++i) body << (i ? ", " : "") << string_literal(values[i]);
      body << "};\n";
    }
    return it->second;
  }

  std::string grants(const std::vector<GrantRecord>& list) {
    for (const auto& [known, name] : grant_arrays_) {
      if (known == list) return name;
    }
    std::vector<std::string> rows;
    for (const auto& g : list) {
      // GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
      // a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      rows.push_back("{" + std::string(g.local ? "true" : "false") + ", " + string_literal(g.pattern) + ", " +
                     texts(g.windows) + ", " + texts(g.webviews) + "}");
#pragma GCC diagnostic pop
    }
    const std::string name = "g" + std::to_string(grant_arrays_.size());
    body << "constexpr Grant " << name << "[] = {\n";
    for (const auto& row : rows) body << "    " << row << ",\n";
    body << "};\n";
    grant_arrays_.emplace_back(list, name);
    return name;
  }

 private:
  std::map<std::vector<std::string>, std::string> text_arrays_;
  std::vector<std::pair<std::vector<GrantRecord>, std::string>> grant_arrays_;
};

std::string optional_json(const std::optional<json>& value) {
  return value ? string_literal(value->dump()) : "std::nullopt";
}

void write_output(const std::filesystem::path& path, const std::string& content) {
  if (!cpp_source::write_if_changed(path, content)) throw DataError{path.string() + ": cannot be written"};
}

const char* const kHeader = R"(#pragma once
// Generated by tools/permissions from desktop/config/permissions/. Do not edit.

#include <optional>
#include <span>
#include <string_view>

namespace pelmora::permission_data {

struct Definition {
  std::string_view identifier;
  std::span<const std::string_view> allowed_commands;
  std::span<const std::string_view> denied_commands;
  std::optional<std::string_view> allowed_scope;  // a JSON list, as text
  std::optional<std::string_view> denied_scope;
};

struct Manifest {
  std::string_view key;
  bool has_default_set;
  std::span<const std::string_view> default_members;
  std::span<const Definition> definitions;  // in byte order of the identifier
};

struct Grant {
  bool local;                // the shell's own content; otherwise a remote origin
  std::string_view pattern;  // the remote origin's URL pattern
  std::span<const std::string_view> windows;   // window-label patterns
  std::span<const std::string_view> webviews;  // page-view-label patterns
};

struct Entry {
  std::string_view command;
  std::span<const Grant> grants;  // in order, repeats included
};

extern const std::span<const Manifest> kManifests;  // in byte order of the key
extern const std::span<const Entry> kAllowed;       // in byte order of the command
extern const std::span<const Entry> kDenied;
extern const bool kHasOwnManifest;

}  // namespace pelmora::permission_data
)";

// GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
// a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string generate_source(const Manifests& manifests, const GrantTable& allowed, const GrantTable& denied,
                            const std::string& header_include) {
  Writer w;
  std::ostringstream tables;
  // Manifests.
  std::vector<std::string> manifest_rows;
  std::size_t index = 0;
  for (const auto& [key, manifest] : manifests) {
    std::vector<std::string> rows;
    for (const auto& [id, d] : manifest.definitions) {
      rows.push_back("{" + string_literal(id) + ", " + w.texts(d.allowed) + ", " + w.texts(d.denied) + ", " +
                     optional_json(d.allowed_scope) + ", " + optional_json(d.denied_scope) + "}");
    }
    std::string definitions = "{}";
    if (!rows.empty()) {
      definitions = "d" + std::to_string(index);
      tables << "constexpr Definition " << definitions << "[] = {\n";
      for (const auto& row : rows) tables << "    " << row << ",\n";
      tables << "};\n";
    }
    const std::string members = manifest.default_members ? w.texts(*manifest.default_members) : "{}";
    manifest_rows.push_back("{" + string_literal(key) + ", " + (manifest.default_members ? "true" : "false") +
                            ", " + members + ", " + definitions + "}");
    ++index;
  }
  auto entries = [&](const GrantTable& table, const std::string& name) {
    if (table.empty()) return std::string("{}");
    std::vector<std::string> rows;
    for (const auto& [command, list] : table) {
      rows.push_back("{" + string_literal(command) + ", " + w.grants(list) + "}");
    }
    tables << "constexpr Entry " << name << "[] = {\n";
    for (const auto& row : rows) tables << "    " << row << ",\n";
    tables << "};\n";
    return name;
  };
  const std::string allowed_name = entries(allowed, "allowed");
  const std::string denied_name = entries(denied, "denied");

  std::ostringstream out;
  out << "// Generated by tools/permissions from desktop/config/permissions/. Do not edit.\n\n"
      << "#include \"" << header_include << "\"\n\n"
      << "namespace pelmora::permission_data {\nnamespace {\n\n"
      << w.body.str() << tables.str() << "constexpr Manifest manifests[] = {\n";
  for (const auto& row : manifest_rows) out << "    " << row << ",\n";
  out << "};\n\n}  // namespace\n\n"
      << "const std::span<const Manifest> kManifests{manifests};\n"
      << "const std::span<const Entry> kAllowed" << (allowed.empty() ? "{}" : "{" + allowed_name + "}") << ";\n"
      << "const std::span<const Entry> kDenied" << (denied.empty() ? "{}" : "{" + denied_name + "}") << ";\n"
      << "const bool kHasOwnManifest = " << (manifests.contains(std::string(kAppManifest)) ? "true" : "false")
      << ";\n\n}  // namespace pelmora::permission_data\n";
  return out.str();
}
#pragma GCC diagnostic pop

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root = std::filesystem::current_path(), app_path, grants_path, header_path, source_path;
  std::vector<std::filesystem::path> manifest_paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::filesystem::path {
      if (i + 1 >= argc) {
        std::cerr << "permissions_gen: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--root") root = value();
    else if (arg == "--app") app_path = value();
    else if (arg == "--grants") grants_path = value();
    else if (arg == "--header") header_path = value();
    else if (arg == "--source") source_path = value();
    else manifest_paths.emplace_back(arg);
  }
  if (app_path.empty() || grants_path.empty() || header_path.empty() || source_path.empty()) {
    std::cerr << "usage: permissions_gen --root DIR --app app.json --grants grants.json "
                 "--header OUT.hpp --source OUT.cpp MANIFEST.json...\n";
    return 2;
  }
  try {
    Manifests manifests;
    for (const auto& path : manifest_paths) {
      const std::string name = display_name(root, path);
      Manifest manifest = read_manifest(read_json(path, name), name);
      const std::string key = manifest.key;
      if (const auto other = manifests.find(key); other != manifests.end()) {
        fail(name, "manifest", "`" + key + "` is also the key of " + other->second.file);
      }
      manifests.emplace(key, std::move(manifest));
    }
    // Every default set must resolve, whether a grant names it or not.
    for (const auto& [key, manifest] : manifests) {
      if (!manifest.default_members) continue;
      std::vector<std::string> stack;
      std::vector<std::pair<const Manifest*, const Definition*>> ignored;
      expand(manifests, key + ":default", key, manifest.file, "default", stack, ignored);
    }
    const std::string app_name = display_name(root, app_path);
    const json app = read_json(app_path, app_name);
    GrantTable allowed, denied;
    read_grants(read_json(grants_path, display_name(root, grants_path)), display_name(root, grants_path), app,
                app_name, manifests, allowed, denied);

    write_output(header_path, kHeader);
    write_output(source_path, generate_source(manifests, allowed, denied,
                                              "pelmora/" + header_path.filename().string()));
  } catch (const DataError& e) {
    std::cerr << e.message << "\n";
    std::remove(source_path.c_str());
    return 1;
  }
  return 0;
}
