#pragma once
// The HKEY_CURRENT_USER tree: keys with values and subkeys, names compared without regard to
// letter case (the case a name was first written in is kept), and its JSON form.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace reg {

enum class ValueType { String, Dword };

struct Value {
  std::string name;
  ValueType type = ValueType::String;
  std::string text;         // REG_SZ
  std::uint32_t dword = 0;  // REG_DWORD
};

struct Key {
  std::string name;
  std::vector<Value> values;
  std::vector<Key> subkeys;

  Key* find_subkey(std::string_view name);
  const Key* find_subkey(std::string_view name) const;
  Value* find_value(std::string_view name);
  const Value* find_value(std::string_view name) const;
  Key& subkey(std::string_view name);  // found or created
  bool remove_subkey(std::string_view name);
};

// Windows limits that the tool keeps too.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;
inline constexpr size_t kMaxKeyDepth = 512;

bool names_equal(std::string_view a, std::string_view b);
bool valid_utf8(std::string_view text);
std::string_view type_name(ValueType type);

// A document that does not have the store's shape; the text says what is wrong.
struct HiveFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

nlohmann::ordered_json hive_to_json(const Key& root);
Key hive_from_json(const nlohmann::json& document);  // throws HiveFormatError

}  // namespace reg
