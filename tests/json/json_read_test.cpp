/*
 * Checks json_read, which parses text into a JSON value or returns an error carrying a message and
 * a kind. Beyond the library's syntax rules it enforces a nesting limit, a bound on the count of
 * values and, when asked, unique member names. Each can be set through JsonReadOptions, and each
 * has its own error kind and message.
 */
#include <gtest/gtest.h>

#include <string>

#include "ostrel/json_read.hpp"

namespace {

using nlohmann::json;
using ostrel::json_read;
using ostrel::JsonReadErrorKind;
using ostrel::JsonReadOptions;

// Builds depth opening marks followed by as many closing marks, so nested(3) is "[[[]]]", three
// levels deep.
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
      // Objects need a member name to nest, so kJsonMaxDepth - 1 wrappers of the form {"a": lead
      // to an empty innermost object, kJsonMaxDepth levels in all. One more wrapper passes the
      // limit.
      for (std::size_t i = 0; i + 1 < ostrel::kJsonMaxDepth; ++i) at_limit += R"({"a":)";
      at_limit += "{}" + std::string(ostrel::kJsonMaxDepth - 1, '}');
      over_limit = R"({"a":)" + at_limit + "}";
    }
    EXPECT_TRUE(json_read(at_limit).ok()) << open;
    const auto refused = json_read(over_limit);
    ASSERT_FALSE(refused.ok()) << open;
    EXPECT_EQ(refused.error().message, "nested deeper than 256 levels");
    EXPECT_EQ(refused.error().kind, JsonReadErrorKind::TooDeep);
  }
}

// A million opening brackets must be refused at the limit. The unclosed text checks only that it
// fails, not which error it gets.
TEST(JsonRead, AMillionLevelsAreRefusedWithoutExhaustingTheStack) {
  const auto refused = json_read(nested(1'000'000));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "nested deeper than 256 levels");
  const auto unclosed = json_read(std::string(1'000'000, '['));
  ASSERT_FALSE(unclosed.ok());
}

TEST(JsonRead, TheLimitIsAnOption) {
  // "[[1]]" is two levels deep and "[[[1]]]" is three. With a limit of 0 a scalar still reads,
  // since it opens no level.
  EXPECT_TRUE(json_read("[[1]]", JsonReadOptions{.max_depth = 2}).ok());
  EXPECT_EQ(json_read("[[[1]]]", JsonReadOptions{.max_depth = 2}).error().message,
            "nested deeper than 2 levels");
  EXPECT_TRUE(json_read("7", JsonReadOptions{.max_depth = 0}).ok());
}

TEST(JsonRead, AMemberNamedTwiceIsRefusedOnlyWhenAsked) {
  const std::string text = R"({"x":{"title":"a","title":"b"}})";
  // Without unique_members the last of the repeated members wins, so title reads "b".
  const auto lenient = json_read(text);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ((*lenient)["x"]["title"], "b");
  const auto strict = json_read(text, JsonReadOptions{.unique_members = true});
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().message, "member \"title\" named twice");
  EXPECT_EQ(strict.error().kind, JsonReadErrorKind::MemberTwice);
  // The same name in sibling objects is no repeat.
  EXPECT_TRUE(json_read(R"([{"a":1},{"a":2}])", JsonReadOptions{.unique_members = true}).ok());
}

TEST(JsonRead, SyntaxErrorsGiveTheParsersTextWithoutItsTag) {
  // The texts break the syntax in different ways: empty, unclosed, a trailing comma, a missing
  // colon, a partial literal, content after the value and an unpaired surrogate escape.
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "tru", "[1] 2", "\"\\ud800\""}) {
    const auto refused = json_read(text);
    ASSERT_FALSE(refused.ok()) << text;
    // rfind with position 0 matches only at the start, so the message must begin with the parser's
    // own words and carry no tag ahead of them.
    EXPECT_EQ(refused.error().message.rfind("parse error", 0), 0u) << refused.error().message;
    EXPECT_EQ(refused.error().kind, JsonReadErrorKind::Syntax);
  }
}

TEST(JsonRead, CommentsAreSyntaxErrorsAsTheParserWordsThem) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"sender":"Ana" /* c */})",
       "parse error at line 1, column 17: syntax error while parsing object - invalid literal; "
       "last read: '\"Ana\" /'; expected '}'"},
      {R"({"sender":"Ana"} // c)",
       "parse error at line 1, column 18: syntax error while parsing value - invalid literal; "
       "last read: '\"Ana\"} /'; expected end of input"},
      {"// c\n{}",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
       "last read: '/'"},
      {"[1, /* two */ 2]",
       "parse error at line 1, column 5: syntax error while parsing value - invalid literal; "
       "last read: '1, /'"},
  };
  for (const auto& c : cases) {
    // Both settings are tried, so the strict reading of member names must give back the same
    // syntax message.
    for (const bool unique : {false, true}) {
      const auto refused = json_read(c.text, JsonReadOptions{.unique_members = unique});
      ASSERT_FALSE(refused.ok()) << c.text;
      EXPECT_EQ(refused.error().message, c.message) << c.text;
      EXPECT_EQ(refused.error().kind, JsonReadErrorKind::Syntax);
    }
  }
}

TEST(JsonRead, EveryValueCountsAgainstTheBound) {
  // The default bound is 2 to the 20th values.
  ASSERT_EQ(ostrel::kJsonMaxValues, 1'048'576u);
  // Texts of four values each, in every kind of value and place.
  for (const std::string text :
       {"[0,1,2]", "[[],{}, null]", R"({"a":true,"b":false,"c":"x"})", R"([{"a":[0]}])",
        "[1.5,-2,18446744073709551615]", R"({"a":{"b":{"c":0}}})", R"(["", "\u00e9", [ ]])"}) {
    SCOPED_TRACE(text);
    // Containers count as values but member names do not. [0,1,2] is an array and three numbers,
    // and {"a":true,"b":false,"c":"x"} is an object and three member values, four values each.
    EXPECT_TRUE(json_read(text, JsonReadOptions{.max_values = 4}).ok());
    const auto refused = json_read(text, JsonReadOptions{.max_values = 3});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "holds more than 3 values");
    EXPECT_EQ(refused.error().kind, JsonReadErrorKind::TooManyValues);
  }
  // A lone scalar is one value, so a bound of 0 refuses any text.
  EXPECT_TRUE(json_read("7", JsonReadOptions{.max_values = 1}).ok());
  EXPECT_EQ(json_read("7", JsonReadOptions{.max_values = 0}).error().kind,
            JsonReadErrorKind::TooManyValues);
  // Past the bound the rest of the text is not read: what follows cannot make it worse.
  const auto early = json_read("[0,0,0,0 this is not JSON", JsonReadOptions{.max_values = 3});
  // The fourth 0 already passes the bound of 3, so the refusal comes before the parser meets the
  // words that are not JSON.
  EXPECT_EQ(early.error().kind, JsonReadErrorKind::TooManyValues);
}

TEST(JsonRead, TheDefaultBoundHoldsForEveryReader) {
  // The array itself plus kJsonMaxValues - 1 zeros makes exactly kJsonMaxValues values. Inserting
  // one more zero at 183 passes the bound by one.
  std::string at_bound = "[0";
  at_bound.reserve(2 * ostrel::kJsonMaxValues + 2);
  for (std::size_t i = 2; i < ostrel::kJsonMaxValues; ++i) at_bound += ",0";
  at_bound += "]";
  EXPECT_TRUE(json_read(at_bound).ok());
  at_bound.insert(1, "0,");
  const auto refused = json_read(at_bound);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "holds more than 1048576 values");
}

}  // namespace
