/*
 * Converts the key tree to and from its JSON document, and finds, creates and removes a key's
 * children by name. Writing walks the tree recursively into an ordered object holding format,
 * version and root. Reading checks the format and version, then key_from_json descends from the
 * root. It checks each name, value type and data, and throws HiveFormatError on repeated names.
 * The KeyTrail shared across that recursion holds the names of the keys being read, so a message
 * can give the full path of the faulty key.
 */
#include "hive.hpp"

#include "ostrel/utf8.hpp"

#include <algorithm>
#include <unordered_set>

namespace reg {
namespace {

constexpr std::string_view kFormat = "ostrel-reg";
constexpr int kVersion = 1;

// Only ASCII a–z are raised, so any other byte, including each byte of a multibyte UTF-8
// character, must match exactly.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

template <class Items>
auto find_named(Items& items, std::string_view name) -> decltype(&items.front()) {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const auto& item) { return names_equal(item.name, name); });
  return it == items.end() ? nullptr : &*it;
}

// The root is written with with_name false, so its object has no "name" field. A DWORD's data is
// written as a number and a string's data as text.
nlohmann::ordered_json key_to_json(const Key& key, bool with_name) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (with_name) json["name"] = key.name;
  json["values"] = nlohmann::ordered_json::array();
  for (const Value& value : key.values) {
    nlohmann::ordered_json item;
    item["name"] = value.name;
    item["type"] = type_name(value.type);
    if (value.type == ValueType::Dword) {
      item["data"] = value.dword;
    } else {
      item["data"] = value.text;
    }
    json["values"].push_back(std::move(item));
  }
  json["subkeys"] = nlohmann::ordered_json::array();
  for (const Key& subkey : key.subkeys) json["subkeys"].push_back(key_to_json(subkey, true));
  return json;
}

// Where a message puts the fault: a function that forms the text, called only when there is
// a fault to report, so that reading a sound store builds no such texts.
template <class Where>
const nlohmann::json& member(const nlohmann::json& object, const char* name, const Where& where) {
  if (!object.is_object()) throw HiveFormatError(where() + " is not an object");
  auto it = object.find(name);
  if (it == object.end()) throw HiveFormatError(where() + " has no \"" + name + "\"");
  return *it;
}

template <class Where>
std::string string_member(const nlohmann::json& object, const char* name, const Where& where) {
  const nlohmann::json& item = member(object, name, where);
  if (!item.is_string()) throw HiveFormatError(where() + ": \"" + name + "\" is not a text");
  return item.get<std::string>();
}

// A name as it compares: letter case folded.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = fold(c);
  return out;
}

// The key being read and the keys above it, as names; joined into its full name
// (HKEY_CURRENT_USER\...) only for a message.
class KeyTrail {
 public:
  // Keeps the string's address, not a copy, so the name must stay in place until the matching
  // leave(). key_from_json enters key.name and leaves before that key is returned and moved.
  void enter(const std::string& name) { names_.push_back(&name); }
  void leave() { names_.pop_back(); }
  std::string text() const {
    std::string out = "HKEY_CURRENT_USER";
    for (const std::string* name : names_) out += "\\" + *name;
    return out;
  }

 private:
  std::vector<const std::string*> names_;
};

