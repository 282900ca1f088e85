#pragma once
// The command table's rows: each command's name, where it runs, and how it decodes its
// arguments into a work item. Internal to the command layer (src/lib_*.cpp).
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "lib.hpp"

namespace lib {

// A work item: owns the decoded arguments and runs the command's work when called.
using Work = std::function<settings::Result<Json>()>;

// Reads the command's arguments in their declared order and yields its work item, or the
// refusal text of the first argument that cannot be read.
using Decoder = std::function<std::expected<Work, std::string>(const ArgReader& args, const AppHandle& app)>;

struct CommandEntry {
  CommandInfo info;
  Decoder decode;
};

std::span<const CommandEntry> command_entries();

}  // namespace lib
