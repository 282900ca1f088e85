#pragma once
// Ignore patterns with git's rules: one line of a ".gitignore"-style file becomes a Pattern, the
// lines of one file become a Matcher, and a Matcher answers for a path relative to the folder that
// holds the file. Matching follows git's wildmatch: "*" and "?" stop at "/", "**" spans folders in
// its leading, trailing and middle positions, "[...]" classes with ranges, "!" or "^" negation and
// the POSIX names, and "\" escapes the next character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::gitignore {

// git's wildmatch. With `pathname` set, "*", "?" and classes never match "/".
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

// The first syntax fault of a glob, as a short text ("unclosed character class; missing ']'",
// "dangling '\\'", "invalid range; 'z' > 'a'"), or nothing when the glob is well-formed.
std::optional<std::string> glob_syntax_error(std::string_view glob);

struct Pattern {
  std::string glob;             // without the "!", the leading "/" and the trailing "/"
  bool negated = false;         // "!": re-includes what earlier lines excluded
  bool directory_only = false;  // trailing "/": matches directories only
  bool basename_only = false;   // no "/" inside: matched against the last component at any depth
  bool literal = false;         // no wildcard or escape: a plain comparison is enough
};

enum class Match { None, Ignore, Whitelist };

inline constexpr std::size_t kMaxLineBytes = 4096;

// Turns one line of an ignore file into a pattern. Blank lines, comments and lines longer than
// 4096 bytes give nothing. Trailing spaces are dropped unless escaped; a final carriage return is
// dropped.
std::optional<Pattern> parse_line(std::string_view line);

// One exclude glob given by the user: the same rules, except that "!" and "#" are ordinary
// characters (an exclude never re-includes anything).
Pattern parse_exclude_glob(std::string_view glob);

class Matcher {
 public:
  Matcher() = default;
  // Every line of an ignore file's text (a UTF-8 byte-order mark at the start is skipped).
  static Matcher from_text(std::string_view text);

  void add(Pattern pattern) { patterns_.push_back(std::move(pattern)); }
  bool empty() const { return patterns_.empty(); }
  // Lines of the text that were passed over for their length.
  std::size_t overlong_lines() const { return overlong_lines_; }

  // `relative` is the path below the matcher's folder, "/"-separated, never empty. The last
  // matching line decides.
  Match matched(std::string_view relative, bool is_dir) const;

 private:
  std::vector<Pattern> patterns_;
  std::size_t overlong_lines_ = 0;
};

}  // namespace support::gitignore
