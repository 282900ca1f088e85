#include "platform/gtk_shell.hpp"

#include <fmt/format.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/glib_owners.hpp"
#include "platform/plugins.hpp"
#include "support/json_long_strings.hpp"
#include "support/platform_facts.hpp"
#include "support/unicode.hpp"

namespace platform {

namespace {

using lib::Json;

// Defines the page's invoke function. An answer is an array: "ok" or "error" (a rejection carries
// exactly what the backend sent), then the value's JSON text. A long string value (a bundle, a
// file) comes apart from that text: it stands there as null, and the array goes on with, for each
// such value, the JSON array of keys and indices that leads to it and the value itself, either one
// string or the pieces to join (so that the ASCII pieces stay narrow strings on their way). The
// page parses only the short text and puts the values back where they stood.
// Text may also come ahead of the answer: each call carries a number, and the shell hands pieces
// of text to __LANTERNFOLD_STREAM__ with that number (with `nul` when a NUL character follows the
// piece). A long string the backend streams while it writes it is named in the answer with the
// number of its pieces in place of its value; the page appends them to it. A JSON text that is
// long even without its long strings (a large scan's tree) goes ahead the same way, as the last
// pieces, and the answer holds their number in its place.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lanternfold;
  if (!handler) return;
  const own = (object, key) => Object.getOwnPropertyDescriptor(object, key).value;
  const streams = new Map();
  let lastCall = 0;
  const receive = (call, text, nul) => {
    const stream = streams.get(call);
    if (!stream) return;
    stream.pieces.push(nul ? `${text}\u0000` : String(text));
    if (stream.wake && stream.pieces.length >= stream.expected) stream.wake();
  };
  // Waits for the pieces still on their way; a text whose pieces stop coming fails the call.
  const allPieces = (reply, stream) => {
    let expected = typeof reply[1] === "number" ? reply[1] : 0;
    for (let at = 2; at < reply.length; at += 2) if (typeof reply[at + 1] === "number") expected += reply[at + 1];
    if (stream.pieces.length >= expected) return undefined;
    return new Promise((resolve, reject) => {
      let seen = stream.pieces.length;
      const watch = setInterval(() => {
        if (stream.pieces.length > seen) seen = stream.pieces.length;
        else {
          clearInterval(watch);
          reject(new Error("The answer's text stopped arriving before its end"));
        }
      }, 10000);
      stream.expected = expected;
      stream.wake = () => {
        clearInterval(watch);
        resolve();
      };
    });
  };
  // A large answer's steps (joining its text, parsing it, then the page's own work on the value)
  // each run after a frame is drawn, so that none holds the window longer than its own work; a
  // window that draws no frames (hidden) goes on after a short wait.
  const afterFrame = () =>
    new Promise((resolve) => {
      const fallback = setTimeout(resolve, 50);
      requestAnimationFrame(() => {
        clearTimeout(fallback);
        setTimeout(resolve, 0);
      });
    });
  const assemble = (reply, text, pieces) => {
    const holder = [JSON.parse(text)];
    for (let at = 2; at < reply.length; at += 2) {
      const path = [0].concat(JSON.parse(reply[at]));
      let target = holder;
      for (let step = 0; step < path.length - 1; step += 1) target = own(target, path[step]);
      const key = path[path.length - 1];
      const value = reply[at + 1];
      // One join makes one flat string, rather than a pair of strings the page would have to
      // flatten on first use.
      const whole =
        typeof value === "number"
          ? [own(target, key)].concat(pieces.splice(0, value)).join("")
          : typeof value === "string"
            ? value
            : value.join("");
      Object.defineProperty(target, key, { value: whole, writable: true, enumerable: true, configurable: true });
    }
    return holder[0];
  };
  const invoke = (command, args) => {
    lastCall += 1;
    const call = lastCall;
    const stream = { pieces: [], expected: 0, wake: null };
    streams.set(call, stream);
    const message = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args, call });
    return handler
      .postMessage(message)
      .then(async (reply) => {
        await allPieces(reply, stream);
        // A JSON text that came ahead is the last of the pieces; the rest belong to a long string.
        const large = typeof reply[1] === "number";
        const text = large ? stream.pieces.splice(stream.pieces.length - reply[1]).join("") : reply[1];
        if (large) await afterFrame();
        const value = assemble(reply, text, stream.pieces);
        if (large) await afterFrame();
        if (reply[0] === "ok") return value;
        throw value;
      })
      .finally(() => streams.delete(call));
  };
  Object.defineProperty(window, "__LANTERNFOLD__", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  Object.defineProperty(window, "__LANTERNFOLD_STREAM__", {
    value: receive,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();)JS";

// Hands one piece of a streamed text to the page.
constexpr const char* kStreamCall = "__LANTERNFOLD_STREAM__(call, text, nul);";

// A streamed text crosses to the page in pieces of about this many bytes.
constexpr std::size_t kStreamPieceBytes = 1024 * 1024;

// An answer's JSON text at least this long (once its long strings are out) goes ahead of the
// answer as streamed pieces: the webview carries many pieces of a megabyte far faster than one
// reply value of tens of megabytes.
constexpr std::size_t kStreamedTextBytes = 1024 * 1024;

// String values at least this long (as written) travel beside the answer's JSON text.
constexpr std::size_t kLongStringBytes = 64 * 1024;
// A long value's ASCII stretches shorter than this stay inside the piece of their neighbours.
constexpr std::size_t kMinAsciiPiece = 4 * 1024;

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

std::filesystem::path current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

// Carries an answer from whatever thread produced it to the webview on the main thread.
class BridgeResponder final : public lib::Responder {
 public:
  BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~BridgeResponder() override {
    // Every call gets an answer, even from a command that forgot to give one.
    if (!answered()) reject_text("The command ended without an answer");
  }

  // The page numbered the call: a long text of its answer may come ahead of it, into `view`.
  void stream_to(WebKitWebView* view, double call) {
    view_ = view;
    call_ = call;
  }

  bool takes_stream() const override { return view_ != nullptr; }

  void begin_stream(std::string path) override {
    const std::lock_guard lock(stream_mutex_);
    stream_path_ = std::move(path);
  }

  void stream(std::string_view piece) override {
    const std::lock_guard lock(stream_mutex_);
    if (view_ == nullptr || answered()) return;
    pending_.append(piece);
    if (pending_.size() >= kStreamPieceBytes) send_pending();
  }

 protected:
  // Runs on the thread that answered: the answer is taken apart there, and the main thread only
  // turns the pieces into page values. What was streamed and not yet sent goes first.
  void deliver(bool ok, std::string json_text) override {
    auto* answer = new Answer{std::move(context_), std::move(reply_), ok, std::move(json_text), {}, {}, 0, 0};
    if (auto parts = support::json::take_out_long_strings(answer->json_text, kLongStringBytes)) {
      answer->json_text = std::move(parts->rest);
      answer->long_strings = std::move(parts->strings);
    }
    {
      const std::lock_guard lock(stream_mutex_);
      if (ok && stream_path_) {
        send_pending();
        answer->stream_path = std::move(*stream_path_);
        answer->streamed_pieces = sent_pieces_;
      }
      if (view_ != nullptr && answer->json_text.size() >= kStreamedTextBytes) {
        // Pieces of a string streamed for an answer that failed were never named: the page drops
        // them with the call.
        send_pending();
        const std::size_t before = sent_pieces_;
        for (const std::string_view piece : support::utf8_pieces(answer->json_text, kStreamPieceBytes)) {
          pending_.assign(piece);
          send_pending();
        }
        answer->text_pieces = sent_pieces_ - before;
        answer->json_text = std::string();
      }
    }
    g_main_context_invoke(nullptr, &Answer::send, answer);
  }

 private:
  // A piece of a streamed text on its way to the main thread. A NUL character cannot cross inside
  // a piece: the text is cut after each, and the page puts it back.
  struct StreamPiece {
    GObjectPtr<WebKitWebView> view;
    double call = 0;
    std::string text;

    static gboolean send(gpointer data) {
      const std::unique_ptr<StreamPiece> piece(static_cast<StreamPiece*>(data));
      std::string_view rest = piece->text;
      while (true) {
        const std::size_t nul = rest.find('\0');
        const std::string segment(rest.substr(0, nul));
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&arguments, "{sv}", "call", g_variant_new_double(piece->call));
        g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(segment.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "nul", g_variant_new_double(nul != std::string_view::npos ? 1 : 0));
        webkit_web_view_call_async_javascript_function(piece->view.get(), kStreamCall, -1,
                                                       g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
      }
      return G_SOURCE_REMOVE;
    }
  };

  // Sends what was streamed since the last piece (the stream lock held).
  void send_pending() {
    if (pending_.empty()) return;
    sent_pieces_ += 1 + static_cast<std::size_t>(std::count(pending_.begin(), pending_.end(), '\0'));
    auto* piece =
        new StreamPiece{GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view_))), call_, std::move(pending_)};
    pending_ = std::string();
    g_main_context_invoke(nullptr, &StreamPiece::send, piece);
  }

  // The reply and its context travel to the main thread with the answer and are released there.
  struct Answer {
    GObjectPtr<JSCContext> context;
    WebKitScriptMessageReplyPtr reply;
    bool ok = false;
    std::string json_text;
    std::vector<support::json::LongString> long_strings;
    // The string a streamed text belongs to, and how many pieces of it were sent.
    std::string stream_path;
    std::size_t streamed_pieces = 0;
    // When the JSON text went ahead as the last pieces of the stream, how many they are.
    std::size_t text_pieces = 0;

    // A page string of UTF-8 bytes with their length: no scan for the end, and text that is all
    // ASCII is copied as it is rather than widened.
    JSCValue* page_string(std::string_view text) const {
      const GBytesPtr bytes(g_bytes_new_static(text.data(), text.size()));
      return jsc_value_new_string_from_bytes(context.get(), bytes.get());
    }

    // A long value as one page string, or as its pieces when some of them are all ASCII.
    JSCValue* page_text(std::string_view text) const {
      const auto pieces = support::json::ascii_pieces(text, kMinAsciiPiece);
      if (pieces.size() == 1) return page_string(text);
      const GPtrArrayPtr items(g_ptr_array_new_with_free_func(g_object_unref));
      for (const std::string_view piece : pieces) g_ptr_array_add(items.get(), page_string(piece));
      return jsc_value_new_array_from_garray(context.get(), items.get());
    }

    static gboolean send(gpointer data) {
      const std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
      // The array owns one reference to each element.
      const GPtrArrayPtr items(g_ptr_array_new_with_free_func(g_object_unref));
      g_ptr_array_add(items.get(), answer->page_string(answer->ok ? "ok" : "error"));
      g_ptr_array_add(items.get(),
                      answer->text_pieces > 0
                          ? jsc_value_new_number(answer->context.get(), static_cast<double>(answer->text_pieces))
                          : answer->page_string(answer->json_text));
      for (const auto& part : answer->long_strings) {
        g_ptr_array_add(items.get(), answer->page_string(part.path));
        g_ptr_array_add(items.get(), answer->page_text(part.value));
      }
      if (!answer->stream_path.empty()) {
        g_ptr_array_add(items.get(), answer->page_string(answer->stream_path));
        g_ptr_array_add(items.get(),
                        jsc_value_new_number(answer->context.get(), static_cast<double>(answer->streamed_pieces)));
      }
      const GObjectPtr<JSCValue> value(jsc_value_new_array_from_garray(answer->context.get(), items.get()));
      webkit_script_message_reply_return_value(answer->reply.get(), value.get());
      return G_SOURCE_REMOVE;
    }
  };

  WebKitScriptMessageReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
  WebKitWebView* view_ = nullptr;
  double call_ = 0;
  std::mutex stream_mutex_;
  std::optional<std::string> stream_path_;
  std::string pending_;
  std::size_t sent_pieces_ = 0;
};

