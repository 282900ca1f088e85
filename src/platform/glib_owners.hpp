#pragma once
// Owners of GLib, GObject and WebKit references: each drops its reference (or frees its memory)
// when it goes out of scope, so no way out of a function forgets one. They are unique_ptrs, so
// they move and never copy; `get()` lends the pointer to a call that does not take it.
#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace platform {

// Calls `Release` on the pointer it is given.
template <auto Release>
struct GReleaser {
  template <typename T>
  void operator()(T* pointer) const {
    Release(pointer);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GReleaser<&g_object_unref>>;
using GCharPtr = std::unique_ptr<gchar, GReleaser<&g_free>>;
using GErrorPtr = std::unique_ptr<GError, GReleaser<&g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, GReleaser<&g_bytes_unref>>;
using GPtrArrayPtr = std::unique_ptr<GPtrArray, GReleaser<&g_ptr_array_unref>>;

// A list of strings as GTK returns it: the list and every string it holds.
inline void free_string_list(GSList* list) {
  g_slist_free_full(list, g_free);
}
using GStringListPtr = std::unique_ptr<GSList, GReleaser<&free_string_list>>;

// WebKit's boxed types, which are counted without GObject.
using WebKitScriptMessageReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, GReleaser<&webkit_script_message_reply_unref>>;
using WebKitUserScriptPtr = std::unique_ptr<WebKitUserScript, GReleaser<&webkit_user_script_unref>>;
using WebKitApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, GReleaser<&webkit_application_info_unref>>;

}  // namespace platform
