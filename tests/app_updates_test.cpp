#include "app_updates.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_updates_signature.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using app_updates::UpdateChannel;
using app_updates::UpdateContext;
using testing_support::base64;
using testing_support::SigningKey;
using testing_support::TempDir;
using Json = nlohmann::ordered_json;

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment {
 public:
  // Saves each of the four updater variables (or that it was unset) and unsets it, so a test
  // starts with no updater configuration from the shell.
  ScopedEnvironment() {
    for (std::string_view name : {app_updates::kCurrentManifestUrlVariable, app_updates::kStableManifestUrlVariable,
                                  app_updates::kPublicKeyVariable, app_updates::kShellPublicKeyVariable}) {
      const std::string key(name);
      const char* old = std::getenv(key.c_str());
      saved_[key] = old ? std::optional<std::string>(old) : std::nullopt;
      ::unsetenv(key.c_str());
    }
  }
  // Restores only the names saved by the constructor: a saved value is written back, and a name
  // that was absent is unset again.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // The value lasts until the destructor puts back what was there before the fixture.
  void set(std::string_view name, const std::string& value) { ::setenv(std::string(name).c_str(), value.c_str(), 1); }

 private:
  // Maps each name to its prior value; nullopt means the variable was absent.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Forks. The child changes into working_dir, sends all three standard streams to /dev/null and
// execs argv, looked up through PATH. A failed chdir or exec ends the child with 127 through
// _exit, which skips exit handlers and buffered output copied from the parent. The parent gets the
// pid back and does not wait.
int spawn(const std::vector<std::string>& argv, const fs::path& working_dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(working_dir.c_str()) != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    // execvp takes non-const char pointers; the strings stay alive because exec either replaces
    // the process or the child exits.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int run(const std::vector<std::string>& argv, const fs::path& working_dir) {
  const int pid = spawn(argv, working_dir);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal yields -1, so callers only see the program's own exit code on a
  // normal exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// True once something accepts TCP connections on the port; the HTTPS server constructor polls
// this.
bool can_connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// An HTTPS file server on the loopback interface (openssl s_server -WWW) with a certificate
// made for this test; the client trusts it only through the context's test trust anchor.
class LoopbackHttpsServer {
 public:
  // Order: make the certificate, pick a port, start s_server in www_, then wait. -WWW serves files
  // relative to the server's working directory, which is why spawn gets www_.
  LoopbackHttpsServer() {
    www_ = dir_.path() / "www";
    fs::create_directories(www_);
    const int made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1",
                          "-keyout", "key.pem", "-out", "cert.pem"},
                         dir_.path());
    if (made != 0) throw std::runtime_error("openssl could not make a test certificate");
    port_ = free_loopback_port();
    pid_ = spawn({"openssl", "s_server", "-WWW", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                  (dir_.path() / "cert.pem").string(), "-key", (dir_.path() / "key.pem").string()},
                 www_);
    // Polls every 20 ms for up to 10 seconds; without this wait the first request could race the
    // server's start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!can_connect(port_)) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("test HTTPS server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // SIGTERM, then waitpid, so the server process is reaped before dir_ is destroyed.
  ~LoopbackHttpsServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  std::string url(std::string_view name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(name);
  }
  // Writes under www/, which s_server reads on each request, so a later put changes what the next
  // request gets.
  void put(std::string_view name, std::string_view content) const { dir_.write("www/" + std::string(name), content); }
  // The self-signed certificate is its own trust anchor; SetUp puts it in UpdateContext::ca_file.
  std::string ca_file() const { return (dir_.path() / "cert.pem").string(); }
  // Shared with TricklingHttpsServer so both servers present a certificate that the same ca_file
  // trusts.
  std::string key_file() const { return (dir_.path() / "key.pem").string(); }

 private:
  TempDir dir_;
  fs::path www_;
  int port_ = 0;
  int pid_ = -1;
};

// An HTTPS server on the loopback interface that answers every request with a header promising a
// large body and then sends two bytes every half second: a server that never quite stalls. It
// stops when the test ends, and after a minute whatever happens.
class TricklingHttpsServer {
 public:
  // Loads the certificate and key, listens on a kernel-chosen loopback port with a backlog of 8,
  // and starts the serving thread last, once every member it reads is set.
  TricklingHttpsServer(const std::string& cert_file, const std::string& key_file) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate_file(context_, cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("the trickling server could not load its certificate");
    }
    // SOCK_CLOEXEC keeps the listener from leaking into processes that spawn execs.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the trickling server could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ ends both loops; join waits only for the current half-second sleep, 100 ms poll or timed
  // read before the socket and context are freed.
  ~TricklingHttpsServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }

  std::string url(std::string_view name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(name);
  }

 private:
  // False once the destructor sets stop_ or a minute has passed since construction.
  bool running() const { return !stop_ && std::chrono::steady_clock::now() < give_up_; }

  void serve() {
    // Writing to a client that has gone raises SIGPIPE on the writing thread; blocked here, the
    // write fails with EPIPE instead of ending the test process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (running()) {
      pollfd ready{listener_, POLLIN, 0};
      // A 100 ms poll instead of a blocking accept lets the loop see stop_ at least that often
      // while idle.
      if (::poll(&ready, 1, 100) != 1) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Blocking reads must not outlive the test: a client that says nothing is dropped.
      const timeval wait{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, client);
      // Clients are served one after another; a failed handshake just drops that client.
      if (SSL_accept(ssl) == 1) trickle(ssl);
      SSL_free(ssl);
      ::close(client);
    }
  }

  // Reads until the blank line that ends the request headers, ignoring what they say. It then
  // promises a 1,000,000-byte body and sends two dots every 500 ms, about 4 bytes a second, so the
  // body never completes within a test's limits.
  void trickle(SSL* ssl) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int got = SSL_read(ssl, buffer, sizeof(buffer));
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // With a fixed length and Connection: close, the client has nothing to wait for but the body.
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n";
    if (SSL_write(ssl, header.data(), static_cast<int>(header.size())) <= 0) return;
    while (running()) {
      if (SSL_write(ssl, "..", 2) <= 0) return;  // the client has gone
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  // Set when the object is made; after a minute serve and trickle stop even if the destructor has
  // not run.
  const std::chrono::steady_clock::time_point give_up_ = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::thread thread_;
};

