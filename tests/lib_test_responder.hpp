#pragma once
// A responder for tests: keeps every delivery so that a test can see what was sent, how often
// and from which thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib.hpp"
#include "support/temp_dir.hpp"

namespace lib_testing {

struct Delivery {
  bool ok;
  std::string json_text;
  std::thread::id thread;
};

class RecordingResponder final : public lib::Responder {
 public:
  RecordingResponder() = default;
  // A responder that takes a long text of the answer ahead of it, as the window's does.
  explicit RecordingResponder(bool takes_stream) : takes_stream_(takes_stream) {}

  bool takes_stream() const override { return takes_stream_; }
  void begin_stream(std::string path) override {
    std::lock_guard lock(mutex_);
    stream_path_ = std::move(path);
  }
  void stream(std::string_view piece) override {
    std::lock_guard lock(mutex_);
    streamed_ += piece;
    ++stream_pieces_;
  }
  std::string stream_path() {
    std::lock_guard lock(mutex_);
    return stream_path_;
  }
  // Everything streamed, joined, and how many pieces it came in.
  std::string streamed() {
    std::lock_guard lock(mutex_);
    return streamed_;
  }
  std::size_t stream_pieces() {
    std::lock_guard lock(mutex_);
    return stream_pieces_;
  }

  // Waits up to `timeout` for the first delivery.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return !deliveries_.empty(); });
  }
  std::vector<Delivery> deliveries() {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }
  // The first delivery as the value that was sent.
  lib::Json value() {
    std::lock_guard lock(mutex_);
    return lib::Json::parse(deliveries_.at(0).json_text);
  }
  bool ok() {
    std::lock_guard lock(mutex_);
    return deliveries_.at(0).ok;
  }

 protected:
  void deliver(bool ok, std::string json_text) override {
    {
      std::lock_guard lock(mutex_);
      deliveries_.push_back(Delivery{ok, std::move(json_text), std::this_thread::get_id()});
    }
    changed_.notify_all();
  }

 private:
  const bool takes_stream_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  std::string stream_path_;
  std::string streamed_;
  std::size_t stream_pieces_ = 0;
};

// Runs one command through the window's path (dispatch, then the not-found refusal) and waits
// for its answer.
inline std::shared_ptr<RecordingResponder> call(std::string command, lib::Json args = lib::Json::object(),
                                                bool raw_payload = false) {
  auto responder = std::make_shared<RecordingResponder>();
  lib::handle_command(lib::Invocation{std::move(command), std::move(args), raw_payload, responder, lib::AppHandle{}});
  responder->wait();
  return responder;
}

}  // namespace lib_testing

namespace lib_testing {

// As `call`, for an application whose data directory is `data_dir`.
inline std::shared_ptr<RecordingResponder> call_in(const std::filesystem::path& data_dir, std::string command,
                                                   lib::Json args = lib::Json::object()) {
  auto responder = std::make_shared<RecordingResponder>();
  lib::handle_command(lib::Invocation{std::move(command), std::move(args), false, responder, lib::AppHandle{data_dir}});
  responder->wait();
  return responder;
}

// The JSON object the page receives for a command error.
inline lib::Json error_json(std::string_view code, std::string_view message) {
  lib::Json error = lib::Json::object();
  error["code"] = std::string(code);
  error["message"] = std::string(message);
  return error;
}

// A test whose commands run with an application-data directory of its own.
class CommandTest : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return home_.path() / "app-data"; }

  // Calls the command and returns its result, failing the test on a rejection.
  lib::Json ok(const std::string& command, lib::Json args = lib::Json::object()) {
    auto responder = call_in(data(), command, std::move(args));
    EXPECT_TRUE(responder->ok()) << command << ": " << responder->value().dump();
    return responder->value();
  }
  // Calls the command and returns its rejection, failing the test on a result.
  lib::Json rejected(const std::string& command, lib::Json args = lib::Json::object()) {
    auto responder = call_in(data(), command, std::move(args));
    EXPECT_FALSE(responder->ok()) << command << ": " << responder->value().dump();
    return responder->value();
  }

  testing_support::TempDir home_;
};

}  // namespace lib_testing