class GtkWindowShell final : public lib::WindowShell {
 public:
  std::expected<void, std::string> run(const lib::AppContext& context) override;

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);

  WebKitWebView* new_web_view(WebKitWebContext* web_context, bool automation, bool devtools);
  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void quit() { gtk_main_quit(); }

  const lib::AppContext* context_ = nullptr;
  std::string served_policy_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  PluginHost plugins_;
};

// The view holds its own references to the content manager and the settings it is made with.
WebKitWebView* GtkWindowShell::new_web_view(WebKitWebContext* web_context, bool automation, bool devtools) {
  const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-with-reply-received::lanternfold", G_CALLBACK(&on_script_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "lanternfold", nullptr);
  const WebKitUserScriptPtr bridge(webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                          nullptr));
  webkit_user_content_manager_add_script(content.get(), bridge.get());

  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  if (devtools) webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
  // Without a GPU, GL is drawn by the CPU, where compositing the page's layers costs far more than
  // painting the page directly: a fresh window's first paint took about twice as long, and a
  // scroll had the window composited again on every core for seconds after.
  if (!support::platform::has_render_node("/dev/dri") || env_flag("LIBGL_ALWAYS_SOFTWARE")) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                      content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                      automation ? TRUE : FALSE, nullptr));
}

std::expected<void, std::string> GtkWindowShell::run(const lib::AppContext& context) {
  context_ = &context;
  served_policy_ = lib::served_content_security_policy(context);
  plugins_.executable = current_executable();
  plugins_.quit = [this] { quit(); };

  g_set_prgname("lanternfold");
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));

  const bool automation = env_flag("LANTERNFOLD_WEBVIEW_AUTOMATION");
  const bool devtools = env_flag("LANTERNFOLD_DEVTOOLS");

  WebKitWebContext* web_context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(), &on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(&on_automation_started), this);
  }

  view_ = new_web_view(web_context, automation, devtools);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
  // A close request (an automation session ending, for one) closes the window and so the app.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);
  if (!devtools) {
    // Without developer tools the context menu would offer nothing but reload and inspect.
    g_signal_connect(
        view_, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                       gpointer) -> gboolean {
          return webkit_hit_test_result_context_is_editable(hit) ? FALSE : (webkit_context_menu_remove_all(menu), TRUE);
        }),
        nullptr);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  plugins_.parent = window;
  gtk_window_set_title(window, context.window.title.c_str());
  gtk_window_set_default_size(window, context.window.width, context.window.height);
  GdkGeometry geometry{};
  geometry.min_width = context.window.min_width;
  geometry.min_height = context.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (context.window_icon_rgba.size() == 32 * 32 * 4) {
    const GObjectPtr<GdkPixbuf> icon(
        gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(context.window_icon_rgba.data()), GDK_COLORSPACE_RGB,
                                 TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr));
    gtk_window_set_icon(window, icon.get());
  }
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&on_key_press), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  webkit_web_view_load_uri(view_, fmt::format("{}/{}", kAppOrigin, context.window.page).c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_main();
  return {};
}

