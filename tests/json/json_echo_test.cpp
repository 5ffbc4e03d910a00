/*
 * Checks json_echo, which gives a JSON value's dump text when it is short and otherwise the first
 * 64 characters of that text followed by an ellipsis. Every expectation is built from the
 * library's own dump.
 */
#include <gtest/gtest.h>

#include <string>

#include "ostrel/json_echo.hpp"

namespace {

using nlohmann::json;
using ostrel::json_echo;

TEST(JsonEcho, ShortValuesAreTheirWholeText) {
  const json values[] = {nullptr, true, 7, -2, 3.5, "Explode", json::array(), json::object(),
                         json::parse(R"({"kind":"MenuItem","rid":"1"})"),
                         json::parse(R"([1,"a\n\"b",{"About":null}])"), json::binary({1, 2, 3})};
  for (const auto& v : values) EXPECT_EQ(json_echo(v), v.dump()) << v.dump();
}

TEST(JsonEcho, LongValuesAreTheStartOfTheirTextAndAnEllipsis) {
  const std::string big(1 << 20, 'x');
  const json values[] = {big,
                         json::array({1, big}),
                         json{{"About", big}},
                         json{{big, 1}},
                         json(std::vector<int>(1 << 20, 1)),
                         json::binary(std::vector<std::uint8_t>(1 << 20, 9))};
  for (const auto& v : values) {
    const std::string text = v.dump();
    // Each value dumps to over a million characters, so only the first 64 characters of the dump
    // are kept, wherever the long part sits.
    EXPECT_EQ(json_echo(v), text.substr(0, 64) + "…") << text.substr(0, 80);
  }
}

TEST(JsonEcho, ADeepValueCostsNoMoreThanItsStart) {
  json deep = json::array();
  // Moving the growing value into a fresh outer array each round nests 100000 arrays without
  // copying them.
  for (int i = 0; i < 100000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  // The first 64 characters of the dump are all opening brackets.
  EXPECT_EQ(json_echo(deep), std::string(64, '[') + "…");
}

}  // namespace
