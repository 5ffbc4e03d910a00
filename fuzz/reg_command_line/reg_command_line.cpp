// reg.exe's command line, run in this process against a small store that is put back before
// each input. The input is the arguments, one a line. Every run ends with exit code 0 or 1
// and leaves a store that reads.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "../fuzz_check.hpp"
#include "../reg_store_dir.hpp"
#include "command_line.hpp"
#include "store.hpp"

namespace {

const fuzz::StoreDir& store_dir() {
  static const fuzz::StoreDir dir;
  return dir;
}

// The store the program leaves after registering as a notification sender, plus a DWORD.
const std::string& starting_store() {
  static const std::string text = [] {
    store_dir().clear();
    const std::vector<std::vector<std::string>> runs = {
        {"add", "HKCU\\Software\\Classes\\AppUserModelId\\com.morvane.pelmora.tessivo.atendimento.desk", "/v",
         "DisplayName", "/d", "Pelmora Tessivo", "/f"},
        {"add",
         "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\"
         "com.morvane.pelmora.tessivo.atendimento.desk",
         "/v", "Enabled", "/t", "REG_DWORD", "/d", "1", "/f"},
    };
    for (const auto& args : runs) {
      if (reg::run_command_line(args) != 0) std::abort();
    }
    std::ostringstream out;
    out << std::ifstream(store_dir().file(), std::ios::binary).rdbuf();
    return out.str();
  }();
  return text;
}

std::vector<std::string> arguments_of(std::string_view input) {
  std::vector<std::string> args;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    args.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // What the tool shows is of no interest here; libFuzzer's own lines do not go through
  // the streams.
  struct Discard : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
  };
  static Discard discard;
  std::cout.rdbuf(&discard);
  std::cerr.rdbuf(&discard);
  (void)starting_store();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view start = starting_store();
  store_dir().reset(start);
  const int code = reg::run_command_line(arguments_of(fuzz::text_of(data, size)));
  fuzz::check(code == 0 || code == 1, "the exit code is 0 or 1");
  try {
    (void)reg::Store::locate().read();
  } catch (const reg::StoreError& error) {
    fuzz::check(false, "the store reads after any run", error.what());
  }
  return 0;
}
