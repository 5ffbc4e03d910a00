// A page call's body into its payload: JSON or bytes by the content type, strict JSON, and
// the bounds on size, nesting and values, with the texts the page gets past them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/call_body.hpp"
#include "ostrel/json_read.hpp"

namespace ostrel {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string refusal(const std::string& body) {
  auto read = payload_from_body("application/json", bytes_of(body));
  return read ? "<read>" : read.error().message;
}

TEST(CallBody, JsonForJsonBodiesAndBytesOtherwise) {
  EXPECT_TRUE(is_json_content_type("application/json"));
  EXPECT_TRUE(is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_TRUE(is_json_content_type(" application/json ;x=1"));
  EXPECT_FALSE(is_json_content_type("application/octet-stream"));
  EXPECT_FALSE(is_json_content_type("text/plain"));
  EXPECT_FALSE(is_json_content_type("application/jsonx"));
  EXPECT_FALSE(is_json_content_type(""));

  const std::string text = R"({"sender":"Ana"})";
  auto json = payload_from_body("application/json", bytes_of(text));
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(std::get<nlohmann::json>(*json), nlohmann::json({{"sender", "Ana"}}));

  auto bytes = payload_from_body("application/octet-stream", {0, 255, 7});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*bytes), (std::vector<std::uint8_t>{0, 255, 7}));

  for (const std::string bad : {"{oops", "", "{} trailing"}) {
    EXPECT_EQ(refusal(bad), "the call's arguments are not valid JSON") << bad;
  }
}

TEST(CallBody, CommentsAreNotJson) {
  for (const std::string body : {
           R"({"sender":"Ana" /* c */})",
           R"({"sender":"Ana"} // c)",
           "{\"sender\":\"Ana\" // c\n}",
           "/* c */ {\"sender\":\"Ana\"}",
           "// c\n{\"sender\":\"Ana\"}",
           R"({"sender":/**/"Ana"})",
           R"([1, /* two */ 2])",
       }) {
    EXPECT_EQ(refusal(body), "the call's arguments are not valid JSON") << body;
  }
  // Inside a string the same characters are text.
  auto read = payload_from_body("application/json", bytes_of(R"({"sender":"Ana /* c */ // c"})"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::get<nlohmann::json>(*read)["sender"], "Ana /* c */ // c");
}

// {"payload": [[...]]} with the arrays `depth` - 1 deep: `depth` levels in all.
std::string nested_payload(std::size_t depth) {
  return R"({"event":"x","payload":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

TEST(CallBody, NestingIsBoundedWhereTheBodyIsRead) {
  const std::string at_limit = nested_payload(256);
  auto read = payload_from_body("application/json", bytes_of(at_limit));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(std::get<nlohmann::json>(*read).at("payload").dump(),
            std::string(255, '[') + std::string(255, ']'));

  for (const std::size_t depth : {257u, 1000u, 100'000u, 1'000'000u}) {
    EXPECT_EQ(refusal(nested_payload(depth)),
              "the call's arguments are nested deeper than 256 levels")
        << depth;
  }
  // Not closed, and deep: the limit is met before the end of the text.
  EXPECT_EQ(refusal(std::string(1'000'000, '[')),
            "the call's arguments are nested deeper than 256 levels");
}

// `[item,item,...]` holding `values` values, the array included.
std::string array_of(std::size_t values, const std::string& item) {
  std::string text = "[";
  text.reserve(values * (item.size() + 1) + 1);
  for (std::size_t i = 1; i < values; ++i) {
    if (i > 1) text += ',';
    text += item;
  }
  return text + "]";
}

TEST(CallBody, ValuesAreBoundedWhereTheBodyIsRead) {
  ASSERT_EQ(kJsonMaxValues, 1'048'576u);
  // At the bound read, one value more refused (the reader's tests count every kind).
  auto at_bound = payload_from_body("application/json", bytes_of(array_of(kJsonMaxValues, "0")));
  ASSERT_TRUE(at_bound.ok()) << at_bound.error().message;
  EXPECT_EQ(std::get<nlohmann::json>(*at_bound).size(), kJsonMaxValues - 1);
  EXPECT_EQ(refusal(array_of(kJsonMaxValues + 1, "0")),
            "the call's arguments hold more than 1048576 values");
}

// A body as a runtime hands it over; counts the reads.
PageCallBody body_of(std::string content_type, std::string bytes, int* reads) {
  PageCallBody body;
  body.content_type = std::move(content_type);
  body.read = [bytes = std::move(bytes), reads](std::size_t limit)
      -> std::optional<std::vector<std::uint8_t>> {
    ++*reads;
    if (bytes.size() > limit) return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  };
  return body;
}

TEST(CallBody, IsReadUpToThe32MiBLimitAndRefusedPastIt) {
  ASSERT_EQ(kMaxCallBodyBytes, 32u << 20);
  int reads = 0;
  auto at_limit =
      read_call_payload(body_of("application/octet-stream", std::string(kMaxCallBodyBytes, 'x'), &reads));
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*at_limit).size(), kMaxCallBodyBytes);

  for (const char* type : {"application/octet-stream", "application/json"}) {
    auto over = read_call_payload(body_of(type, std::string(kMaxCallBodyBytes + 1, ' '), &reads));
    ASSERT_FALSE(over.ok()) << type;
    EXPECT_EQ(over.error().message, "the call's arguments are larger than 32 MiB");
  }
  EXPECT_EQ(reads, 3);

  // A JSON body of exactly the limit is read and parsed.
  const std::string padded = "{\"a\":1}" + std::string(kMaxCallBodyBytes - 7, ' ');
  auto json = read_call_payload(body_of("application/json", padded, &reads));
  ASSERT_TRUE(json.ok()) << json.error().message;
  EXPECT_EQ(std::get<nlohmann::json>(*json), nlohmann::json({{"a", 1}}));

  // No body at all: no bytes, and no JSON.
  auto no_bytes = read_call_payload(PageCallBody{"application/octet-stream", nullptr});
  ASSERT_TRUE(no_bytes.ok());
  EXPECT_TRUE(std::get<std::vector<std::uint8_t>>(*no_bytes).empty());
  auto no_json = read_call_payload(PageCallBody{"application/json", nullptr});
  ASSERT_FALSE(no_json.ok());
  EXPECT_EQ(no_json.error().message, "the call's arguments are not valid JSON");
}

}  // namespace
}  // namespace ostrel
