// Lanternfold: the desktop application. Command-line arguments are ignored.
#include "lib.hpp"
#include "platform/assets.hpp"
#include "platform/gtk_shell.hpp"

int main() {
  return lib::run(*platform::make_gtk_window_shell(), platform::embedded_assets());
}
