#include <gtest/gtest.h>

#include <string>

#include "ostrel/json_read.hpp"

namespace {

using nlohmann::json;
using ostrel::json_read;
using ostrel::JsonReadOptions;

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonRead, ReadsEveryKindOfValueAsTheLibraryDoes) {
  const std::string text =
      R"({"a":[1,-2,3.5,18446744073709551615,true,false,null,"\u00e9\n"],"b":{"c":{}},"d":[]})";
  const auto value = json_read(text);
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(*value, json::parse(text));
}

TEST(JsonRead, NestingUpToTheLimitReadsAndOneLevelMoreIsRefusedNamingTheLimit) {
  for (const auto& [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    std::string at_limit, over_limit;
    if (open == '[') {
      at_limit = nested(ostrel::kJsonMaxDepth);
      over_limit = nested(ostrel::kJsonMaxDepth + 1);
    } else {
      for (std::size_t i = 0; i + 1 < ostrel::kJsonMaxDepth; ++i) at_limit += R"({"a":)";
      at_limit += "{}" + std::string(ostrel::kJsonMaxDepth - 1, '}');
      over_limit = R"({"a":)" + at_limit + "}";
    }
    EXPECT_TRUE(json_read(at_limit).ok()) << open;
    const auto refused = json_read(over_limit);
    ASSERT_FALSE(refused.ok()) << open;
    EXPECT_EQ(refused.error().message, "nested deeper than 256 levels");
  }
}

TEST(JsonRead, AMillionLevelsAreRefusedWithoutExhaustingTheStack) {
  const auto refused = json_read(nested(1'000'000));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "nested deeper than 256 levels");
  const auto unclosed = json_read(std::string(1'000'000, '['));
  ASSERT_FALSE(unclosed.ok());
}

TEST(JsonRead, TheLimitIsAnOption) {
  EXPECT_TRUE(json_read("[[1]]", JsonReadOptions{.max_depth = 2}).ok());
  EXPECT_EQ(json_read("[[[1]]]", JsonReadOptions{.max_depth = 2}).error().message,
            "nested deeper than 2 levels");
  EXPECT_TRUE(json_read("7", JsonReadOptions{.max_depth = 0}).ok());
}

TEST(JsonRead, AMemberNamedTwiceIsRefusedOnlyWhenAsked) {
  const std::string text = R"({"x":{"title":"a","title":"b"}})";
  const auto lenient = json_read(text);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ((*lenient)["x"]["title"], "b");
  const auto strict = json_read(text, JsonReadOptions{.unique_members = true});
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().message, "member \"title\" named twice");
  // The same name in sibling objects is no repeat.
  EXPECT_TRUE(json_read(R"([{"a":1},{"a":2}])", JsonReadOptions{.unique_members = true}).ok());
}

TEST(JsonRead, SyntaxErrorsGiveTheParsersTextWithoutItsTag) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "tru", "[1] 2", "\"\\ud800\""}) {
    const auto refused = json_read(text);
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_EQ(refused.error().message.rfind("parse error", 0), 0u) << refused.error().message;
  }
}

}  // namespace
