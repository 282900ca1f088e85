/*
 * Pure string work on "/"-separated byte paths, with no file-system access: relative_below trims
 * trailing slashes and checks for a whole-component prefix, join_relative and final_component
 * build and split paths, and name_extension reads the text after a name's last dot.
 */
#include "support/relative_path.hpp"

namespace support {

namespace {
// A lone "/" is kept, so the root stays the root; "/a//" becomes "/a".
std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}
}  // namespace

std::optional<std::string> relative_below(std::string_view root, std::string_view path) {
  root = strip_trailing_slashes(root);
  path = strip_trailing_slashes(path);
  if (root == path) return std::string();
  if (!path.starts_with(root)) return std::nullopt;
  std::string_view rest = path.substr(root.size());
  // The prefix test alone would accept "/work/app-old" under "/work/app", so the next byte must be
  // "/"; a "/" root already ends in one.
  if (root != "/") {
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return std::string();
  // Collapse doubled separators so that the result is a clean "/"-joined path.
  std::string out;
  out.reserve(rest.size());
  // Example: root "/work/app/" and path "/work/app//src//x" leave rest "src//x", which becomes
  // "src/x".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(rest[i]);
  }
  return out;
}

std::string join_relative(std::string_view parent, std::string_view name) {
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  out.append(parent);
  if (!parent.empty()) out.push_back('/');
  out.append(name);
  return out;
}

std::string_view final_component(std::string_view path) {
  path = strip_trailing_slashes(path);
  if (path == "/") return {};
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // ".bashrc" has no extension, while "a." gives "".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

}  // namespace support
