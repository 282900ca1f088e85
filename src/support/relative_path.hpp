#pragma once
// Repository-relative paths, built one way for the scanner and the preview. Paths are byte strings
// (POSIX); "/" is the only separator, and every other byte of a name, a backslash included, is an
// ordinary character.
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The part of `path` below `root`, comparing whole components: "" when they are the same path,
// nothing when `path` does not lie below `root` ("/work/app-old/a" is not below "/work/app").
// Both are absolute paths without "." or ".." components.
std::optional<std::string> relative_below(std::string_view root, std::string_view path);

// `parent` + "/" + `name`, or `name` alone when `parent` is empty.
std::string join_relative(std::string_view parent, std::string_view name);

// The final component of a path ("" when it has none, as for "/").
std::string_view final_component(std::string_view path);

// The text after the last "." of a name, without the dot; nothing when the name has no dot or its
// only dot is its first character; "" when it ends in a dot.
std::optional<std::string> name_extension(std::string_view name);

}  // namespace support
