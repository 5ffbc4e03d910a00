// URL patterns in the constructor-string form of the WHATWG URL Pattern standard.
//
// The text is split into its eight components by the standard's constructor-string parser,
// each component is parsed into parts (fixed text, named groups, wildcards, "{...}" groups
// and their modifiers), and the parts are compiled into a small automaton that is run over
// the matching component of a parsed page address. The automaton is simulated breadth-first,
// so a match costs time in proportion to the component's length whatever the pattern, and it
// needs no memory beyond the stack.
//
// Left out: custom regular-expression groups such as "(\\d+)" (only the two that spell a
// wildcard, "(.*)" and the segment wildcard, are accepted) and non-ASCII group names. A
// pattern that uses them fails to compile with an error that says so.

#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "constructor_string.hpp"
#include "ostrel/acl.hpp"
#include "pattern_automaton.hpp"
#include "pattern_canonical.hpp"
#include "pattern_parts.hpp"
#include "pattern_tokenizer.hpp"

namespace ostrel {

using namespace url_pattern;

class OriginPattern {
 public:
  std::array<Component, kComponentCount> components;
};

Result<OriginPatternRef> origin_pattern_compile(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return make_error("URL pattern " + quoted(text) + ": " + why);
  };
  auto tokens = tokenize(text, Policy::Lenient);
  if (!tokens) return fail(tokens.error().message);
  auto parsed = parse_constructor_string(text, std::move(*tokens));
  if (!parsed) return fail(parsed.error().message);
  ComponentTexts init = std::move(*parsed);
  if (!init[kProtocol]) return fail("it names no scheme, and there is no base address to take one from");

  // What this program's grants leave out means "anything": no query and no fragment, and a
  // bare "/" path.
  if (!init[kSearch] || init[kSearch]->empty()) init[kSearch] = "*";
  if (!init[kHash] || init[kHash]->empty()) init[kHash] = "*";
  if (!init[kPathname] || init[kPathname]->empty() || *init[kPathname] == "/") init[kPathname] = "*";
  for (auto& component : init) {
    if (!component) component = "*";
  }
  for (const auto scheme : kSpecialSchemes) {
    const auto default_port = url_default_port(scheme);
    if (*init[kProtocol] == scheme && default_port && *init[kPort] == std::to_string(*default_port)) {
      init[kPort] = "";
    }
  }

  auto pattern = std::make_shared<OriginPattern>();
  auto compile = [&](ComponentIndex index, Encoder encode, Options options) -> Result<void> {
    auto component = compile_component(*init[index], encode, options);
    if (!component) return make_error(std::string(kComponentNames[index]) + ": " + component.error().message);
    pattern->components[index] = std::move(*component);
    return {};
  };
  if (auto r = compile(kProtocol, canonicalize_protocol, kDefaultOptions); !r) return fail(r.error().message);
  const bool special = matches_a_special_scheme(pattern->components[kProtocol]);
  if (auto r = compile(kUsername, canonicalize_userinfo, kDefaultOptions); !r) return fail(r.error().message);
  if (auto r = compile(kPassword, canonicalize_userinfo, kDefaultOptions); !r) return fail(r.error().message);
  auto hostname = compile_hostname(*init[kHostname], special);
  if (!hostname) return fail(std::string(kComponentNames[kHostname]) + ": " + hostname.error().message);
  pattern->components[kHostname] = std::move(*hostname);
  if (auto r = compile(kPort, canonicalize_port, kDefaultOptions); !r) return fail(r.error().message);
  if (auto r = special ? compile(kPathname, canonicalize_pathname, kPathnameOptions)
                       : compile(kPathname, canonicalize_opaque_pathname, kDefaultOptions);
      !r) {
    return fail(r.error().message);
  }
  if (auto r = compile(kSearch, canonicalize_search, kDefaultOptions); !r) return fail(r.error().message);
  if (auto r = compile(kHash, canonicalize_hash, kDefaultOptions); !r) return fail(r.error().message);
  return OriginPatternRef(std::move(pattern));
}

bool origin_pattern_matches(const OriginPattern& pattern, const Url& page) {
  const auto& c = pattern.components;
  char port_text[8];
  std::size_t port_length = 0;
  if (page.port) {
    port_length = static_cast<std::size_t>(std::to_chars(port_text, port_text + sizeof port_text, *page.port).ptr - port_text);
  }
  return c[kProtocol].matches(page.scheme) && c[kHostname].matches(page.host ? *page.host : std::string_view()) &&
         c[kPort].matches(std::string_view(port_text, port_length)) && c[kUsername].matches(page.username) &&
         c[kPassword].matches(page.password) && c[kPathname].matches(page.path) &&
         c[kSearch].matches(page.query ? *page.query : std::string_view()) &&
         c[kHash].matches(page.fragment ? *page.fragment : std::string_view());
}

}  // namespace ostrel
