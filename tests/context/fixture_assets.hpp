#pragma once

#include "ostrel/context.hpp"

namespace context_test {

// "/page.html" and "/script.js" from tests/context/fixtures, compressed at build time.
ostrel::EmbeddedAssetTable fixture_asset_table();

}  // namespace context_test
