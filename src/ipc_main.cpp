// Headless command harness: runs one IPC command through the same dispatcher and argument
// decoding as the window and prints its answer as one line of JSON:
//   {"ok":RESULT}   or   {"error":COMMAND-ERROR-OR-REFUSAL-TEXT}
// Usage: lanternfold-ipc COMMAND [JSON-ARGUMENTS | -]
// With "-" the arguments are read from standard input, so that long path lists are not limited
// by the size the system allows for a command line.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "lib.hpp"
#include "waiting_responder.hpp"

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
  auto responder = std::make_shared<lib::WaitingResponder>();
  lib::handle_command(lib::Invocation{argv[1], std::move(args), false, responder, lib::AppHandle{}});
  const auto [ok, text] = responder->wait();
  std::cout << (ok ? "{\"ok\":" : "{\"error\":") << text << "}" << std::endl;
  // Pool threads live until the process ends; leave without waiting for them.
  std::fflush(nullptr);
  std::_Exit(0);
}
