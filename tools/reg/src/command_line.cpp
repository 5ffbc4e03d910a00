// The command line of reg.exe, which reads and writes the current user's registry tree
// (HKEY_CURRENT_USER):
//
//   reg.exe add KEY [/v NAME [/t REG_SZ|REG_DWORD] [/d DATA]] [/f]
//   reg.exe query KEY [/v NAME]
//   reg.exe delete KEY /f
//
// Exit code 0 on success, 1 on any error (the error on standard error). Operation and
// option names, the root and key and value names are matched without regard to case.
// The tool never asks: where Windows' own tool would ask for a confirmation (add of a value
// that exists, delete), this one requires /f and refuses without it.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "hive.hpp"
#include "store.hpp"

namespace {

using reg::Key;
using reg::Value;
using reg::ValueType;

constexpr std::string_view kRootName = "HKEY_CURRENT_USER";
constexpr std::string_view kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";
constexpr std::string_view kSuccess = "The operation completed successfully.";

constexpr std::string_view kUsage =
    "reg.exe: the current user's registry (HKCU only).\n"
    "\n"
    "  reg.exe add KEY [/v NAME [/t REG_SZ|REG_DWORD] [/d DATA]] [/f]\n"
    "      Creates KEY when it is missing and writes the value NAME (REG_SZ when /t is not\n"
    "      given; REG_DWORD data is a number, decimal or 0x hexadecimal). A value that\n"
    "      exists is overwritten only with /f.\n"
    "  reg.exe query KEY [/v NAME]\n"
    "      Shows KEY with its values and subkeys, or the one value NAME.\n"
    "  reg.exe delete KEY /f\n"
    "      Removes KEY with all of its subkeys.\n"
    "\n"
    "KEY is HKCU\\Path\\To\\Key (or HKEY_CURRENT_USER\\...).\n";

// A failure: its message goes to standard error and the tool ends with exit code 1.
struct Failure {
  std::string message;
};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Failure invalid_syntax(std::string_view operation) {
  return {"ERROR: Invalid syntax.\nType \"REG " + upper(operation) + " /?\" for usage."};
}

Failure invalid_key_name(std::string_view operation) {
  return {"ERROR: Invalid key name.\nType \"REG " + upper(operation) + " /?\" for usage."};
}

struct KeyPath {
  std::vector<std::string> names;  // below the root

