/*
 * Implements gitignore-style matching. parse_line and make_pattern turn lines into Pattern
 * records, glob_syntax_error reports syntax problems in a glob, and Matcher::matched tests a
 * relative path against the stored patterns with the last matching one winning. Literal patterns
 * compare by string equality; the others go through wildmatch, a port of git's dowild whose
 * recursive calls are routed through dowild_at so their results can be remembered once a match
 * grows expensive.
 */
#include "support/gitignore.hpp"

#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>

namespace support::gitignore {

namespace {

constexpr std::string_view kDanglingEscape = "dangling '\\'";

// The matcher recurses once per star it backtracks through; a bound on the pattern keeps a hostile
// ignore file from exhausting the stack. No real path pattern comes near it.
// Backtracking alone is exponential for patterns such as "*a*a*a...*b"; results of the recursive
// calls are therefore remembered per (pattern position, text position) once a match has made
// more than a few of them, which bounds the work by pattern length times text length squared.
constexpr std::size_t kMaxPatternBytes = kMaxLineBytes;

// kAbortAll tells every enclosing star loop that the text ran out, so no later start can help;
// kAbortToStarStar unwinds through single-star loops up to the nearest star loop that may cross
// '/'.
enum WildResult { kNoMatch = 1, kMatch = 0, kAbortAll = -1, kAbortToStarStar = -2 };

// Patterns and names never hold a zero byte, so reading one past the end as 0 lets the matcher
// keep the shape of the classic C implementation.
struct Cursor {
  std::string_view s;
  // Returns 0 past the end, which dowild uses as its end marker.
  unsigned char at(std::size_t i) const { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }
};

bool is_glob_special(unsigned char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

bool ascii(unsigned char c) {
  return c < 0x80;
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool is_upper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_lower(unsigned char c) {
  return c >= 'a' && c <= 'z';
}
bool is_alpha(unsigned char c) {
  return is_upper(c) || is_lower(c);
}
bool is_alnum(unsigned char c) {
  return is_alpha(c) || is_digit(c);
}
bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t';
}
bool is_cntrl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}
bool is_print(unsigned char c) {
  return c >= 0x20 && c <= 0x7e;
}
bool is_graph(unsigned char c) {
  return c > 0x20 && c <= 0x7e;
}
bool is_punct(unsigned char c) {
  return is_graph(c) && !is_alnum(c);
}
bool is_xdigit(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Returns true when the class name matched `t`; false when it did not; nullopt for an unknown name.
std::optional<bool> named_class(std::string_view name, unsigned char t) {
  // For a non-ASCII byte a known class name is simply a mismatch, while an unknown name still
  // gives nullopt. glob_syntax_error probes with 'a' to learn only whether a name is known.
  if (!ascii(t)) {
    static constexpr std::string_view kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                  "lower", "print", "punct", "space", "upper", "xdigit"};
    for (const auto known : kNames) {
      if (known == name) return false;
    }
    return std::nullopt;
  }
  if (name == "alnum") return is_alnum(t);
  if (name == "alpha") return is_alpha(t);
  if (name == "blank") return is_blank(t);
  if (name == "cntrl") return is_cntrl(t);
  if (name == "digit") return is_digit(t);
  if (name == "graph") return is_graph(t);
  if (name == "lower") return is_lower(t);
  if (name == "print") return is_print(t);
  if (name == "punct") return is_punct(t);
  if (name == "space") return is_space(t);
  if (name == "upper") return is_upper(t);
  if (name == "xdigit") return is_xdigit(t);
  return std::nullopt;
}

// Short matches stay below this and never pay for the map.
constexpr std::size_t kCallsBeforeMemo = 64;

struct Memo {
  std::size_t calls = 0;
  std::unordered_map<std::uint64_t, int> results;
};

int dowild(const Cursor& pat, std::size_t p, const Cursor& txt, std::size_t t, bool pathname, Memo& memo);

// Every recursive call goes through here. The outcome of dowild() depends only on the two
// positions, so a remembered one is exact.
int dowild_at(const Cursor& pat, std::size_t p, const Cursor& txt, std::size_t t, bool pathname, Memo& memo) {
  // The counter counts every routed call, so memoisation starts on the 65th.
  if (++memo.calls <= kCallsBeforeMemo) return dowild(pat, p, txt, t, pathname, memo);
  // The pattern position fills the high 32 bits and the text position the low 32.
  const std::uint64_t key = (static_cast<std::uint64_t>(p) << 32) | static_cast<std::uint64_t>(t);
  if (const auto it = memo.results.find(key); it != memo.results.end()) return it->second;
  const int result = dowild(pat, p, txt, t, pathname, memo);
  memo.results.emplace(key, result);
  return result;
}

// A port of git's dowild(): p indexes the pattern, t the text.
int dowild(const Cursor& pat, std::size_t p, const Cursor& txt, std::size_t t, bool pathname, Memo& memo) {
  // The port always starts at the pattern's beginning, so this marks where a "**" counts as the
  // start of a component.
  const std::size_t pattern_start = 0;
  unsigned char p_ch;
  for (; (p_ch = pat.at(p)) != 0; ++t, ++p) {
    unsigned char t_ch = txt.at(t);
    // Only a star can match empty text; any other pattern character past the end of the text
    // aborts every enclosing star.
    if (t_ch == 0 && p_ch != '*') return kAbortAll;
    switch (p_ch) {
      case '\\':
        // Literal match with the next character; a trailing backslash matches nothing.
        p_ch = pat.at(++p);
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (pathname && t_ch == '/') return kNoMatch;
        continue;
      case '*': {
        bool match_slash;
        // A second star makes this a run of stars; p ends on the first character after the run.
        if (pat.at(++p) == '*') {
          const std::size_t stars_begin = p - 1;  // index of the first '*'
          while (pat.at(++p) == '*') {
          }
          // A "**" matters only when it opens a component and is followed by the end, '/' or an
          // escaped '/'; in "a**b" it behaves like a single star.
          const bool at_component_start = stars_begin == pattern_start || pat.at(stars_begin - 1) == '/';
          const unsigned char next = pat.at(p);
          if (at_component_start && (next == 0 || next == '/' || (next == '\\' && pat.at(p + 1) == '/'))) {
            // "**/" may also match no folder at all: foo/**/bar matches foo/bar.
            if (next == '/' && dowild_at(pat, p + 1, txt, t, pathname, memo) == kMatch) return kMatch;
            match_slash = true;
          } else {
            match_slash = !pathname;
          }
        } else {
          match_slash = !pathname;
        }
        if (pat.at(p) == 0) {
          // A trailing "**" matches everything; a trailing "*" only what has no more slashes.
          if (!match_slash && txt.s.find('/', t) != std::string_view::npos) return kNoMatch;
          return kMatch;
        }
        if (!match_slash && pat.at(p) == '/') {
          // One star followed by a slash matches the rest of this folder name.
          const std::size_t slash = txt.s.find('/', t);
          if (slash == std::string_view::npos) return kNoMatch;
          t = slash;
          break;  // the slash is consumed by the loop
        }
        // Tries each remaining text position as the end of what the star matched, recursing on the
        // rest of the pattern.
        for (;;) {
          if (t_ch == 0) break;
          // Advance quickly when the star is followed by a literal.
          if (!is_glob_special(pat.at(p))) {
            const unsigned char lit = pat.at(p);
            // With a literal after the star, text positions are skipped up to its next occurrence;
            // a star that cannot match '/' stops at a slash, and then the literal is missing and
            // the match fails.
            while ((t_ch = txt.at(t)) != 0 && (match_slash || t_ch != '/')) {
              if (t_ch == lit) break;
              ++t;
            }
            if (t_ch != lit) return kNoMatch;
          }
          const int matched = dowild_at(pat, p, txt, t, pathname, memo);
          if (matched != kNoMatch) {
            // A star that may cross '/' ignores kAbortToStarStar and keeps trying later positions;
            // every other result is final.
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          t_ch = txt.at(++t);
        }
        // The text ran out without a match.
        return kAbortAll;
      }
      // '^' is read as '!'. prev_ch holds the last plain member so a following '-' can form a
      // range; it is reset after a range or class, so in "[a-c-e]" the second '-' is a plain
      // member.
      case '[': {
        p_ch = pat.at(++p);
        if (p_ch == '^') p_ch = '!';
        const bool negated = p_ch == '!';
        if (negated) p_ch = pat.at(++p);
        unsigned char prev_ch = 0;
        bool matched = false;
        // A do-while, so the first character after '[' or '!' is taken as a member even when it is
        // ']': "[]a]" matches ']' or 'a'.
        do {
          if (p_ch == 0) return kAbortAll;
          if (p_ch == '\\') {
            p_ch = pat.at(++p);
            if (p_ch == 0) return kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch != 0 && pat.at(p + 1) != 0 && pat.at(p + 1) != ']') {
            p_ch = pat.at(++p);
            if (p_ch == '\\') {
              p_ch = pat.at(++p);
              if (p_ch == 0) return kAbortAll;
            }
            // For "[a-c]" and text 'b', prev_ch is 'a' and p_ch is 'c', so 'a' <= 'b' <= 'c' sets
            // matched.
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;  // so that prev_ch becomes 0
          } else if (p_ch == '[' && pat.at(p + 1) == ':') {
            p += 2;
            const std::size_t s = p;
            while ((p_ch = pat.at(p)) != 0 && p_ch != ']') ++p;
            if (p_ch == 0) return kAbortAll;
            // "[:" with no ":]" before the next ']' is a plain '[' member; scanning restarts just
            // after it.
            if (p - s == 0 || pat.at(p - 1) != ':') {
              // No ":]": an ordinary '[' in the set.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              prev_ch = p_ch;
              p_ch = pat.at(++p);
              if (p_ch == ']') break;
              continue;
            }
            const auto verdict = named_class(pat.s.substr(s, p - s - 1), t_ch);
            // An unknown class name aborts the whole match, not just this set.
            if (!verdict) return kAbortAll;
            if (*verdict) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
          prev_ch = p_ch;
          p_ch = pat.at(++p);
        } while (p_ch != ']');
        // In pathname mode a set never matches '/', even when negated.
        if (matched == negated || (pathname && t_ch == '/')) return kNoMatch;
        continue;
      }
    }
  }
  // The pattern is used up; it matches only if the text is used up too.
  return txt.at(t) != 0 ? kNoMatch : kMatch;
}

bool has_wildcard(std::string_view glob) {
  for (const char c : glob) {
    if (is_glob_special(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// git drops trailing spaces unless the last one is escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t last_space = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (last_space == std::string_view::npos) last_space = i;
    } else if (c == '\\') {
      ++i;
      if (i >= line.size()) return line;
      last_space = std::string_view::npos;
    } else {
      last_space = std::string_view::npos;
    }
  }
  return last_space == std::string_view::npos ? line : line.substr(0, last_space);
}

// "/build/" becomes directory-only with glob "build" matched against the whole relative path;
// "build/" keeps basename_only and matches a folder named build at any depth. A leading slash is
// stripped only after it has made the pattern path-anchored.
Pattern make_pattern(std::string_view body, bool negated) {
  Pattern pattern;
  pattern.negated = negated;
  if (!body.empty() && body.back() == '/') {
    body.remove_suffix(1);
    pattern.directory_only = true;
  }
  pattern.basename_only = body.find('/') == std::string_view::npos;
  if (!pattern.basename_only && !body.empty() && body.front() == '/') body.remove_prefix(1);
  pattern.glob = std::string(body);
  // A backslash counts as special, so an escaped pattern always goes through wildmatch.
  pattern.literal = !has_wildcard(pattern.glob);
  return pattern;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  Memo memo;
  // The first call bypasses dowild_at; both abort codes count as no match.
  return dowild(Cursor{pattern}, 0, Cursor{text}, 0, pathname, memo) == kMatch;
}

// Follows the bracket parsing of dowild so that a glob it accepts is read the same way by the
// matcher: it reports an over-long glob, a dangling backslash, an unknown class name, a reversed
// range and an unclosed set.
std::optional<std::string> glob_syntax_error(std::string_view glob) {
  if (glob.size() > kMaxPatternBytes) return fmt::format("pattern is longer than {} bytes", kMaxPatternBytes);
  for (std::size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    if (c == '\\') {
      if (i + 1 >= glob.size()) return std::string(kDanglingEscape);
      ++i;
      continue;
    }
    if (c != '[') continue;
    std::size_t j = i + 1;
    if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) ++j;
    bool first = true;
    bool closed = false;
    int prev = -1;
    while (j < glob.size()) {
      char d = glob[j];
      // A ']' right after '[' or '!' is a member, as in dowild.
      if (d == ']' && !first) {
        closed = true;
        break;
      }
      first = false;
      if (d == '\\') {
        if (j + 1 >= glob.size()) return std::string(kDanglingEscape);
        prev = static_cast<unsigned char>(glob[j + 1]);
        j += 2;
        continue;
      }
      if (d == '[' && j + 1 < glob.size() && glob[j + 1] == ':') {
        const std::size_t end = glob.find(":]", j + 2);
        const std::size_t close = glob.find(']', j + 2);
        // The ":]" must sit exactly at the first ']'; otherwise "[:" is checked as ordinary
        // members.
        if (end != std::string_view::npos && end + 1 == close) {
          const auto name = glob.substr(j + 2, end - j - 2);
          if (!named_class(name, 'a')) return fmt::format("unknown character class '{}'", name);
          j = end + 2;
          prev = -1;
          continue;
        }
      }
      if (d == '-' && prev >= 0 && j + 1 < glob.size() && glob[j + 1] != ']') {
        int hi = static_cast<unsigned char>(glob[j + 1]);
        std::size_t step = 2;
        if (glob[j + 1] == '\\') {
          if (j + 2 >= glob.size()) return std::string(kDanglingEscape);
          hi = static_cast<unsigned char>(glob[j + 2]);
          step = 3;
        }
        // For "[z-a]" this gives "invalid range; 'z' > 'a'".
        if (hi < prev) {
          return fmt::format("invalid range; '{}' > '{}'", static_cast<char>(prev), static_cast<char>(hi));
        }
        j += step;
        prev = -1;
        continue;
      }
      prev = static_cast<unsigned char>(d);
      ++j;
    }
    if (!closed) return std::string("unclosed character class; missing ']'");
    // The loop's increment then resumes just after the closing ']'.
    i = j;
  }
  return std::nullopt;
}

// The comment test comes before trimming, so only a '#' in the first column starts a comment; an
// escaped "\#" or "\!" stays in the glob, where the matcher reads it as that literal character.
// Lines over the bound are dropped.
std::optional<Pattern> parse_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return std::nullopt;
  line = trim_trailing_spaces(line);
  if (line.size() > kMaxPatternBytes) return std::nullopt;
  bool negated = false;
  if (!line.empty() && line.front() == '!') {
    negated = true;
    line.remove_prefix(1);
  }
  return make_pattern(line, negated);
}

// An exclude glob gets no comment, negation or trailing-space handling.
Pattern parse_exclude_glob(std::string_view glob) {
  return make_pattern(glob, false);
}

Matcher Matcher::from_text(std::string_view text) {
  Matcher matcher;
  // A leading UTF-8 byte order mark is skipped.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (auto pattern = parse_line(line)) {
      matcher.add(std::move(*pattern));
    } else if (std::string_view body = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
               !body.starts_with('#') && trim_trailing_spaces(body).size() > kMaxPatternBytes) {
      ++matcher.overlong_lines_;
    }
  }
  return matcher;
}

// Patterns are scanned from last to first, so the last match wins: with "*.log" then "!keep.log",
// "src/keep.log" meets "!keep.log" first and is whitelisted. Basename patterns test the last
// component with pathname off; the others test the whole relative path with pathname on.
Match Matcher::matched(std::string_view relative, bool is_dir) const {
  if (patterns_.empty() || relative.empty()) return Match::None;
  const std::size_t slash = relative.rfind('/');
  const std::string_view basename = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const Pattern& pattern = *it;
    if (pattern.directory_only && !is_dir) continue;
    bool hit;
    if (pattern.basename_only) {
      hit = pattern.literal ? pattern.glob == basename : wildmatch(pattern.glob, basename, false);
    } else {
      hit = pattern.literal ? pattern.glob == relative : wildmatch(pattern.glob, relative, true);
    }
    if (hit) return pattern.negated ? Match::Whitelist : Match::Ignore;
  }
  return Match::None;
}

}  // namespace support::gitignore