// The split literals stop \x7f from taking E and F as further hex digits; the length 4 keeps the
// 0x7F byte and "ELF". InstallReplacesTheExecutable expects a package starting with these magic
// bytes to install, while a signed shell script is refused in SignedPackageThatIsNotAnExecutable.
const std::string kPackage = std::string(
                                 "\x7f"
                                 "ELF",
                                 4) +
                             std::string("new lanternfold build\n");

class AppUpdates : public ::testing::Test {
 protected:
  // Each test gets an executable holding "old build" with mode 0755, an app data folder that the
  // lambda points at but does not create, version 0.1.0, and the test server's certificate as
  // trust anchor.
  void SetUp() override {
    executable_ = folder_.write("bin/lanternfold", "old build");
    ::chmod(executable_.c_str(), 0755);
    context_.app_data_dir = [this]() -> settings::Result<fs::path> { return folder_.path() / "data"; };
    context_.current_version = "0.1.0";
    context_.executable = executable_;
    context_.ca_file = server_.ca_file();
  }

  // Publishes a manifest offering `version` and a package with the given signature.
  void publish(const std::string& version, const std::string& package, const std::string& signature_text,
               std::optional<std::string> date = "2026-05-07T00:00:00Z") {
    Json manifest = Json::object();
    manifest["version"] = version;
    manifest["notes"] = "Faster scans";
    // A missing date is written as JSON null rather than left out.
    manifest["pub_date"] = date ? Json(*date) : Json(nullptr);
    // Only the entry for this build's platform_target() is offered, and the signature is
    // base64-encoded into the manifest.
    manifest["platforms"][std::string(app_updates::platform_target())] = {{"url", server_.url("package.bin")},
                                                                          {"signature", base64(signature_text)}};
    server_.put("manifest.json", manifest.dump());
    server_.put("package.bin", package);
  }

