#include "ostrel/json_read.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

using json = nlohmann::json;

// Builds the value with an explicit stack of open containers, so reading is iterative
// whatever the depth, and stops at the first event that breaks a rule: before the value
// that would pass a bound is made.
class BoundedBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit BoundedBuilder(const JsonReadOptions& options) : options_(options) {}

  bool null() override { return counted() && put(json(nullptr)); }
  bool boolean(bool value) override { return counted() && put(json(value)); }
  bool number_integer(number_integer_t value) override { return counted() && put(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return counted() && put(json(value)); }
  bool number_float(number_float_t value, const string_t&) override {
    return counted() && put(json(value));
  }
  bool string(string_t& value) override { return counted() && put(json(std::move(value))); }
  bool binary(binary_t& value) override {
    return counted() && put(json::binary(std::move(value)));
  }

  bool start_object(std::size_t) override { return counted() && open(json::object()); }
  bool start_array(std::size_t) override { return counted() && open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    json& object = *open_.back();
    if (options_.unique_members && object.contains(name)) {
      return refuse(JsonReadErrorKind::MemberTwice, "member \"" + name + "\" named twice");
    }
    member_ = &object[std::move(name)];
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    std::string message = error.what();
    // The library's text starts with its own exception tag; the reader's callers want
    // only what is wrong.
    if (const auto tag_end = message.find("] "); message.rfind("[json.exception.", 0) == 0 &&
                                                 tag_end != std::string::npos) {
      message.erase(0, tag_end + 2);
    }
    return refuse(JsonReadErrorKind::Syntax, std::move(message));
  }

  json take() { return std::move(root_); }
  const JsonReadError& error() const { return error_; }

 private:
  json* slot(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool put(json value) {
    slot(std::move(value));
    return true;
  }

  // One more value: refused once the text holds more than the bound.
  bool counted() {
    if (values_ == options_.max_values) {
      return refuse(JsonReadErrorKind::TooManyValues,
                    "holds more than " + std::to_string(options_.max_values) + " values");
    }
    ++values_;
    return true;
  }

  bool open(json empty) {
    if (open_.size() >= options_.max_depth) {
      return refuse(JsonReadErrorKind::TooDeep,
                    "nested deeper than " + std::to_string(options_.max_depth) + " levels");
    }
    open_.push_back(slot(std::move(empty)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool refuse(JsonReadErrorKind kind, std::string message) {
    error_.kind = kind;
    error_.message = std::move(message);
    return false;
  }

  const JsonReadOptions& options_;
  json root_;
  std::vector<json*> open_;
  json* member_ = nullptr;
  std::size_t values_ = 0;
  JsonReadError error_;
};

}  // namespace

Result<nlohmann::json, JsonReadError> json_read(std::string_view text,
                                                const JsonReadOptions& options) {
  BoundedBuilder builder(options);
  const char* const first = text.data();
  constexpr bool kWholeText = true;   // nothing but white space after the value
  constexpr bool kComments = false;   // strict JSON: a comment is a syntax error
  if (json::sax_parse(first, first + text.size(), &builder, json::input_format_t::json,
                      kWholeText, kComments)) {
    return builder.take();
  }
  return builder.error();
}

}  // namespace ostrel
