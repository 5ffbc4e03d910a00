// The window-definition reader. The input is a JSON text, read as configuration is, with the
// nesting limit: a whole configuration (each of its app.windows read), or one definition
// in the object or array form. A definition reads the same every time and its label is
// either valid or refused with a reason.

#include <cstddef>
#include <cstdint>

#include "../fuzz_check.hpp"
#include "ostrel/json_read.hpp"
#include "ostrel/window_definition.hpp"

namespace {

void read_definition(const nlohmann::json& value) {
  const auto definition = ostrel::window_definition_from_json(value);
  if (!definition) {
    fuzz::check(!definition.error().message.empty(), "a refused definition says why");
    return;
  }
  const auto again = ostrel::window_definition_from_json(value);
  fuzz::check(again.ok() && *again == *definition, "a definition reads the same again");
  const auto label = ostrel::window_label_validate(definition->label);
  fuzz::check(label.ok() || !label.error().message.empty(), "a refused label says why");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = ostrel::json_read(fuzz::text_of(data, size));
  if (!value) return 0;
  const auto app = value->is_object() ? value->find("app") : value->end();
  if (app != value->end() && app->is_object()) {
    const auto windows = app->find("windows");
    if (windows != app->end() && windows->is_array()) {
      for (const auto& window : *windows) read_definition(window);
      return 0;
    }
  }
  read_definition(*value);
  return 0;
}
