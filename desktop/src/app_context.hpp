#pragma once
// The program's application context, built once on the context-creation thread.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/context.hpp"

namespace pelmora {

// The configuration compiled into the program from app.json.
ostrel::AppConfiguration configured_configuration();

// Builds the whole context from the values compiled into the program. A compiled-in text
// that does not parse is a fatal stop (which unwinds: there is no partial context).
ostrel::AppContext generate_app_context(ostrel::EmbeddedAssetTable assets);

// The same around a given configuration: configured_configuration(), as the program has it,
// or one changed by a test.
ostrel::AppContext generate_app_context(ostrel::EmbeddedAssetTable assets,
                                        ostrel::AppConfiguration config);

// The body of the context-creation thread.
ostrel::AppContext context_thread_body(ostrel::EmbeddedAssetTable assets);

// The package version parsed from its text; a text that does not parse is a fatal stop.
ostrel::SemVer parse_version_or_stop(std::string_view text);

// The scripts added to every page the shell creates, in order: the core page API and the
// plugins' page APIs, there because the configuration's global page API switch is on.
// Absent when it is off, so that pages get no page-global object.
std::optional<std::vector<std::string_view>> page_api_scripts(const ostrel::AppSettings& app);

// Settings of desktop/config/app.json, generated from it at build time.
namespace configured {

std::vector<ostrel::WindowDefinition> windows();
bool global_page_api();
ostrel::SecuritySettings security();
std::optional<std::string_view> frontend_dist();
std::vector<std::string_view> bundle_icons();
std::map<std::string, nlohmann::json> plugins();

}  // namespace configured

}  // namespace pelmora
