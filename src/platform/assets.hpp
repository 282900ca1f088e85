#pragma once
// The interface assets and the window icon compiled into the application (generated at build time
// from the page build and icons/32x32.png).
#include "lib.hpp"

namespace platform {

lib::AssetSet embedded_assets();

}  // namespace platform