gboolean GtkWindowShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool command = (modifiers & (GDK_CONTROL_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0 &&
                       (modifiers & (GDK_SHIFT_MASK | GDK_MOD1_MASK)) == 0;
  if (command && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
    static_cast<GtkWindowShell*>(self)->quit();
    return TRUE;
  }
  return FALSE;
}

void GtkWindowShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkWindowShell*>(self);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/" + shell->context_->window.page;

  std::string_view content_type;
  std::optional<std::string> body;
  if (is_app_uri(uri)) body = lib::load_asset(shell->context_->assets, path, &content_type);

  const bool found = body.has_value();
  if (!found) {
    body = "Not Found";
    content_type = "text/plain";
  }
  const GBytesPtr bytes(g_bytes_new(body->data(), body->size()));
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  webkit_uri_scheme_response_set_status(response.get(), found ? 200 : 404, found ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  // The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (found && content_type == "text/html") {
    soup_message_headers_append(headers, "Content-Security-Policy", shell->served_policy_.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkWindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

gboolean GtkWindowShell::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                           WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkWindowShell*>(self)->handle_message(message, reply);
  return TRUE;
}

void GtkWindowShell::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto responder = std::make_shared<BridgeResponder>(reply, jsc_value_get_context(message));
  const char* page = webkit_web_view_get_uri(view_);
  if (page == nullptr || !is_app_uri(page)) {
    responder->reject_text("The Lanternfold bridge answers only the application's own page");
    return;
  }
  Json call;
  if (jsc_value_is_string(message)) {
    const GCharPtr text(jsc_value_to_string(message));
    auto parsed = support::json::parse(text.get());
    if (!parsed) {
      responder->reject_text(lib::malformed_call_text(parsed.error()));
      return;
    }
    call = std::move(*parsed);
  }
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    responder->reject_text("The IPC call is malformed");
    return;
  }
  // A call the page numbered can take a long text of its answer ahead of the answer.
  if (call.contains("call") && call["call"].is_number_unsigned()) {
    responder->stream_to(view_, static_cast<double>(call["call"].get<std::uint64_t>()));
  }
  std::string command = call["cmd"].get<std::string>();
  Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
  if (command.starts_with("plugin:")) {
    handle_plugin_command(plugins_, command, args, responder);
    return;
  }
  lib::handle_command(lib::Invocation{std::move(command), std::move(args), false, responder, lib::AppHandle{}});
}

void GtkWindowShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  const WebKitApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "Lanternfold");
  webkit_application_info_set_version(info.get(), 0, 1, 0);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_automation_create_web_view), self);
}

WebKitWebView* GtkWindowShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkWindowShell*>(self)->view_;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return uri.starts_with(prefix) || uri == kAppOrigin;
}

std::unique_ptr<lib::WindowShell> make_gtk_window_shell() {
  return std::make_unique<GtkWindowShell>();
}

}  // namespace platform