// Each value and subkey name is checked against those of its key already read through a
// set of the folded names, so a key reads in time linear in its size.
Key key_from_json(const nlohmann::json& json, KeyTrail& trail, bool with_name, size_t depth) {
  // The root is read at depth 0, so subkeys may nest kMaxKeyDepth levels below it. A key at depth
  // 513 is refused.
  if (depth > kMaxKeyDepth) throw HiveFormatError(trail.text() + ": keys nested too deeply");
  // This lambda runs before enter(), so a fault in the key's own name is reported at its parent's
  // path. `path` below runs after enter() and includes this key.
  const auto parent = [&] { return trail.text(); };
  Key key;
  if (with_name) {
    key.name = string_member(json, "name", parent);
    // A backslash is refused because it is the separator KeyTrail joins names with.
    if (key.name.empty() || key.name.size() > kMaxKeyNameLength ||
        key.name.find('\\') != std::string::npos) {
      throw HiveFormatError(parent() + ": invalid key name \"" + key.name + "\"");
    }
    trail.enter(key.name);
  }
  const auto path = [&] { return trail.text(); };

  const auto& values = member(json, "values", path);
  if (!values.is_array()) throw HiveFormatError(path() + ": \"values\" is not a list");
  key.values.reserve(values.size());
  std::unordered_set<std::string> value_names;
  for (const auto& item : values) {
    Value value;
    value.name = string_member(item, "name", [&] { return path() + " value"; });
    const auto this_value = [&] { return path() + " value " + value.name; };
    const std::string type = string_member(item, "type", this_value);
    const auto& data = member(item, "data", this_value);
    // Type and data must agree: "REG_SZ" takes a string, and "REG_DWORD" takes a non-negative
    // integer up to 0xFFFFFFFF. So 4294967296, -1, or a DWORD given as text all reach the error
    // below.
    if (type == "REG_SZ" && data.is_string()) {
      value.type = ValueType::String;
      value.text = data.get<std::string>();
    } else if (type == "REG_DWORD" && data.is_number_unsigned() &&
               data.get<std::uint64_t>() <= 0xFFFFFFFFu) {
      value.type = ValueType::Dword;
      value.dword = static_cast<std::uint32_t>(data.get<std::uint64_t>());
    } else {
      throw HiveFormatError(this_value() + ": invalid type or data");
    }
    // This runs after the type check, so a bad type is reported first. The set holds folded names,
    // so "Foo" after "FOO" counts as repeated.
    if (value.name.empty() || !value_names.insert(folded(value.name)).second) {
      throw HiveFormatError(path() + ": empty or repeated value name \"" + value.name + "\"");
    }
    key.values.push_back(std::move(value));
  }

  const auto& subkeys = member(json, "subkeys", path);
  if (!subkeys.is_array()) throw HiveFormatError(path() + ": \"subkeys\" is not a list");
  key.subkeys.reserve(subkeys.size());
  std::unordered_set<std::string> subkey_names;
  for (const auto& item : subkeys) {
    // The subkey is fully checked before its name is compared with its siblings', so a fault
    // inside a repeated subkey is the one reported.
    Key subkey = key_from_json(item, trail, true, depth + 1);
    if (!subkey_names.insert(folded(subkey.name)).second) {
      throw HiveFormatError(path() + ": repeated subkey \"" + subkey.name + "\"");
    }
    key.subkeys.push_back(std::move(subkey));
  }
  // The root was never entered, so the trail is empty again once reading it ends.
  if (with_name) trail.leave();
  return key;
}

}  // namespace

// Lengths are compared in bytes first. Folding is per byte, so "ab" equals "AB" but not a longer
// spelling.
bool names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

bool valid_utf8(std::string_view text) { return ostrel::utf8_valid(text); }

std::string_view type_name(ValueType type) {
  return type == ValueType::Dword ? "REG_DWORD" : "REG_SZ";
}

Key* Key::find_subkey(std::string_view wanted) { return find_named(subkeys, wanted); }
Value* Key::find_value(std::string_view wanted) { return find_named(values, wanted); }
const Key* Key::find_subkey(std::string_view wanted) const { return find_named(subkeys, wanted); }
const Value* Key::find_value(std::string_view wanted) const {
  return find_named(values, wanted);
}

// A created key keeps the spelling passed in. push_back may reallocate, so pointers or references
// to sibling keys taken earlier become invalid.
Key& Key::subkey(std::string_view wanted) {
  if (Key* found = find_subkey(wanted)) return *found;
  subkeys.push_back(Key{std::string(wanted), {}, {}});
  return subkeys.back();
}

// Only the first match is erased; later siblings shift down one place.
bool Key::remove_subkey(std::string_view wanted) {
  auto it = std::find_if(subkeys.begin(), subkeys.end(),
                         [&](const Key& key) { return names_equal(key.name, wanted); });
  if (it == subkeys.end()) return false;
  subkeys.erase(it);
  return true;
}

nlohmann::ordered_json hive_to_json(const Key& root) {
  nlohmann::ordered_json document;
  // ordered_json keeps insertion order, so the dump lists format, version and root in that order.
  document["format"] = kFormat;
  document["version"] = kVersion;
  document["root"] = key_to_json(root, false);
  return document;
}

Key hive_from_json(const nlohmann::json& document) {
  if (!document.is_object()) throw HiveFormatError("the document is not an object");
  const auto in_document = [] { return std::string("the document"); };
  // The format is checked before the version, so a JSON object of another kind is reported as not
  // a registry store.
  if (string_member(document, "format", in_document) != kFormat) {
    throw HiveFormatError("the document is not a registry store");
  }
  const auto& version = member(document, "version", in_document);
  // Named by its number only: the rest of a damaged document is not repeated in the text.
  if (!version.is_number_integer()) throw HiveFormatError("the version is not a whole number");
  // The version is compared in the signedness it was parsed with. For example, -1 is read as
  // int64, differs from 1, and is reported as "unknown version -1".
  if (version.is_number_unsigned() ? version.get<std::uint64_t>() != kVersion
                                   : version.get<std::int64_t>() != kVersion) {
    throw HiveFormatError("unknown version " + (version.is_number_unsigned()
                                                    ? std::to_string(version.get<std::uint64_t>())
                                                    : std::to_string(version.get<std::int64_t>())));
  }
  KeyTrail trail;
  return key_from_json(member(document, "root", in_document), trail, false, 0);
}

}  // namespace reg
