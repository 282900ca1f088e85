#pragma once
// The window shell's plugins that the page may call: native open and save dialogs, clipboard
// text, and restart. Every other plugin command is refused with a plain text.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lib.hpp"

typedef struct _GtkWindow GtkWindow;

namespace platform {

struct PluginHost {
  GtkWindow* parent = nullptr;
  // The executable as it was at start-up; restart starts this file again.
  std::filesystem::path executable;
  // Ends the event loop; the process then exits with status 0.
  std::function<void()> quit;
};

// Answers one "plugin:NAME|COMMAND" call. Runs on the main thread.
void handle_plugin_command(const PluginHost& host, const std::string& command, const lib::Json& args,
                           const std::shared_ptr<lib::Responder>& responder);

// The refusal of a plugin command that the window is not allowed to call.
std::string plugin_refusal_text(const std::string& command);

}  // namespace platform
