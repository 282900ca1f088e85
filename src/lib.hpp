#pragma once
// The application's command layer: start-up (`run`), the table of IPC commands, the dispatcher
// that answers every call through a responder, argument decoding and the pool for blocking work.
// Nothing here knows about GTK: the window shell, the headless harness and the tests each bring
// their own responder.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings.hpp"
#include "support/json.hpp"
#include "support/platform_facts.hpp"

namespace lib {

using Json = support::json::Json;

// ---------------------------------------------------------------------------------------------
// Answers

// The one way a call is answered. Whoever carries the call (the webview bridge, the harness, a
// test) implements `deliver`; the first resolve or reject wins and every later one is dropped,
// so a call is answered exactly once whichever thread gets there first.
class Responder {
 public:
  virtual ~Responder() = default;
  Responder() = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Sends the value as the call's result. Returns false when the call was already answered.
  // A value that cannot be written as JSON turns into a rejection with the writer's error text.
  // A value made by `prewritten_json` is delivered as the text it carries.
  bool resolve(const Json& value);
  // The same; a prewritten text is taken over instead of copied.
  bool resolve(Json&& value);
  // Sends the value (a command error object or a plain text) as the call's rejection.
  bool reject(const Json& value);
  bool reject_text(std::string_view text) { return reject(Json(std::string(text))); }
  bool reject_error(const settings::CommandError& error);

  bool answered() const { return answered_.load(); }

  // A carrier that can take a long text of an answer ahead of the answer says so here. The work
  // then names the string value the text belongs to (`begin_stream`, a JSON array of object keys
  // and array indices from the outermost value down, e.g. ["content"]) and hands the text over in
  // pieces (`stream`, in order, from the thread doing the work). The carrier appends them, in
  // order, to that string of the answer that follows when the answer is a result; with a rejection
  // they are dropped.
  virtual bool takes_stream() const { return false; }
  virtual void begin_stream(std::string /*path*/) {}
  virtual void stream(std::string_view /*piece*/) {}

 protected:
  // `json_text` is the compact JSON text of the value. Called at most once, from any thread.
  virtual void deliver(bool ok, std::string json_text) = 0;

 private:
  bool claim();
  std::atomic<bool> answered_{false};
};

// The JSON object of a command error: exactly "code" then "message".
// A reply whose compact JSON text is already written, for values too deep for the JSON library's
// writer, which recurses once per nesting level (a scan of a deeply nested folder). It travels
// through the command layer as an opaque value and is delivered byte for byte.
Json prewritten_json(std::string json_text);

Json error_to_json(const settings::CommandError& error);

// ---------------------------------------------------------------------------------------------
// The application handle

// What a command may ask of the application: its data directory and its version. Copyable and
// cheap, so that it can travel with a call into the pool.
class AppHandle {
 public:
  AppHandle() = default;
  // Tests and the harness point the application at another data directory.
  explicit AppHandle(std::filesystem::path data_dir_override) : data_dir_override_(std::move(data_dir_override)) {}

  const std::optional<std::filesystem::path>& data_dir_override() const { return data_dir_override_; }

