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
// An ordinary user cannot give files away, so then it does nothing.
void give_to_unprivileged(const std::filesystem::path& path);

// Runs `body` as an ordinary user and returns the text it produced: in this process when it is not
// root, otherwise in a forked child switched to the unprivileged user. Nothing when that switch
// fails. Test assertions in `body` would be lost in the child; use check_as_ordinary_user for them.
std::optional<std::string> as_ordinary_user(const std::function<std::string()>& body);

// Runs `body`, which may use test assertions, as an ordinary user the same way; what fails in the
// child is reported in the calling test at its own file and line (as a non-fatal failure). False
// when the switch to the unprivileged user fails.
[[nodiscard]] bool check_as_ordinary_user(const std::function<void()>& body);

}  // namespace testing_support