  // Sets only the current channel's URL and the main key; the stable URL stays unset unless a test
  // adds it.
  void configure(const SigningKey& key) {
    env_.set(app_updates::kCurrentManifestUrlVariable, server_.url("manifest.json"));
    env_.set(app_updates::kPublicKeyVariable, key.public_line());
  }

  // After a refused install the executable still reads "old build" and is the only entry in its
  // folder, so no partial or temporary file is left.
  void expect_unchanged() {
    EXPECT_EQ(testing_support::read_file(executable_), "old build");
    for (const auto& entry : fs::directory_iterator(executable_.parent_path())) {
      EXPECT_EQ(entry.path(), executable_) << "left behind: " << entry.path();
    }
  }

  // Declared first, so it is built first and destroyed last: variables are cleared before the
  // server starts and restored after everything else is gone.
  ScopedEnvironment env_;
  TempDir folder_;
  // Built after folder_ and destroyed before it; SetUp reads its certificate path.
  LoopbackHttpsServer server_;
  fs::path executable_;
  UpdateContext context_;
  SigningKey key_{'\x11'};
};

// With the environment cleared, the state reports configured false with a fixed message, and a
// check fails with updaterNotConfigured naming the current channel.
TEST_F(AppUpdates, NothingConfigured) {
  const auto state = app_updates::update_state_for(context_, {UpdateChannel::Current, true});
  EXPECT_FALSE(state.configured);
  EXPECT_EQ(app_updates::to_json(state).dump(),
            R"({"currentVersion":"0.1.0","channel":"current","autoCheckUpdates":true,"configured":false,)"
            R"("message":"Updater is not configured in this build."})");
  const auto check = app_updates::check_for_updates_for_channel(context_, UpdateChannel::Current);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(),
            settings::CommandError::make("updaterNotConfigured", "No current update manifest URL is configured"));
}

// With a URL but no key, the error names the missing key, so the URL is checked before the key.
TEST_F(AppUpdates, MissingKeyIsReportedAfterTheUrl) {
  env_.set(app_updates::kCurrentManifestUrlVariable, server_.url("manifest.json"));
  EXPECT_FALSE(app_updates::update_state_for(context_, {}).configured);
  const auto check = app_updates::check_for_updates_for_channel(context_, UpdateChannel::Current);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().code, "updaterNotConfigured");
  EXPECT_EQ(check.error().message, "No updater public key is configured");
}

// A blank main key falls back to the shell key, and both the key and the URL are trimmed of spaces
// and tabs.
TEST_F(AppUpdates, BlankKeyFallsBackToShellKeyAndUrlIsTrimmed) {
  env_.set(app_updates::kCurrentManifestUrlVariable, "  " + server_.url("manifest.json") + "\t");
  env_.set(app_updates::kPublicKeyVariable, "   ");
  env_.set(app_updates::kShellPublicKeyVariable, " " + key_.public_line() + " ");
  const auto config = app_updates::UpdateConfig::from_build_env();
  EXPECT_EQ(config.public_key, key_.public_line());
  EXPECT_EQ(config.current_manifest_url, server_.url("manifest.json"));
  const auto state = app_updates::update_state_for(context_, {});
  EXPECT_TRUE(state.configured);
  EXPECT_EQ(state.message, "Updater is configured for signed update checks.");
}

