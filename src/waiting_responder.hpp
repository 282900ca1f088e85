#pragma once
// A responder for callers without an event loop (the headless harness, benchmarks): the caller
// blocks in `wait()` until the command's one answer arrives, from whichever thread sends it.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib.hpp"

namespace lib {

class WaitingResponder final : public Responder {
 public:
  // The answer: whether it resolved, and its compact JSON text.
  std::pair<bool, std::string> wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return answer_.has_value(); });
    return std::move(*answer_);
  }

 protected:
  void deliver(bool ok, std::string json_text) override {
    {
      std::lock_guard lock(mutex_);
      answer_.emplace(ok, std::move(json_text));
    }
    done_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<std::pair<bool, std::string>> answer_;
};

}  // namespace lib
