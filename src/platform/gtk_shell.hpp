#pragma once
// The window shell on GTK 3 and WebKitGTK 4.1: one window with the embedded page, the asset
// scheme, the IPC bridge, the plugins, and the switches for development and end-to-end tests.
#include <memory>

#include "lib.hpp"

namespace platform {

// The application's own origin; the bridge answers pages from it only.
inline constexpr std::string_view kAppScheme = "lanternfold";
inline constexpr std::string_view kAppOrigin = "lanternfold://app";

// True for a URI on the application's own origin ("lanternfold://app/...").
bool is_app_uri(std::string_view uri);

std::unique_ptr<lib::WindowShell> make_gtk_window_shell();

}  // namespace platform