 private:
  std::optional<std::filesystem::path> data_dir_override_;
};

inline constexpr std::string_view kBundleIdentifier = support::platform::kAppIdentifier;
inline constexpr std::string_view kProductName = "Lanternfold";
inline constexpr std::string_view kPackageVersion = LANTERNFOLD_VERSION;

// The per-user application-data directory, resolved anew on every call through the platform
// facts ($XDG_DATA_HOME/dev.lanternfold.app, else $HOME/.local/share/dev.lanternfold.app), or
// "appDataUnavailable". A handle made for a test or the harness may name its own directory.
[[nodiscard]] settings::Result<std::filesystem::path> app_data_dir(const AppHandle& app);
std::string_view package_version(const AppHandle& app);

// ---------------------------------------------------------------------------------------------
// Invocations and the command table

// The carrier of the call whose work runs on this thread, while the work runs, when that carrier
// takes streamed text; null otherwise.
Responder* streaming_responder();

struct Invocation {
  std::string command;
  Json args;                 // the argument object as the page sent it
  bool raw_payload = false;  // the call carried raw bytes instead of a JSON value
  std::shared_ptr<Responder> responder;
  AppHandle app;
};

enum class CommandRuns { Main, Pool, Task };

struct CommandInfo {
  std::string_view name;
  CommandRuns runs;
  // For pool and task commands: the error code of a work item that does not finish.
  std::string_view task_failure_code;
};

// All 45 commands, in the order of their groups.
std::span<const CommandInfo> command_table();
const CommandInfo* find_command(std::string_view name);

// Handles one call of the program's own commands. Returns false, without answering, for a name
// that is not in the table; synchronous commands have answered when it returns, pool and task
// commands answer later from a pool thread.
bool dispatch(Invocation invocation);

// What the window shell and the harness do with every call that is not a plugin command:
// dispatch it, and refuse an unknown name with "Command NAME not found".
void handle_command(Invocation invocation);

// The refusal of a call whose JSON text does not parse, the same from the window's bridge and the
// harness: "The IPC call is malformed: " and the parser's error. The two faults the parser words
// in its own terms (nesting deeper than it reads, a \u escape of half a surrogate pair) are named
// plainly and without a position, which differs between the window's call text and the harness's
// arguments.
std::string malformed_call_text(std::string_view parse_error);

// ---------------------------------------------------------------------------------------------
// Argument decoding

// Reads the parameters of one call, one key at a time. Each reader yields the value or the
// refusal text "invalid args `key` for command `name`: reason".
class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args, bool raw_payload = false)
      : command_(command), args_(args), raw_payload_(raw_payload) {}

  using Refusal = std::string;
  template <typename T>
  using Read = std::expected<T, Refusal>;
  // A record or enum reader: the value, or the JSON reader's description of the fault.
  template <typename T>
  using ValueReader = std::function<std::expected<T, std::string>(const Json&)>;

  [[nodiscard]] Read<std::string> text(std::string_view key) const;
  [[nodiscard]] Read<std::optional<std::string>> optional_text(std::string_view key) const;
  [[nodiscard]] Read<std::vector<std::string>> texts(std::string_view key) const;
  [[nodiscard]] Read<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
  [[nodiscard]] Read<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  // An enum given by its accepted values, exact and case-sensitive; yields the value's index.
  [[nodiscard]] Read<std::size_t> enum_index(std::string_view key, std::span<const std::string_view> values) const;
  [[nodiscard]] Read<std::optional<std::size_t>> optional_enum_index(std::string_view key,
                                                                     std::span<const std::string_view> values) const;

  template <typename T>
  [[nodiscard]] Read<T> value(std::string_view key, const ValueReader<T>& reader) const {
    auto found = required(key);
    if (!found) return std::unexpected(std::move(found.error()));
    auto read = reader(**found);
    if (!read) return std::unexpected(refusal(key, read.error()));
    return std::move(*read);
  }
  template <typename T>
  [[nodiscard]] Read<std::optional<T>> optional_value(std::string_view key, const ValueReader<T>& reader) const {
    auto found = optional(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::optional<T>{};
    auto read = reader(**found);
    if (!read) return std::unexpected(refusal(key, read.error()));
    return std::optional<T>(std::move(*read));
  }

  std::string refusal(std::string_view key, std::string_view reason) const;

 private:
  // The value under a required key (null included), or the missing-key / raw-payload refusal.
  [[nodiscard]] Read<const Json*> required(std::string_view key) const;
  // The value under an optional key; nullptr for an absent key or null.
  [[nodiscard]] Read<const Json*> optional(std::string_view key) const;

  std::string_view command_;
  const Json& args_;
  bool raw_payload_;
};

// ---------------------------------------------------------------------------------------------
// The pool for blocking work

// A fixed set of threads, as many as the machine has cores (at least two), started on first use
// and kept for the life of the process. Work items never run on the main thread.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // `on_cancel` runs instead of `work` when the pool is destroyed before the work started.
  void submit(std::function<void()> work, std::function<void()> on_cancel = {});
  std::size_t size() const;

  // The pool for blocking work (file system, child processes).
  static BlockingPool& shared();
  // A small separate pool for the update tasks, which must not wait behind blocking work.
  static BlockingPool& tasks();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `work` and turns anything that escapes it into the command's task-failure error, whose
// message says which task failed and why.
[[nodiscard]] settings::Result<Json> run_guarded(std::string_view command, std::string_view task_failure_code,
                                                 const std::function<settings::Result<Json>()>& work);

// ---------------------------------------------------------------------------------------------
// Start-up

// One embedded interface asset: its path on the application's origin and its compressed bytes.
struct EmbeddedAsset {
  std::string_view path;
  std::string_view content_type;
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};

struct AssetSet {
  std::vector<EmbeddedAsset> assets;
  // The script's hash in the policy's source form: 'sha256-BASE64'.
  std::string script_hash;
  // The window icon: 32 x 32 pixels, four bytes (RGBA) a pixel, rows top to bottom.
  std::optional<EmbeddedAsset> window_icon;
};

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width;
  int height;
  int min_width;
  int min_height;
};

// Everything the window runs with, fixed when the executable is built.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string content_security_policy;  // without the script hash
  AssetSet assets;
  std::string window_icon_rgba;  // 32 x 32, four bytes a pixel; empty when none was built in
  std::string updater_public_key;
};

// The policy as served with the page: the script hash added to "script-src".
std::string served_content_security_policy(const AppContext& context);
// The asset's uncompressed bytes, or nullopt for a path that is not in the set.
std::optional<std::string> load_asset(const AssetSet& assets, std::string_view path, std::string_view* content_type);

AppContext build_app_context(AssetSet assets);

// The platform window: runs the application until it quits. Returns an error description when the
// application cannot be built or run.
class WindowShell {
 public:
  virtual ~WindowShell() = default;
  [[nodiscard]] virtual std::expected<void, std::string> run(const AppContext& context) = 0;
};

// Builds the context on a thread with an 8 MiB stack, runs the window, and returns the process's
// exit status (0; 101 with a message on standard error when start-up fails).
int run(WindowShell& shell, AssetSet assets);

}  // namespace lib