// Schemes other than HTTPS give updaterInsecureEndpoint, and unparseable or relative URLs give
// updaterInvalidManifestUrl; either way the state reports not configured.
TEST_F(AppUpdates, ManifestUrlChecks) {
  env_.set(app_updates::kPublicKeyVariable, key_.public_line());
  struct Case {
    std::string url;
    std::string code;
    std::string message_prefix;
  };
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:1/manifest.json", "updaterInsecureEndpoint", "Update manifest URLs must use HTTPS"},
           {"ftp://example.com/m.json", "updaterInsecureEndpoint", "Update manifest URLs must use HTTPS"},
           {"not a url", "updaterInvalidManifestUrl", "Update manifest URL is invalid: "},
           {"/relative/manifest.json", "updaterInvalidManifestUrl", "Update manifest URL is invalid: "}}) {
    env_.set(app_updates::kCurrentManifestUrlVariable, c.url);
    EXPECT_FALSE(app_updates::update_state_for(context_, {}).configured) << c.url;
    const auto check = app_updates::check_for_updates_for_channel(context_, UpdateChannel::Current);
    ASSERT_FALSE(check) << c.url;
    EXPECT_EQ(check.error().code, c.code) << c.url;
    EXPECT_TRUE(check.error().message.starts_with(c.message_prefix)) << check.error().message;
  }
  // The scheme check ignores case: an upper-case HTTPS is accepted.
  env_.set(app_updates::kCurrentManifestUrlVariable, "HTTPS://127.0.0.1/m.json");
  EXPECT_TRUE(app_updates::update_state_for(context_, {}).configured);
}

// Only the current URL is set, so Stable fails. Current fetches a manifest offering the installed
// 0.1.0, which yields available false with null version, date and body.
TEST_F(AppUpdates, ChannelsUseTheirOwnUrl) {
  configure(key_);
  publish("0.1.0", kPackage, key_.signature_file(kPackage));
  EXPECT_FALSE(app_updates::update_state_for(context_, {UpdateChannel::Stable, false}).configured);
  const auto stable = app_updates::check_for_updates_for_channel(context_, UpdateChannel::Stable);
  ASSERT_FALSE(stable);
  EXPECT_EQ(stable.error().message, "No stable update manifest URL is configured");

  const auto current = app_updates::check_for_updates_for_channel(context_, UpdateChannel::Current);
  ASSERT_TRUE(current) << current.error().message;
  EXPECT_EQ(app_updates::to_json(*current).dump(),
            R"({"currentVersion":"0.1.0","channel":"current","configured":true,"available":false,)"
            R"("version":null,"date":null,"body":null,"message":"Lanternfold is up to date for this channel."})");
}

TEST_F(AppUpdates, NewerReleaseIsReported) {
  configure(key_);
  // The date is shown in a normalised form: unpadded hour, trailing zeros of the fraction dropped,
  // and an offset with a seconds field.
  publish("0.2.0", kPackage, key_.signature_file(kPackage), "2026-05-07T08:30:05.250+02:00");
  const auto check = app_updates::check_for_updates_for_channel(context_, UpdateChannel::Current);
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(app_updates::to_json(*check).dump(),
            R"({"currentVersion":"0.1.0","channel":"current","configured":true,"available":true,)"
            R"("version":"0.2.0","date":"2026-05-07 8:30:05.25 +02:00:00","body":"Faster scans",)"
            R"("message":"A signed update is available."})");

  // A null pub_date still reports the update, just without a date.
  publish("0.2.0", kPackage, key_.signature_file(kPackage), std::nullopt);
  const auto undated = app_updates::check_for_updates_for_channel(context_, UpdateChannel::Current);
  ASSERT_TRUE(undated) << undated.error().message;
  EXPECT_TRUE(undated->available);
  EXPECT_EQ(undated->date, std::nullopt);
}

// Non-JSON text, a manifest missing version or platforms, or one offering only an unknown platform
// give updaterInvalidManifest. A version that does not parse gives a different code,
// updateCheckFailed.
TEST_F(AppUpdates, BadManifests) {
  configure(key_);
  struct Case {
    std::string body;
    std::string code;
  };
  for (const auto& c :
       std::vector<Case>{{"<html>not json</html>", "updaterInvalidManifest"},
                         {R"({"notes":"x","platforms":{}})", "updaterInvalidManifest"},
                         {R"({"version":"0.2.0"})", "updaterInvalidManifest"},
                         {R"({"version":"0.2.0","platforms":{"plan9-mips":{"url":"https://x/p","signature":"s"}}})",
                          "updaterInvalidManifest"},
                         {R"({"version":"two","platforms":{}})", "updateCheckFailed"}}) {
    server_.put("manifest.json", c.body);
    const auto check = app_updates::check_for_updates_for_channel(context_, UpdateChannel::Current);
    ASSERT_FALSE(check) << c.body;
    EXPECT_EQ(check.error().code, c.code) << c.body << " -> " << check.error().message;
  }
}

