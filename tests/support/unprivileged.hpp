#pragma once
// Runs a piece of a test as an ordinary user, so that permission checks can be observed even when
// the tests themselves run as root (as they do in CI).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// The user and group that unprivileged runs switch to ("nobody" on Debian).
inline constexpr unsigned kUnprivilegedId = 65534;

// Gives `path` and everything below it to the unprivileged user (links themselves, not targets).
void give_to_unprivileged(const std::filesystem::path& path);

// Runs `body` in a forked child as the unprivileged user and returns the text it produced; nothing
// when this process is not root or the switch fails. The child must not use test assertions.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body);

}  // namespace testing_support
