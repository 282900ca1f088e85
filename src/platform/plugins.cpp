/*
 * Answers the page's plugin calls on the window's main thread: handle_plugin_command matches the
 * whole command text against four allowed names, hands each to a handler, and gives any other
 * command a refusal text. Dialog calls read their "options" argument into DialogOptions. They then
 * either take a scripted answer from a file named in the environment or show a native GTK file
 * chooser whose response callback resolves the responder later. Clipboard writes and restart
 * resolve at once; restart spawns the start-up executable again and then ends the event loop.
 */
#include "platform/plugins.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/glib_owners.hpp"

namespace platform {

namespace {

using lib::Json;

// Commands are compared with the whole "plugin:NAME|COMMAND" text, so another command of an
// allowed plugin, such as "plugin:dialog|message", falls through to the refusal.
constexpr std::string_view kDialogOpen = "plugin:dialog|open";
constexpr std::string_view kDialogSave = "plugin:dialog|save";
constexpr std::string_view kClipboardWrite = "plugin:clipboard-manager|write_text";
constexpr std::string_view kRestart = "plugin:process|restart";

// Plugins and core modules that exist but whose commands this window may not call.
constexpr std::array<std::string_view, 13> kKnownPlugins = {
    "dialog", "clipboard-manager", "process", "updater", "app",   "event", "image", "menu",
    "path",   "resources",         "tray",    "webview", "window"};

// ---------------------------------------------------------------------------------------------
// Dialog options

struct DialogOptions {
  std::string title;
  bool directory = false;
  // Ignored for save dialogs: show_dialog neither enables multiple selection nor answers with a
  // list when saving.
  bool multiple = false;
  bool can_create_directories = false;
  std::string default_path;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

// Reads args["options"] through the lambda below, which rejects a non-object and leaves each
// absent or null key at its default.
std::expected<DialogOptions, std::string> read_dialog_options(std::string_view command, const Json& args) {
  const lib::ArgReader reader(command, args);
  const lib::ArgReader::ValueReader<DialogOptions> options_reader =
      [](const Json& value) -> std::expected<DialogOptions, std::string> {
    if (!value.is_object()) return std::unexpected(support::json::invalid_type(value, "struct DialogOptions"));
    DialogOptions options;
    auto flag = [&](const char* key, bool& out) -> std::optional<std::string> {
      if (!value.contains(key) || value[key].is_null()) return std::nullopt;
      auto read = support::json::read_bool(value[key]);
      if (!read) return read.error();
      out = *read;
      return std::nullopt;
    };
    auto text = [&](const char* key, std::string& out) -> std::optional<std::string> {
      if (!value.contains(key) || value[key].is_null()) return std::nullopt;
      auto read = support::json::read_string(value[key]);
      if (!read) return read.error();
      out = *read;
      return std::nullopt;
    };
    // Every lambda in the braced list runs before the loop, so each readable key is stored even
    // when another failed; the loop then returns the first fault in list order, so a bad
    // "directory" is reported before a bad "title".
    for (auto fault : {flag("directory", options.directory), flag("multiple", options.multiple),
                       flag("canCreateDirectories", options.can_create_directories), text("title", options.title),
                       text("defaultPath", options.default_path)}) {
      if (fault) return std::unexpected(*fault);
    }
    if (value.contains("filters") && !value["filters"].is_null()) {
      if (!value["filters"].is_array())
        return std::unexpected(support::json::invalid_type(value["filters"], "a sequence"));
      for (const Json& item : value["filters"]) {
        if (!item.is_object()) return std::unexpected(support::json::invalid_type(item, "struct DialogFilter"));
        DialogOptions::Filter filter;
        // A name that read_string refuses just leaves the name empty; only a bad extensions list
        // fails the options.
        if (auto name = support::json::read_string(item.value("name", Json()))) filter.name = *name;
        // Unlike the top-level keys, a null "extensions" is not skipped here but handed to
        // read_string_list.
        if (item.contains("extensions")) {
          auto extensions = support::json::read_string_list(item["extensions"]);
          if (!extensions) return std::unexpected(extensions.error());
          filter.extensions = std::move(*extensions);
        }
        options.filters.push_back(std::move(filter));
      }
    }
    return options;
  };
  return reader.value<DialogOptions>("options", options_reader);
}

// ---------------------------------------------------------------------------------------------
// Scripted answers for end-to-end tests: native dialogs cannot be driven, so when
// LANTERNFOLD_TEST_DIALOG_ANSWERS names a file holding a JSON array, each dialog takes the next
// answer from it, and the options it was given are appended to FILE.calls as JSON lines.

std::optional<std::string> scripted_answers_file() {
  // An unset or empty variable means real dialogs are shown.
  const char* file = std::getenv("LANTERNFOLD_TEST_DIALOG_ANSWERS");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

Json next_scripted_answer(const std::string& file, std::string_view command, const Json& args) {
  static std::mutex mutex;
  // Shared by every open and save dialog of the process and guarded by the mutex, so answers are
  // taken in call order; with [["a"], null] the first call gets ["a"], the second null, and every
  // later one null because next stays past the end.
  static std::size_t next = 0;
  std::lock_guard lock(mutex);
  {
    // The call is logged before the answers are read, so it is recorded even when the answers file
    // is missing or unparsable; the inner scope closes the stream before returning.
    std::ofstream calls(file + ".calls", std::ios::app);
    Json record = Json::object();
    record["command"] = command;
    record["options"] = args.is_object() && args.contains("options") ? args["options"] : Json();
    // A dump width of -1 keeps each record on one line, and the replace handler substitutes
    // invalid UTF-8 instead of throwing.
    calls << record.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  }
  std::ifstream in(file);
  Json answers;
  try {
    // The file is re-read on each call; a missing or malformed file answers null, like a cancelled
    // dialog, without advancing the counter.
    answers = Json::parse(in);
  } catch (const std::exception&) {
    return Json();
  }
  if (!answers.is_array() || next >= answers.size()) return Json();
  return answers[next++];
}

// ---------------------------------------------------------------------------------------------
// Native dialogs

// Lives from the dialog's showing to its answer; the chooser is released first, then the responder.
struct PendingDialog {
  bool multiple;
  std::shared_ptr<lib::Responder> responder;
  GObjectPtr<GtkFileChooserNative> chooser;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  // Any response but accept, including closing the dialog, answers null.
  Json answer;  // null: cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // With multiple the answer is an array of paths; otherwise a single path string, or null if
    // the chooser has no filename.
    if (pending->multiple) {
      answer = Json::array();
      const GStringListPtr names(gtk_file_chooser_get_filenames(chooser));
      for (GSList* item = names.get(); item != nullptr; item = item->next) {
        answer.push_back(std::string(static_cast<char*>(item->data)));
      }
    } else if (const GCharPtr name(gtk_file_chooser_get_filename(chooser)); name) {
      answer = std::string(name.get());
    }
  }
  pending->responder->resolve(answer);
}

void show_dialog(const PluginHost& host, bool save, const DialogOptions& options,
                 const std::shared_ptr<lib::Responder>& responder) {
  // Save wins over directory: a save call with directory true still gets the save action and the
  // "_Save" label.
  const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GObjectPtr<GtkFileChooserNative> owner(
      gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), host.parent, action,
                                  save ? "_Save" : (options.directory ? "_Select" : "_Open"), "_Cancel"));
  GtkFileChooserNative* chooser = owner.get();
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Only local files are offered, since the answer is built from file names rather than URIs.
  gtk_file_chooser_set_local_only(file_chooser, TRUE);
  // Save dialogs may always create folders; open dialogs only when canCreateDirectories is set.
  gtk_file_chooser_set_create_folders(file_chooser, save || options.can_create_directories);
  if (!save) gtk_file_chooser_set_select_multiple(file_chooser, options.multiple);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    // For "/tmp/out/notes.txt" the folder becomes "/tmp/out" if it is a directory and the name
    // "notes.txt"; a bare "notes.txt" has no parent, so only the name is set.
    if (!options.default_path.empty()) {
      const std::filesystem::path suggested(options.default_path);
      if (suggested.has_parent_path() && std::filesystem::is_directory(suggested.parent_path())) {
        gtk_file_chooser_set_current_folder(file_chooser, suggested.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(file_chooser, suggested.filename().c_str());
    }
  }
  for (const auto& filter_options : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, filter_options.name.c_str());
    for (const std::string& extension : filter_options.extensions) {
      // Each extension becomes a glob, so "txt" matches "*.txt"; a filter with no extensions gets
      // no patterns.
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(file_chooser, filter);
  }
  // The chooser's ownership moves into PendingDialog, which on_dialog_response deletes, so the raw
  // chooser pointer stays valid until the answer.
  auto* pending = new PendingDialog{!save && options.multiple, responder, std::move(owner)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), pending);
  // Showing returns at once; the responder is resolved later by the response callback.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void handle_dialog(const PluginHost& host, std::string_view command, bool save, const Json& args,
                   const std::shared_ptr<lib::Responder>& responder) {
  // The short name labels argument errors, while the full command is what the scripted path logs.
  const std::string_view short_name = save ? "save" : "open";
  auto options = read_dialog_options(short_name, args);
  if (!options) {
    responder->reject_text(options.error());
    return;
  }
  // Options are checked before the scripted path, so tests see the same rejections as real
  // dialogs.
  if (auto file = scripted_answers_file()) {
    responder->resolve(next_scripted_answer(*file, command, args));
    return;
  }
  show_dialog(host, save, *options, responder);
}

// ---------------------------------------------------------------------------------------------
// Clipboard and restart

void handle_clipboard_write(const Json& args, const std::shared_ptr<lib::Responder>& responder) {
  const lib::ArgReader reader("write_text", args);
  auto text = reader.text("text");
  if (!text) {
    responder->reject_text(text.error());
    return;
  }
  // The text goes to the CLIPBOARD selection, not PRIMARY; store asks a clipboard manager to keep
  // it after the window exits.
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
  gtk_clipboard_store(clipboard);
  responder->resolve(Json());
}

void handle_restart(const PluginHost& host, const std::shared_ptr<lib::Responder>& responder) {
  std::string path = host.executable.string();
  // The new process gets only its own path as argv, so it starts with no arguments.
  gchar* argv[] = {path.data(), nullptr};
  GError* failure = nullptr;
  const gboolean started =
      g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr, &failure);
  // The wrapper takes the error either way; it is null on success and read only when spawning
  // failed.
  const GErrorPtr error(failure);
  if (!started) {
    responder->reject_text(fmt::format("Unable to restart Lanternfold: {}", error->message));
    return;
  }
  // The responder is resolved before quit ends the event loop.
  responder->resolve(Json());
  host.quit();
}

}  // namespace

std::string plugin_refusal_text(const std::string& command) {
  // For "plugin:updater|check" the plugin is "updater", which is known, giving
  // "plugin:updater|check not allowed"; "plugin:foo|bar" gives "plugin foo not found"; without a
  // '|' the whole rest is taken as the name.
  const std::string_view rest = std::string_view(command).substr(std::string_view("plugin:").size());
  const std::string_view plugin = rest.substr(0, rest.find('|'));
  for (std::string_view known : kKnownPlugins) {
    if (plugin == known) return fmt::format("{} not allowed", command);
  }
  return fmt::format("plugin {} not found", plugin);
}

void handle_plugin_command(const PluginHost& host, const std::string& command, const Json& args,
                           const std::shared_ptr<lib::Responder>& responder) {
  if (command == kDialogOpen) {
    handle_dialog(host, command, false, args, responder);
  } else if (command == kDialogSave) {
    handle_dialog(host, command, true, args, responder);
  } else if (command == kClipboardWrite) {
    handle_clipboard_write(args, responder);
  } else if (command == kRestart) {
    handle_restart(host, responder);
  } else {
    responder->reject_text(plugin_refusal_text(command));
  }
}

}  // namespace platform