// A successful install puts the package bytes in place of the executable, keeps mode 0755 and
// leaves a single entry in the folder.
TEST_F(AppUpdates, InstallReplacesTheExecutable) {
  configure(key_);
  publish("0.3.0", kPackage, key_.signature_file(kPackage));
  const auto installed = app_updates::install_update_for_channel(context_, UpdateChannel::Current);
  ASSERT_TRUE(installed) << installed.error().code << ": " << installed.error().message;
  EXPECT_EQ(app_updates::to_json(*installed).dump(), R"({"installedVersion":"0.3.0"})");
  EXPECT_EQ(testing_support::read_file(executable_), kPackage);
  struct stat info {};
  ASSERT_EQ(::stat(executable_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(executable_.parent_path()), fs::directory_iterator()), 1);
}

// Installing when the manifest offers the running version is refused before anything is written.
TEST_F(AppUpdates, InstallWithoutNewerVersion) {
  configure(key_);
  publish("0.1.0", kPackage, key_.signature_file(kPackage));
  const auto installed = app_updates::install_update_for_channel(context_, UpdateChannel::Current);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            settings::CommandError::make("updateUnavailable", "No update is currently available for this channel"));
  expect_unchanged();
}

TEST_F(AppUpdates, BadSignaturesInstallNothing) {
  configure(key_);
  const SigningKey other('\x22');
  SigningKey same_id_other_key('\x11');
  std::string tampered_comment = key_.signature_file(kPackage);
  // Changes timestamp:0 to timestamp:9 in the trusted comment (11 is the length of the replaced
  // text), so the global signature no longer matches. The no-trusted-comment case cuts the text
  // off just before the trusted comment line.
  tampered_comment.replace(tampered_comment.find("timestamp:0"), 11, "timestamp:9");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"signature of other bytes", key_.signature_file("something else")},
      {"another key", other.signature_file(kPackage)},
      {"another key with the same id", same_id_other_key.signature_file(kPackage)},
      {"tampered trusted comment", tampered_comment},
      {"no trusted comment", tampered_comment.substr(0, tampered_comment.find("\ntrusted comment: ") + 1)},
      {"not a signature", "hello"},
  };
  // Each case republishes the manifest, must fail with updateInvalidSignature, and must leave the
  // executable as it was.
  for (const auto& [name, signature] : cases) {
    publish("0.2.0", kPackage, signature);
    const auto installed = app_updates::install_update_for_channel(context_, UpdateChannel::Current);
    ASSERT_FALSE(installed) << name;
    EXPECT_EQ(installed.error().code, "updateInvalidSignature") << name << ": " << installed.error().message;
    expect_unchanged();
  }
}

// Two decoding steps come before verification: text that is not base64, then base64 whose bytes
// begin with 0xff 0xfe and so are not valid UTF-8.
TEST_F(AppUpdates, SignatureThatIsNotBase64OrText) {
  configure(key_);
  Json manifest = {{"version", "0.2.0"},
                   {"platforms",
                    {{std::string(app_updates::platform_target()),
                      {{"url", server_.url("package.bin")}, {"signature", "%%% not base64 %%%"}}}}}};
  server_.put("manifest.json", manifest.dump());
  server_.put("package.bin", kPackage);
  auto installed = app_updates::install_update_for_channel(context_, UpdateChannel::Current);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            settings::CommandError::make("updateInvalidSignature", "The update signature is not valid base64"));

  manifest["platforms"][std::string(app_updates::platform_target())]["signature"] = base64("\xff\xfe binary");
  server_.put("manifest.json", manifest.dump());
  installed = app_updates::install_update_for_channel(context_, UpdateChannel::Current);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            settings::CommandError::make("updateInvalidSignature", "The update signature is not valid text"));
  expect_unchanged();
}

