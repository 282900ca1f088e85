/*
 * Performs the update client's HTTPS transfers with libcurl and parses absolute URLs. https_get
 * collects the response body in memory through the collect callback, capped at the manifest or
 * package byte limit taken from the UpdateContext. It allows only https for the request and its
 * redirects, verifies the peer and host, and turns curl failures into UpdateError kinds.
 * parse_absolute_url normalises a URL and lowercases its scheme so callers can check it. The curl
 * library is initialised once per process, before the first transfer.
 */
#include "app_updates_http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

namespace app_updates {

namespace {

// Owns a curl URL handle and frees it on scope exit. The handle is null when allocation fails,
// which parse_absolute_url checks first.
struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
};

// Runs curl_global_init on the first call only, through a function-local static that the language
// initialises once, even across threads.
void global_init_once() {
  static const bool ready = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)ready;
}

// Shared between https_get and collect: limit is the byte cap, and over_limit records that collect
// stopped the transfer because of it.
struct Download {
  std::string body;
  std::size_t limit = 0;
  bool over_limit = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const std::size_t bytes = size * count;
  // Example: with limit 1024 and 1000 bytes held, a 100-byte chunk gives 1100 > 1024, so nothing
  // is appended. Returning 0 instead of the byte count makes curl abort with a write error.
  if (download->body.size() + bytes > download->limit) {
    download->over_limit = true;
    return 0;  // aborts the transfer
  }
  download->body.append(data, bytes);
  return bytes;
}

std::unexpected<UpdateError> failure(UpdateErrorKind kind, std::string description) {
  return std::unexpected(UpdateError{kind, std::move(description)});
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_absolute_url(const std::string& text) {
  UrlHandle url;
  if (url.handle == nullptr) return std::unexpected("out of memory");
  // CURLU_NON_SUPPORT_SCHEME lets URLs with schemes curl does not support still parse, so the
  // caller can reject them by scheme rather than get a parse error.
  const CURLUcode set = curl_url_set(url.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (set != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(set)));
  char* scheme = nullptr;
  char* full = nullptr;
  // A relative text has no scheme, so the first get fails. Either pointer may still be null here,
  // which curl_free accepts.
  if (curl_url_get(url.handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(url.handle, CURLUPART_URL, &full, 0) != CURLUE_OK) {
    curl_free(scheme);
    curl_free(full);
    return std::unexpected("relative URL without a base");
  }
  ParsedUrl parsed{full, scheme};
  curl_free(scheme);
  curl_free(full);
  // Lowercased so that "HTTPS" compares equal to "https".
  for (char& c : parsed.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return parsed;
}

std::expected<HttpResponse, UpdateError> https_get(const std::string& url, TransferKind kind,
                                                   const UpdateContext& context) {
  global_init_once();
  const std::size_t limit = kind == TransferKind::Manifest ? context.max_manifest_bytes : context.max_package_bytes;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return failure(UpdateErrorKind::Network, "Unable to start an HTTPS request");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> owner(curl, &curl_easy_cleanup);

  Download download;
  download.limit = limit;
  std::array<char, CURL_ERROR_SIZE> message{};
  // Serves as the connect time-out for both kinds of transfer and, for manifests, also bounds the
  // whole request.
  const long timeout_ms = static_cast<long>(context.request_timeout.count());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  if (kind == TransferKind::Manifest) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  } else {
    // A large package may take longer than the request time-out over a slow line, but not for
    // ever: a server trickling a few bytes a second would otherwise hold the install open.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(context.package_deadline.count()));
    // Whole seconds, because CURLOPT_LOW_SPEED_TIME takes seconds. A sub-second test time-out
    // truncates to 0 and is raised to 1. Example: 30 s and 1024 bytes/s abort a package that stays
    // below 1024 bytes a second for 30 s.
    const auto window = std::chrono::duration_cast<std::chrono::seconds>(context.request_timeout).count();
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(context.package_min_bytes_per_second));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(window, 1)));
  }
  // Lets curl refuse early when the server announces a larger size; collect separately checks the
  // bytes actually received.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Lanternfold-Updater/" LANTERNFOLD_VERSION);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message.data());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
  if (context.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, context.ca_file->c_str());

  const CURLcode code = curl_easy_perform(curl);
  // Both ways of exceeding the limit give the same error. A manifest that is too large is reported
  // as ReleaseNotFound.
  if (download.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
    if (kind == TransferKind::Manifest) {
      return failure(UpdateErrorKind::ReleaseNotFound,
                     fmt::format("Update manifest is larger than the limit of {} bytes", limit));
    }
    return failure(UpdateErrorKind::DownloadTooLarge,
                   fmt::format("Update package is larger than the limit of {} bytes", limit));
  }
  if (code != CURLE_OK) {
    // Uses the error buffer when curl wrote a detailed message into it, and the generic text for
    // the code otherwise.
    const std::string detail = message[0] != '\0' ? message.data() : curl_easy_strerror(code);
    // Reported when the URL or a redirect target is not https, since only that protocol is
    // allowed.
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      return failure(UpdateErrorKind::InsecureTransport, fmt::format("Update requests must use HTTPS: {}", detail));
    }
    return failure(UpdateErrorKind::Network, fmt::format("Unable to reach the update server: {}", detail));
  }
  HttpResponse response;
  // The HTTP status is passed back as is; a non-2xx status is not an error here and is left to the
  // caller.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(download.body);
  return response;
}

}  // namespace app_updates
