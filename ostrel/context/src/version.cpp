/*
 * Parses semantic version text of the form major.minor.patch, with optional -pre-release and
 * +build parts, into a SemVer. version_parse reads the three numbers in order and then the two
 * suffixes, and check_identifiers checks each suffix. Every failure goes through version_error,
 * which quotes the whole input. Parsing stops at the first problem and returns only that error.
 */
#include <charconv>
#include <string>

#include "ostrel/version.hpp"

namespace ostrel {
namespace {

// Only ASCII letters, digits and hyphen are accepted, whatever the locale.
bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is not all digits, so it never trips the leading-zero rule.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

Error version_error(std::string_view text, std::string_view what) {
  return make_error("invalid semantic version \"" + std::string(text) + "\": " + std::string(what));
}

// A dot-separated list of non-empty identifiers of [0-9A-Za-z-]; in a pre-release, an
// identifier of digits alone may not have a leading zero.
Result<void> check_identifiers(std::string_view text, std::string_view list, bool pre_release) {
  const std::string_view part = pre_release ? "pre-release" : "build metadata";
  std::size_t start = 0;
  while (true) {
    // Each pass takes the text from start up to the next dot. A leading, trailing or doubled dot
    // gives an empty identifier, so "alpha..1" fails.
    const std::size_t dot = list.find('.', start);
    const std::string_view id =
        list.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return version_error(text, "empty " + std::string(part) + " identifier");
    for (char c : id) {
      if (!identifier_char(c)) {
        return version_error(
            text, "unexpected character '" + std::string(1, c) + "' in " + std::string(part));
      }
    }
    // "0" alone is accepted but "01" is not, and "0a" passes because it is not all digits. Build
    // metadata may have leading zeros.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return version_error(text, "numeric pre-release identifier with a leading zero");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> version_parse(std::string_view text) {
  SemVer version;
  // With these pointers, one loop can fill major, minor and patch in turn.
  std::uint64_t* slots[3] = {&version.major, &version.minor, &version.patch};
  const char* names[3] = {"major", "minor", "patch"};

  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = rest.find_first_not_of("0123456789");
    const std::string_view digits = rest.substr(0, end);
    if (digits.empty()) {
      return version_error(text, std::string("expected the ") + names[i] + " version number");
    }
    // A lone "0" is accepted, but "01.2.3" fails at the major number.
    if (digits.size() > 1 && digits[0] == '0') {
      return version_error(text, std::string(names[i]) + " version number with a leading zero");
    }
    // The digits are already known to be decimal, so a from_chars failure here means the value
    // does not fit in std::uint64_t.
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *slots[i]);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      return version_error(text, std::string(names[i]) + " version number is too large");
    }
    rest.remove_prefix(digits.size());
    // Only major and minor need a following dot. After patch, the rest may be empty or start a
    // suffix.
    if (i < 2) {
      if (rest.empty() || rest[0] != '.') {
        return version_error(text,
                             std::string("expected '.' after the ") + names[i] + " version number");
      }
      rest.remove_prefix(1);
    }
  }

  if (!rest.empty() && rest[0] == '-') {
    const std::size_t plus = rest.find('+');
    // pre runs from after the '-' up to the '+' or the end. For "1.2.3-rc.1+b5", rest is
    // "-rc.1+b5" and plus is 5, so pre is "rc.1" and "+b5" remains.
    const std::string_view pre = rest.substr(1, plus == std::string_view::npos ? plus : plus - 1);
    if (auto r = check_identifiers(text, pre, true); !r) return r.error();
    version.pre = std::string(pre);
    rest.remove_prefix(1 + pre.size());
  }
  if (!rest.empty() && rest[0] == '+') {
    // Build metadata runs to the end, so a second '+' is checked as an identifier character and
    // rejected, as in "1.2.3+a+b".
    const std::string_view build = rest.substr(1);
    if (auto r = check_identifiers(text, build, false); !r) return r.error();
    version.build = std::string(build);
    rest = {};
  }
  if (!rest.empty()) {
    return version_error(text, "unexpected character '" + std::string(1, rest[0]) +
                                   "' after the patch version number");
  }
  return version;
}

}  // namespace ostrel
