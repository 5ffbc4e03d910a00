#include "ostrel/json_read.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

using json = nlohmann::json;

// Builds the value with an explicit stack of open containers, so reading is iterative
// whatever the depth, and stops at the first event that breaks a rule.
class BoundedBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit BoundedBuilder(const JsonReadOptions& options) : options_(options) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool value) override { return put(json(value)); }
  bool number_integer(number_integer_t value) override { return put(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(json(value)); }
  bool string(string_t& value) override { return put(json(std::move(value))); }
  bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    json& object = *open_.back();
    if (options_.unique_members && object.contains(name)) {
      return refuse("member \"" + name + "\" named twice");
    }
    member_ = &object[std::move(name)];
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    message_ = error.what();
    // The library's text starts with its own exception tag; the reader's callers want
    // only what is wrong.
    if (const auto tag_end = message_.find("] "); message_.rfind("[json.exception.", 0) == 0 &&
                                                  tag_end != std::string::npos) {
      message_.erase(0, tag_end + 2);
    }
    return false;
  }

  json take() { return std::move(root_); }
  const std::string& message() const { return message_; }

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

  bool open(json empty) {
    if (open_.size() >= options_.max_depth) {
      return refuse("nested deeper than " + std::to_string(options_.max_depth) + " levels");
    }
    open_.push_back(slot(std::move(empty)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool refuse(std::string message) {
    message_ = std::move(message);
    return false;
  }

  const JsonReadOptions& options_;
  json root_;
  std::vector<json*> open_;
  json* member_ = nullptr;
  std::string message_;
};

}  // namespace

Result<nlohmann::json> json_read(std::string_view text, const JsonReadOptions& options) {
  BoundedBuilder builder(options);
  const char* const first = text.data();
  if (json::sax_parse(first, first + text.size(), &builder, json::input_format_t::json, true,
                      true)) {
    return builder.take();
  }
  return make_error(builder.message());
}

}  // namespace ostrel
