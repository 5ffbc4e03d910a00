/*
 * Supplies the default packaging settings for RPM, iOS and macOS bundles as value-initialized
 * structs.
 */
#include "ostrel/app_configuration.hpp"

namespace ostrel {

RpmBundleSettings rpm_bundle_defaults() { return RpmBundleSettings{}; }

IosBundleSettings ios_bundle_defaults() { return IosBundleSettings{}; }

MacosBundleSettings macos_bundle_defaults() { return MacosBundleSettings{}; }

}  // namespace ostrel