// A failing library start surfaces as updateInstallFailed, not as a signature error.
TEST_F(AppUpdates, InstallFailsWhenTheSignatureLibraryCannotStart) {
  configure(key_);
  publish("0.2.0", kPackage, key_.signature_file(kPackage));
  const app_updates::ScopedSignatureLibraryStartForTesting failing_start(+[] { return -1; });
  const auto installed = app_updates::install_update_for_channel(context_, UpdateChannel::Current);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            settings::CommandError::make("updateInstallFailed", "Unable to initialise the signature library"));
  expect_unchanged();
}

// kPackage is 26 bytes, so the padded package is 4122 bytes against a limit of 1024, and the
// download is refused with updateDownloadFailed.
TEST_F(AppUpdates, TooLargePackageIsRefused) {
  configure(key_);
  const std::string big = kPackage + std::string(4096, 'x');
  publish("0.2.0", big, key_.signature_file(big));
  context_.max_package_bytes = 1024;
  const auto installed = app_updates::install_update_for_channel(context_, UpdateChannel::Current);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code, "updateDownloadFailed") << installed.error().message;
  expect_unchanged();
}

// A correctly signed shell script is still not installed.
TEST_F(AppUpdates, SignedPackageThatIsNotAnExecutable) {
  configure(key_);
  const std::string text = "#!/bin/sh\necho hi\n";
  publish("0.2.0", text, key_.signature_file(text));
  const auto installed = app_updates::install_update_for_channel(context_, UpdateChannel::Current);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code, "updateInstallFailed");
  expect_unchanged();
}

// The package URL's scheme is refused by the update check itself, before any download.
TEST_F(AppUpdates, PlainHttpPackageUrlIsRefused) {
  configure(key_);
  Json manifest = {
      {"version", "0.2.0"},
      {"platforms",
       {{std::string(app_updates::platform_target()),
         {{"url", "http://127.0.0.1:1/package.bin"}, {"signature", base64(key_.signature_file(kPackage))}}}}}};
  server_.put("manifest.json", manifest.dump());
  const auto check = app_updates::check_for_updates_for_channel(context_, UpdateChannel::Current);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().code, "updaterInsecureEndpoint");
}

TEST_F(AppUpdates, NetworkFailures) {
  configure(key_);
  publish("0.2.0", kPackage, key_.signature_file(kPackage));
  // Verification stays on: without the test trust anchor the server's certificate is refused.
  UpdateContext untrusted = context_;
  // The file exists but holds no certificate, so the check has nothing to trust.
  untrusted.ca_file = (folder_.path() / "empty-ca.pem").string();
  folder_.write("empty-ca.pem", "");
  auto check = app_updates::check_for_updates_for_channel(untrusted, UpdateChannel::Current);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().code, "updateNetworkUnavailable") << check.error().message;

  // A freshly picked free port has no listener, so the connection itself fails.
  env_.set(app_updates::kCurrentManifestUrlVariable,
           "https://127.0.0.1:" + std::to_string(free_loopback_port()) + "/manifest.json");
  check = app_updates::check_for_updates_for_channel(context_, UpdateChannel::Current);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().code, "updateNetworkUnavailable");
  EXPECT_TRUE(check.error().message.starts_with("Unable to reach the update server: ")) << check.error().message;
}

