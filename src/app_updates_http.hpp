#pragma once
// The update client's transfers: libcurl restricted to HTTPS (redirects too), peer and host
// verification always on, a size cap and time limits per transfer from the `UpdateContext`.
// Internal to the updater (src/app_updates*.cpp); the only updater code that includes libcurl.
#include <expected>
#include <string>

#include "app_updates.hpp"

namespace app_updates {

struct ParsedUrl {
  std::string text;    // the URL as libcurl normalises it
  std::string scheme;  // lower case
};

// An absolute URL of any scheme; the error is libcurl's text for what does not parse.
[[nodiscard]] std::expected<ParsedUrl, std::string> parse_absolute_url(const std::string& text);

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The manifest and the package have their own size caps, time limits and error texts.
enum class TransferKind { Manifest, Package };

// A GET over HTTPS only, redirects only to HTTPS, with peer and host verification always on.
[[nodiscard]] std::expected<HttpResponse, UpdateError> https_get(const std::string& url, TransferKind kind,
                                                                 const UpdateContext& context);

}  // namespace app_updates