  // Builds the path as shown to the user by walking the tree beside the names, using each stored
  // key's own spelling where it exists and the typed name once a key is missing. For example,
  // typed hkcu\software\new with a stored Software key gives HKEY_CURRENT_USER\Software\new.
  std::string display(const Key& root) const {
    std::string text(kRootName);
    const Key* key = &root;
    for (const std::string& name : names) {
      const Key* next = key != nullptr ? key->find_subkey(name) : nullptr;
      text += "\\";
      text += next != nullptr ? next->name : name;
      key = next;
    }
    return text;
  }
};

KeyPath parse_key(std::string_view operation, std::string_view text) {
  if (!reg::valid_utf8(text)) throw invalid_key_name(operation);
  if (text.substr(0, 2) == "\\\\") {
    throw Failure{"ERROR: Remote registries are not available: this tool has only the "
                  "current user's registry (HKCU)."};
  }
  // With no backslash, slash is npos and substr takes the whole text as the root, so plain HKCU
  // yields an empty path that stands for the root itself.
  const size_t slash = text.find('\\');
  const std::string root = upper(text.substr(0, slash));
  if (root != "HKCU" && root != kRootName) {
    // These roots get a specific message naming the root as typed; any other unknown root is
    // reported as an invalid key name.
    static constexpr std::string_view kOtherRoots[] = {
        "HKLM", "HKEY_LOCAL_MACHINE", "HKCR", "HKEY_CLASSES_ROOT", "HKU",
        "HKEY_USERS", "HKCC", "HKEY_CURRENT_CONFIG"};
    for (std::string_view other : kOtherRoots) {
      if (root == other) {
        throw Failure{"ERROR: The root key " + std::string(text.substr(0, slash)) +
                      " is not available: this tool has only the current user's registry "
                      "(HKCU, HKEY_CURRENT_USER)."};
      }
    }
    throw invalid_key_name(operation);
  }
  KeyPath path;
  if (slash == std::string_view::npos) return path;
  std::string_view rest = text.substr(slash + 1);
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (rest.empty()) return path;
  while (true) {
    const size_t next = rest.find('\\');
    const std::string_view name = rest.substr(0, next);
    // An empty name comes from a doubled backslash inside the path; names over the length limit
    // are refused here rather than reaching the store.
    if (name.empty() || name.size() > reg::kMaxKeyNameLength) throw invalid_key_name(operation);
    path.names.emplace_back(name);
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  // Depth is checked only after the whole path is split, against the number of names below the
  // root.
  if (path.names.size() > reg::kMaxKeyDepth) throw invalid_key_name(operation);
  return path;
}

struct Options {
  std::optional<std::string> value;  // /v
  std::optional<std::string> type;   // /t
  std::optional<std::string> data;   // /d
  bool force = false;                // /f
};

// The options after KEY; `allowed` lists the ones this operation knows, such as "VTDF".
Options parse_options(std::string_view operation, const std::vector<std::string>& args,
                      std::string_view allowed) {
  // Each argument must be exactly one of the four options and be listed in allowed; known is
  // tested first, so option[1] is read only from a two-character option.
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string option = upper(args[i]);
    const bool known = option == "/V" || option == "/T" || option == "/D" || option == "/F";
    if (!known || allowed.find(option[1]) == std::string_view::npos) {
      throw invalid_syntax(operation);
    }
    if (option[1] == 'F') {
      // A repeated /f is a syntax error, just as a repeated /v, /t or /d is below.
      if (options.force) throw invalid_syntax(operation);
      options.force = true;
      continue;
    }
    std::optional<std::string>& slot =
        option[1] == 'V' ? options.value : option[1] == 'T' ? options.type : options.data;
    // /v, /t and /d take the next argument verbatim, even if it starts with a slash; a trailing
    // option with nothing after it is a syntax error.
    if (slot.has_value() || i + 1 >= args.size()) throw invalid_syntax(operation);
    slot = args[++i];
  }
  return options;
}

// Accepts unsigned decimal or 0x hexadecimal with no sign or spaces: 0x1F gives 31, while 0x alone
// is read as decimal and fails at the x.
std::optional<std::uint32_t> parse_dword(std::string_view text) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    number = number * base + digit;
    // Checking after every digit keeps number at most 0xFFFFFFFF before the next multiply, so the
    // 64-bit total cannot wrap; 4294967296 returns nullopt.
    if (number > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

// Returns the root for an empty path and null as soon as any name along the path has no matching
// subkey.
Key* find_key(Key& root, const KeyPath& path) {
  Key* key = &root;
  for (const std::string& name : path.names) {
    key = key->find_subkey(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// Formats one query line with four-space gaps; DWORD data is lowercase hex with no padding, so 255
// shows as 0xff.
std::string value_line(const Value& value) {
  std::string data = value.text;
  if (value.type == ValueType::Dword) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(value.dword));
    data = hex;
  }
  return "    " + value.name + "    " + std::string(reg::type_name(value.type)) + "    " + data +
         "\n";
}

// All arguments are validated before the store is located, so a syntax error never reads or
// rewrites the hive.
int run_add(const std::vector<std::string>& args) {
  if (args.empty()) throw invalid_syntax("add");
  const KeyPath path = parse_key("add", args[0]);
  const Options options = parse_options("add", {args.begin() + 1, args.end()}, "VTDF");
  // /t or /d without /v is refused; an add with no /v only makes sure the key exists.
  if (!options.value && (options.type || options.data)) throw invalid_syntax("add");

  Value value;
  if (options.value) {
    value.name = *options.value;
    if (value.name.empty() || value.name.size() > reg::kMaxValueNameLength ||
        !reg::valid_utf8(value.name)) {
      throw invalid_syntax("add");
    }
    // The type is compared in upper case and defaults to REG_SZ, and data defaults to empty, so a
    // REG_DWORD without /d fails in parse_dword.
    const std::string type = upper(options.type.value_or("REG_SZ"));
    const std::string data = options.data.value_or("");
    if (type == "REG_SZ") {
      if (!reg::valid_utf8(data)) throw Failure{"ERROR: The data is not valid UTF-8 text."};
      value.text = data;
    } else if (type == "REG_DWORD") {
      const auto number = parse_dword(data);
      if (!number) {
        throw Failure{"ERROR: Invalid value for REG_DWORD: \"" + data +
                      "\" (a number from 0 to 4294967295, in decimal or as 0x hexadecimal)."};
      }
      value.type = ValueType::Dword;
      value.dword = *number;
    } else {
      // The message repeats the type as typed; options.type must be set here, since the default
      // REG_SZ is handled above.
      throw Failure{"ERROR: Unsupported type \"" + *options.type +
                    "\": this tool writes REG_SZ and REG_DWORD."};
    }
  }

  const reg::Store store = reg::Store::locate();
  // The same Update object does both the read and the write.
  reg::Store::Update update(store);
  Key root = update.read();
  // This snapshot of the hive as JSON is compared after the change to decide whether anything must
  // be written.
  const nlohmann::ordered_json before = reg::hive_to_json(root);
  Key* key = &root;
  // Descends through each name with subkey, which the usage text says creates keys that are
  // missing.
  for (const std::string& name : path.names) key = &key->subkey(name);
  if (options.value) {
    // An existing value without /f aborts before anything is written, so the hive stays as it was.
    if (Value* existing = key->find_value(value.name)) {
      if (!options.force) {
        throw Failure{"ERROR: The value " + existing->name +
                      " exists; add /f to overwrite it (this tool does not ask)."};
      }
      value.name = existing->name;  // the case it was first written in stays
      *existing = std::move(value);
    } else {
      key->values.push_back(std::move(value));
    }
  }
  // An add that changes nothing (a program that writes the same values at every start) leaves
  // the file alone: no rewrite and no flush to disk.
  if (reg::hive_to_json(root) != before) update.write(root);
  // Success is reported whether or not the hive was rewritten.
  std::cout << kSuccess << "\n";
  return 0;
}

// Read-only: the hive is read without an Update and never written.
int run_query(const std::vector<std::string>& args) {
  if (args.empty()) throw invalid_syntax("query");
  const KeyPath path = parse_key("query", args[0]);
  const Options options = parse_options("query", {args.begin() + 1, args.end()}, "V");

  Key root = reg::Store::locate().read();
  Key* key = find_key(root, path);
  // A missing key and a missing value both produce the same not-found message.
  if (key == nullptr) throw Failure{std::string(kNotFound)};
  const std::string name = path.display(root);
  // Output is a blank line, the full key name, one line per value, then a blank line and full
  // subkey paths only when subkeys exist, and a final blank line.
  std::string out = "\n" + name + "\n";
  if (options.value) {
    const Value* value = key->find_value(*options.value);
    if (value == nullptr) throw Failure{std::string(kNotFound)};
    out += value_line(*value);
  } else {
    for (const Value& value : key->values) out += value_line(value);
    if (!key->subkeys.empty()) out += "\n";
    for (const Key& subkey : key->subkeys) out += name + "\\" + subkey.name + "\n";
  }
  std::cout << out << "\n";
  return 0;
}

int run_delete(const std::vector<std::string>& args) {
  if (args.empty()) throw invalid_syntax("delete");
  const KeyPath path = parse_key("delete", args[0]);
  const Options options = parse_options("delete", {args.begin() + 1, args.end()}, "F");
  // The root check comes before the /f check, so deleting HKCU fails with the root message even
  // when /f is given.
  if (path.names.empty()) throw Failure{"ERROR: The root key cannot be deleted."};
  if (!options.force) {
    throw Failure{"ERROR: Add /f to delete the key (this tool does not ask)."};
  }

  const reg::Store store = reg::Store::locate();
  reg::Store::Update update(store);
  Key root = update.read();
  // The key is removed through its parent, found by dropping the last name; a missing parent or a
  // false result from remove_subkey both mean not found.
  KeyPath parent_path = path;
  parent_path.names.pop_back();
  Key* parent = find_key(root, parent_path);
  if (parent == nullptr || !parent->remove_subkey(path.names.back())) {
    throw Failure{std::string(kNotFound)};
  }
  // No change comparison is needed here, since reaching this line means a subkey was removed.
  update.write(root);
  std::cout << kSuccess << "\n";
  return 0;
}

// Shows usage for /? as the only or first argument, or as the second of exactly two arguments, as
// in add /?; the match is exact.
int run(const std::vector<std::string>& args) {
  if (args.empty()) throw invalid_syntax("");
  if (args[0] == "/?" || (args.size() == 2 && args[1] == "/?")) {
    std::cout << kUsage;
    return 0;
  }
  // Operation names are matched in upper case, so Add and ADD both select run_add.
  const std::string operation = upper(args[0]);
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (operation == "ADD") return run_add(rest);
  if (operation == "QUERY") return run_query(rest);
  if (operation == "DELETE") return run_delete(rest);
  throw Failure{"ERROR: Invalid syntax.\nType \"REG /?\" for usage."};
}

}  // namespace

// Turns every caught error into a message on standard error and exit code 1; only std::exception
// errors of other kinds get an ERROR: prefix, because Failure and StoreError messages are printed
// as they are.
int reg::run_command_line(const std::vector<std::string>& args) {
  try {
    return run(args);
  } catch (const Failure& failure) {
    std::cerr << failure.message << "\n";
  } catch (const reg::StoreError& error) {
    std::cerr << error.what() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "ERROR: " << error.what() << "\n";
  }
  return 1;
}
