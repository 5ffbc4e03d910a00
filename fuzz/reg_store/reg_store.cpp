// The registry store's reader. The input is the store file. A store that reads is written
// back and reads again as the same tree; one that does not is refused with a reason.

#include <cstddef>
#include <cstdint>
#include <string>

#include "../fuzz_check.hpp"
#include "../reg_store_dir.hpp"
#include "hive.hpp"
#include "store.hpp"

namespace {

const fuzz::StoreDir& store_dir() {
  static const fuzz::StoreDir dir;
  return dir;
}

std::string text_of(const reg::Key& root) { return reg::hive_to_json(root).dump(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  store_dir().reset(input);
  const reg::Store store = reg::Store::locate();
  reg::Key root;
  try {
    root = store.read();
  } catch (const reg::StoreError& error) {
    fuzz::check(std::string_view(error.what()).starts_with("ERROR: "), "a refused store says why", error.what());
    return 0;
  }
  const std::string first = text_of(root);
  try {
    reg::Store::Update update(store);
    update.write(root);
  } catch (const reg::StoreError& error) {
    fuzz::check(false, "a store that reads can be written back", error.what());
  }
  try {
    fuzz::check(text_of(store.read()) == first, "a store written back reads as the same tree", first);
  } catch (const reg::StoreError& error) {
    fuzz::check(false, "a store written back reads again", error.what());
  }
  return 0;
}