// A server that keeps sending a little can hold neither a check nor an install open: the manifest
// request has its time-out, the package download its minimum speed and its overall deadline.
TEST_F(AppUpdates, SlowServersAreGivenUpOn) {
  configure(key_);
  // Reuses the file server's certificate and key, so the fixture's ca_file trusts the trickling
  // server and only slowness can end the transfer.
  const TricklingHttpsServer slow(server_.ca_file(), server_.key_file());
  struct Case {
    std::string name;
    bool slow_manifest;
    std::function<void(UpdateContext&)> limits;
    std::string cause;  // in libcurl's words
  };
  const std::vector<Case> cases{
      {"manifest time-out", true, [](UpdateContext& c) { c.request_timeout = std::chrono::milliseconds(1500); },
       "timed out"},
      {"package deadline", false,
       [](UpdateContext& c) {
         c.package_min_bytes_per_second = 1;  // two bytes every half second pass this rule
         // At about 4 bytes a second the speed rule holds, so only the 2-second deadline can stop
         // the download.
         c.package_deadline = std::chrono::milliseconds(2000);
       },
       "timed out"},
      // The request time-out is also the connection's and the low-speed window: three seconds
      // leave a loaded machine time for the TLS handshake before the trickle is judged.
      {"package minimum speed", false,
       [](UpdateContext& c) {
         c.request_timeout = std::chrono::seconds(3);
         // About 4 bytes a second is below the 100 required, so the low-speed rule ends the
         // download.
         c.package_min_bytes_per_second = 100;
       },
       "too slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file server always serves the manifest, which points the package at the trickling
    // server; only the first case switches the manifest URL itself to the trickling server.
    Json manifest = {{"version", "0.2.0"},
                     {"platforms",
                      {{std::string(app_updates::platform_target()),
                        {{"url", slow.url("package.bin")}, {"signature", base64(key_.signature_file(kPackage))}}}}}};
    server_.put("manifest.json", manifest.dump());
    env_.set(app_updates::kCurrentManifestUrlVariable,
             c.slow_manifest ? slow.url("manifest.json") : server_.url("manifest.json"));
    // The limits go on a copy, so each case starts from the fixture's context.
    UpdateContext limited = context_;
    c.limits(limited);
    const auto started = std::chrono::steady_clock::now();
    const auto installed = app_updates::install_update_for_channel(limited, UpdateChannel::Current);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code, "updateNetworkUnavailable") << installed.error().message;
    EXPECT_TRUE(installed.error().message.starts_with("Unable to reach the update server: "))
        << installed.error().message;
    // A time-out may strike during the TLS handshake ("SSL connection timeout") on a loaded machine.
    const bool timed_out = c.cause == "timed out" && installed.error().message.find("timeout") != std::string::npos;
    EXPECT_TRUE(timed_out || installed.error().message.find(c.cause) != std::string::npos) << installed.error().message;
    // Generous bounds: the point is that the call ends, not how fast.
    EXPECT_LT(took, std::chrono::seconds(20));
    expect_unchanged();
  }
}

// The stable URL points at stable.json offering 0.4.0, while the current manifest offers the
// installed 0.1.0, so the result shows which channel was used.
TEST_F(AppUpdates, CommandsReadTheStoredChannel) {
  configure(key_);
  env_.set(app_updates::kStableManifestUrlVariable, server_.url("stable.json"));
  publish("0.1.0", kPackage, key_.signature_file(kPackage));
  Json stable = {{"version", "0.4.0"},
                 {"platforms",
                  {{std::string(app_updates::platform_target()),
                    {{"url", server_.url("package.bin")}, {"signature", base64(key_.signature_file(kPackage))}}}}}};
  server_.put("stable.json", stable.dump());

  // No settings file: the defaults (channel "current", no automatic checks).
  auto state = app_updates::load_update_state(context_);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->channel, UpdateChannel::Current);
  EXPECT_FALSE(state->auto_check_updates);
  EXPECT_TRUE(state->configured);

  const std::string stored = R"({"schemaVersion":1,"updateChannel":"stable","autoCheckUpdates":true})";
  // Written under data/, the folder app_data_dir returns, where load_update_state reads
  // settings.json.
  const auto settings_file = folder_.write("data/settings.json", stored);
  state = app_updates::load_update_state(context_);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->channel, UpdateChannel::Stable);
  EXPECT_TRUE(state->auto_check_updates);

  // With no channel passed, the check uses the stored stable channel and finds 0.4.0; passing
  // Current overrides it.
  auto check = app_updates::check_for_updates(context_, std::nullopt);
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->channel, UpdateChannel::Stable);
  EXPECT_EQ(check->version, "0.4.0");
  check = app_updates::check_for_updates(context_, UpdateChannel::Current);
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->channel, UpdateChannel::Current);
  EXPECT_FALSE(check->available);
  // Checking with an explicit channel leaves the stored settings byte for byte the same.
  EXPECT_EQ(testing_support::read_file(settings_file), stored);

  const auto install = app_updates::install_available_update(context_, UpdateChannel::Current);
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().code, "updateUnavailable");

  // When the data folder cannot be found, both commands return that error unchanged.
  context_.app_data_dir = []() -> settings::Result<fs::path> {
    return std::unexpected(settings::CommandError::make("appDataUnavailable", "no home"));
  };
  for (const auto& error : {app_updates::load_update_state(context_).error(),
                            app_updates::check_for_updates(context_, UpdateChannel::Current).error()}) {
    EXPECT_EQ(error, settings::CommandError::make("appDataUnavailable", "no home"));
  }
}

