// Headless command harness: runs one IPC command through the same dispatcher and argument
// decoding as the window and prints its answer as one line of JSON:
//   {"ok":RESULT}   or   {"error":COMMAND-ERROR-OR-REFUSAL-TEXT}
// Usage: lanternfold-ipc COMMAND [JSON-ARGUMENTS | -]
// With "-" the arguments are read from standard input, so that long path lists are not limited
// by the size the system allows for a command line.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "lib.hpp"

namespace {

class WaitingResponder final : public lib::Responder {
 public:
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: lanternfold-ipc COMMAND [JSON-ARGUMENTS | -]\n";
    return 2;
  }
  lib::Json args = lib::Json::object();
  if (argc == 3) {
    std::string text = argv[2];
    if (text == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
      if (std::cin.bad()) {
        std::cerr << "lanternfold-ipc: could not read the arguments from standard input\n";
        return 2;
      }
    }
    auto parsed = support::json::parse(text);
    if (!parsed) {
      // Answered as the window answers a call it cannot read.
      std::cout << "{\"error\":" << support::json::compact(lib::Json(lib::malformed_call_text(parsed.error()))) << "}"
                << std::endl;
      return 0;
    }
    args = std::move(*parsed);
  }
  auto responder = std::make_shared<WaitingResponder>();
  lib::handle_command(lib::Invocation{argv[1], std::move(args), false, responder, lib::AppHandle{}});
  const auto [ok, text] = responder->wait();
  std::cout << (ok ? "{\"ok\":" : "{\"error\":") << text << "}" << std::endl;
  // Pool threads live until the process ends; leave without waiting for them.
  std::fflush(nullptr);
  std::_Exit(0);
}
