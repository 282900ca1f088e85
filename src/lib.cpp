/*
 * Carries each IPC call from a command name to exactly one answer. dispatch looks the name up in a
 * map built once from the command entries, then runs the call inline or submits it to the shared
 * or task pool. run_invocation decodes the arguments and runs the resulting work under
 * run_guarded, and the outcome reaches a Responder, whose atomic flag lets only the first resolve
 * or reject through to deliver. Values are written as strict compact JSON unless prewritten_json
 * marked them. Start-up builds the fixed application context on a thread with an 8 MiB stack, then
 * hands it to the window shell.
 */
#include "lib.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <utility>

#include "app_updates.hpp"
#include "lib_commands.hpp"
#include "support/embedded.hpp"
#include "support/platform_facts.hpp"

namespace lib {

namespace fs = std::filesystem;
using settings::CommandError;

// ---------------------------------------------------------------------------------------------
// Answers

bool Responder::claim() {
  // Exactly one caller swaps the flag from false to true and gets true; every later caller, on any
  // thread, finds it already set and gets false, which is what makes resolve and reject
  // first-wins.
  bool expected = false;
  return answered_.compare_exchange_strong(expected, true);
}

namespace {

// A prewritten reply is a two-element array: a binary value with this subtype (nothing else makes
// binary values), then the JSON text as a string, moved in and out without being copied.
constexpr std::uint8_t kPrewrittenSubtype = 0x4a;

bool is_prewritten(const Json& value) {
  // An ordinary two-element command result fails the binary check, so only values built by
  // prewritten_json pass.
  if (!value.is_array() || value.size() != 2) return false;
  const Json& mark = value[0];
  return mark.is_binary() && mark.get_binary().has_subtype() && mark.get_binary().subtype() == kPrewrittenSubtype &&
         value[1].is_string();
}

// Compact JSON text; a string that is not valid UTF-8 makes the writer fail.
std::expected<std::string, std::string> write_json(const Json& value) {
  if (is_prewritten(value)) return value[1].get_ref<const std::string&>();
  try {
    // Indent -1 gives compact output; the strict handler makes dump throw on invalid UTF-8 instead
    // of altering bytes, and the thrown message becomes the rejection text.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// The same, taking a prewritten text over instead of copying it.
std::expected<std::string, std::string> write_json(Json&& value) {
  // The text is moved out, so the caller's value no longer holds a usable reply afterwards;
  // resolve delivers it once and drops the value.
  if (is_prewritten(value)) return std::move(value[1].get_ref<std::string&>());
  return write_json(std::as_const(value));
}

std::string quoted_text(std::string_view text) {
  // The replace handler substitutes invalid UTF-8 instead of throwing, so quoting an error text
  // cannot itself fail the way write_json can.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Json prewritten_json(std::string json_text) {
  Json value = Json::array();
  value.push_back(Json::binary({}, kPrewrittenSubtype));
  value.push_back(Json(std::move(json_text)));  // a bundle's reply is as large as the bundle: moved, not copied
  return value;
}

// claim comes first, so a second answer returns false before any writing work; a value the writer
// refuses is still an answer, delivered as ok=false with the error quoted.
bool Responder::resolve(const Json& value) {
  if (!claim()) return false;
  auto text = write_json(value);
  if (text) {
    deliver(true, std::move(*text));
  } else {
    deliver(false, quoted_text(text.error()));
  }
  return true;
}

bool Responder::resolve(Json&& value) {
  if (!claim()) return false;
  auto text = write_json(std::move(value));
  if (text) {
    deliver(true, std::move(*text));
  } else {
    deliver(false, quoted_text(text.error()));
  }
  return true;
}

bool Responder::reject(const Json& value) {
  if (!claim()) return false;
  auto text = write_json(value);
  deliver(false, text ? std::move(*text) : quoted_text(text.error()));
  return true;
}

bool Responder::reject_error(const CommandError& error) {
  return reject(error_to_json(error));
}

Json error_to_json(const CommandError& error) {
  Json object = Json::object();
  object["code"] = error.code;
  object["message"] = error.message;
  return object;
}

// ---------------------------------------------------------------------------------------------
// The application handle

settings::Result<fs::path> app_data_dir(const AppHandle& app) {
  // A handle's override is returned as is, without any platform lookup; otherwise the platform's
  // result, error included, passes through.
  if (app.data_dir_override()) return *app.data_dir_override();
  return support::platform::app_data_dir();
}

std::string_view package_version(const AppHandle&) {
  return kPackageVersion;
}

// ---------------------------------------------------------------------------------------------
// The command table and the dispatcher

namespace {

const std::unordered_map<std::string_view, const CommandEntry*>& entries_by_name() {
  // Built once on first use and never freed, so the string_view keys and entry pointers, which
  // point into command_entries, stay valid for the life of the process. emplace keeps the first
  // entry when two entries share a name.
  static const auto* map = [] {
    auto* built = new std::unordered_map<std::string_view, const CommandEntry*>();
    for (const CommandEntry& entry : command_entries()) built->emplace(entry.info.name, &entry);
    return built;
  }();
  return *map;
}

void answer(Responder& responder, settings::Result<Json>&& result) {
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject_error(result.error());
  }
}

thread_local Responder* current_streaming_responder = nullptr;

// Makes a carrier that takes streamed text the streaming one of this thread for a scope.
class StreamingScope {
 public:
  explicit StreamingScope(Responder& responder)
      : previous_(std::exchange(current_streaming_responder, responder.takes_stream() ? &responder : nullptr)) {}
  ~StreamingScope() { current_streaming_responder = previous_; }
  StreamingScope(const StreamingScope&) = delete;
  StreamingScope& operator=(const StreamingScope&) = delete;

 private:
  Responder* previous_;
};

// Decodes the arguments and runs the work on the calling thread. Anything thrown on the way
// becomes `failure_code`'s error, so that a faulty command never takes the process down.
void run_invocation(const CommandEntry& entry, Invocation& invocation, std::string_view failure_code) {
  // A decode refusal is kept apart from the Result so it is rejected as plain text, not as a
  // code/message object; the null Json returned with it is never delivered.
  std::optional<std::string> refusal;
  auto result = run_guarded(entry.info.name, failure_code, [&]() -> settings::Result<Json> {
    const ArgReader reader(entry.info.name, invocation.args, invocation.raw_payload);
    auto work = entry.decode(reader, invocation.app);
    if (!work) {
      refusal = std::move(work.error());
      return Json();
    }
    // The scope opens after decoding, so only the work itself, not the decoder, sees the streaming
    // carrier.
    const StreamingScope streaming(*invocation.responder);
    return (*work)();
  });
  if (refusal) {
    invocation.responder->reject_text(*refusal);
  } else {
    answer(*invocation.responder, std::move(result));
  }
}

}  // namespace

Responder* streaming_responder() {
  return current_streaming_responder;
}

std::span<const CommandInfo> command_table() {
  static const std::vector<CommandInfo>* table = [] {
    auto* infos = new std::vector<CommandInfo>();
    for (const CommandEntry& entry : command_entries()) infos->push_back(entry.info);
    return infos;
  }();
  return *table;
}

const CommandInfo* find_command(std::string_view name) {
  const auto& map = entries_by_name();
  const auto found = map.find(name);
  return found == map.end() ? nullptr : &found->second->info;
}

namespace {

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {}{} not found", support::json::echo_prefix(name), support::json::echo_rest(name));
}

}  // namespace

// Example: a parse error starting with the recursion-limit text becomes "The IPC call is
// malformed: its JSON is nested more than 127 levels deep", dropping the parser's own wording and
// position; any other error is appended unchanged after the prefix.
std::string malformed_call_text(std::string_view parse_error) {
  constexpr std::string_view kPrefix = "The IPC call is malformed: ";
  if (parse_error.starts_with(support::json::kRecursionLimitExceeded)) {
    return std::string(kPrefix) + "its JSON is nested more than 127 levels deep";
  }
  if (parse_error.starts_with(support::json::kUnexpectedEndOfHexEscape) ||
      parse_error.starts_with(support::json::kLoneLeadingSurrogate)) {
    return std::string(kPrefix) + "a \\u escape holds half of a UTF-16 surrogate pair without the other half";
  }
  return std::string(kPrefix) + std::string(parse_error);
}

bool dispatch(Invocation invocation) {
  const auto& map = entries_by_name();
  const auto found = map.find(invocation.command);
  if (found == map.end()) return false;
  const CommandEntry& entry = *found->second;

  if (entry.info.runs == CommandRuns::Main) {
    run_invocation(entry, invocation, "internalError");
    return true;
  }

  BlockingPool& pool = entry.info.runs == CommandRuns::Pool ? BlockingPool::shared() : BlockingPool::tasks();
  // The responder is copied before invocation is moved into the work lambda, because the cancel
  // callback needs its own reference to answer if the pool is destroyed before the work starts;
  // entry is captured by reference, as the entries are never freed.
  auto responder = invocation.responder;
  pool.submit([&entry, invocation = std::move(
                           invocation)]() mutable { run_invocation(entry, invocation, entry.info.task_failure_code); },
              [&entry, responder] {
                responder->reject_error(CommandError::make(std::string(entry.info.task_failure_code),
                                                           fmt::format("task `{}` was cancelled", entry.info.name)));
              });
  return true;
}

// The name is copied first because invocation is moved into dispatch; a false return, which comes
// only for an unknown name, becomes the not-found refusal here.
void handle_command(Invocation invocation) {
  auto responder = invocation.responder;
  const std::string name = invocation.command;
  if (!dispatch(std::move(invocation))) responder->reject_text(command_not_found_text(name));
}

// ---------------------------------------------------------------------------------------------
// Start-up

namespace {

constexpr std::string_view kContentSecurityPolicy[][2] = {
    {"default-src", "'self'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data: asset: http://asset.localhost"},
    {"font-src", "'self'"},
    {"connect-src", "ipc: http://ipc.localhost"},
    {"object-src", "'none'"},
    {"base-uri", "'self'"},
    {"frame-ancestors", "'none'"},
};

// Example: with hash H the result starts "default-src 'self'; script-src 'self' H; style-src ...";
// with an empty hash script-src stays "'self'" alone. The separator goes before every row but the
// first.
std::string join_policy(std::string_view script_hash) {
  std::string policy;
  for (const auto& [directive, sources] : kContentSecurityPolicy) {
    if (!policy.empty()) policy += "; ";
    policy.append(directive).append(" ").append(sources);
    if (directive == "script-src" && !script_hash.empty()) policy.append(" ").append(script_hash);
  }
  return policy;
}

// The updater's key as the environment gives it, or the marker that says there is none.
std::string updater_public_key_from_env() {
  return app_updates::UpdateConfig::from_build_env().public_key.value_or(
      std::string(app_updates::kPublicKeyPlaceholder));
}

}  // namespace

std::string served_content_security_policy(const AppContext& context) {
  return join_policy(context.assets.script_hash);
}

std::optional<std::string> load_asset(const AssetSet& assets, std::string_view path, std::string_view* content_type) {
  // A linear search returning the first asset whose path is exactly equal; each call inflates the
  // bytes anew, and content_type is written only for a found asset and only when non-null.
  for (const EmbeddedAsset& asset : assets.assets) {
    if (asset.path != path) continue;
    if (content_type != nullptr) *content_type = asset.content_type;
    return support::embedded_inflate(asset.data, asset.size, asset.raw_size);
  }
  return std::nullopt;
}

AppContext build_app_context(AssetSet assets) {
  AppContext context;
  context.product_name = std::string(kProductName);
  context.version = std::string(kPackageVersion);
  context.identifier = std::string(kBundleIdentifier);
  context.window = WindowConfig{"main", "index.html", std::string(kProductName), 1280, 820, 960, 640};
  context.content_security_policy = join_policy({});
  // The icon is inflated before assets is moved into the context below, since it is read from the
  // local parameter.
  if (assets.window_icon) {
    context.window_icon_rgba =
        support::embedded_inflate(assets.window_icon->data, assets.window_icon->size, assets.window_icon->raw_size);
  }
  context.assets = std::move(assets);
  context.updater_public_key = updater_public_key_from_env();
  return context;
}

namespace {

struct ContextThread {
  AssetSet assets;
  std::optional<AppContext> context;
};

// Any exception ends the process at once with status 101, the same status run uses for start-up
// failures, since nothing could be returned to run from this thread.
void* create_context(void* raw) {
  auto* job = static_cast<ContextThread*>(raw);
  try {
    job->context = build_app_context(std::move(job->assets));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the creation of the generated application context failed abnormally: %s\n", error.what());
    std::_Exit(101);
  } catch (...) {
    std::fprintf(stderr, "the creation of the generated application context failed abnormally\n");
    std::_Exit(101);
  }
  return nullptr;
}

}  // namespace

int run(WindowShell& shell, AssetSet assets) {
  // The context is built on a thread of its own with a deep stack, as it is on every platform.
  constexpr std::size_t kStackBytes = 8 * 1024 * 1024;
  // An install replaces the executable on disk; remember which one is running before that can happen.
  app_updates::running_executable();
  // job lives on this stack and is shared with the new thread; it is read again only after
  // pthread_join, so no locking is involved.
  ContextThread job{std::move(assets), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, create_context, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", support::os_error_text(rc).c_str());
    return 101;
  }
  pthread_setname_np(thread, "app-context");
  // After the join job.context is set, because create_context either fills it or ends the process.
  pthread_join(thread, nullptr);

  auto ran = shell.run(*job.context);
  if (!ran) {
    std::fprintf(stderr, "error while running Lanternfold: %s\n", ran.error().c_str());
    return 101;
  }
  return 0;
}

}  // namespace lib