// Three-part versions compare part by part as numbers, and a leading v is allowed. A pre-release
// sorts below its release, numeric pre-release identifiers compare as numbers and sort below
// alphanumeric ones, and build metadata after + is ignored. Two parts, leading zeros or an empty
// pre-release give no order.
TEST(AppUpdateHelpers, VersionOrder) {
  struct Case {
    const char* left;
    const char* right;
    std::optional<int> order;
  };
  for (const auto& c : std::vector<Case>{{"0.2.0", "0.1.0", 1},
                                         {"0.1.0", "0.1.0", 0},
                                         {"v0.1.1", "0.1.0", 1},
                                         {"0.10.0", "0.9.9", 1},
                                         {"1.0.0-alpha", "1.0.0", -1},
                                         {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                                         {"1.0.0-beta.11", "1.0.0-beta.2", 1},
                                         {"1.0.0+build.5", "1.0.0", 0},
                                         {"1.0", "1.0.0", std::nullopt},
                                         {"01.0.0", "1.0.0", std::nullopt},
                                         {"1.0.0-", "1.0.0", std::nullopt}}) {
    EXPECT_EQ(app_updates::compare_versions(c.left, c.right), c.order) << c.left << " vs " << c.right;
  }
}

// A date needs a time and an offset (Z or a signed hours:minutes). The text keeps the fraction's
// digits, shows a missing fraction as .0, writes Z as +00:00:00 and drops the hour's zero padding.
// A leap day passes only in a leap year.
TEST(AppUpdateHelpers, ReleaseDateText) {
  struct Case {
    const char* input;
    std::optional<std::string> text;
  };
  for (const auto& c :
       std::vector<Case>{{"2026-05-07T00:00:00Z", "2026-05-07 0:00:00.0 +00:00:00"},
                         {"2026-12-31T23:59:59.123456789-05:30", "2026-12-31 23:59:59.123456789 -05:30:00"},
                         {"2024-02-29T10:01:02.5+00:00", "2024-02-29 10:01:02.5 +00:00:00"},
                         {"2026-02-29T00:00:00Z", std::nullopt},
                         {"2026-05-07", std::nullopt},
                         {"2026-05-07T00:00:00", std::nullopt},
                         {"May 7, 2026", std::nullopt}}) {
    EXPECT_EQ(app_updates::format_release_date(c.input), c.text) << c.input;
  }
}

// Each kind maps to a fixed code, except Other, which takes the default passed in; the description
// becomes the message unchanged.
TEST(AppUpdateHelpers, ErrorKindsMapToCodes) {
  using Kind = app_updates::UpdateErrorKind;
  const std::vector<std::pair<Kind, std::string>> table{{Kind::EmptyEndpoints, "updaterNotConfigured"},
                                                        {Kind::Io, "updateInstallFailed"},
                                                        {Kind::InvalidManifest, "updaterInvalidManifest"},
                                                        {Kind::ReleaseNotFound, "updaterInvalidManifest"},
                                                        {Kind::TargetNotFound, "updaterInvalidManifest"},
                                                        {Kind::UrlParse, "updaterInvalidManifestUrl"},
                                                        {Kind::Network, "updateNetworkUnavailable"},
                                                        {Kind::DownloadStatus, "updateDownloadFailed"},
                                                        {Kind::Signature, "updateInvalidSignature"},
                                                        {Kind::InsecureTransport, "updaterInsecureEndpoint"},
                                                        {Kind::Other, "someDefault"}};
  for (const auto& [kind, code] : table) {
    EXPECT_EQ(app_updates::map_update_error({kind, "text"}, "someDefault"), settings::CommandError::make(code, "text"));
  }
}

}  // namespace
