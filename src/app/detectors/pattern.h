#pragma once
// The detection pattern engine: regular expressions over code points, with
// the engine's own Unicode rules whatever the library's defaults are.
//
// Patterns are written in the engine's notation and translated once, here,
// into the matcher's syntax:
//   \d       any decimal digit (general category Nd)
//   \s       U+0009-000D, U+001C-001F, U+0020, U+0085, U+00A0, U+1680,
//            U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000
//   \b       between a word character and a non-word character; word
//            characters are letters (Lu Ll Lt Lm Lo), numbers (Nd Nl No) and
//            "_", never combining marks; both text ends count as non-word
//   .        any code point but the line feed
//   \uXXXX   the code point XXXX
//   [..]     code points and ranges of code points (\d, \s, \uXXXX inside)
//   (..) (?:..) (?=..) (?!..) (?<=..) (?<!..), | in written order, and the
//   greedy quantifiers * + ? {n} {n,} {n,m} (a trailing ? makes them lazy).
//   Any other backslash before a punctuation character quotes it; every
//   other escape or construct is rejected when the pattern is compiled.
// Case-insensitive patterns use Unicode simple case folding (Ó matches ó,
// o never matches ó).
//
// A Pattern is a constant: constructing one only records its text, so the
// catalogue's constants need no run-time initialisation; the pattern is
// translated and compiled (with JIT) on its first use, once per process, and
// shared read-only afterwards (thread-safe).

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xov {

// A pattern that cannot be compiled, or a search the matcher had to abandon
// (match limit, JIT stack). Never reported as "no match".
class PatternError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Pattern {
 public:
  enum Flags : unsigned { kNone = 0, kCaseless = 1 };

  // One match: code-point offsets into the searched text, end exclusive.
  struct Match {
    std::size_t start;
    std::size_t end;
  };

  // `source` is UTF-8 in the notation above and must outlive the Pattern
  // (the catalogue passes string literals).
  constexpr explicit Pattern(const char* source, unsigned flags = kNone) noexcept
      : source_(source), flags_(flags) {}
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  const char* source() const { return source_; }
  unsigned flags() const { return flags_; }

  // Calls `on_match(Match)` for every match of `text`, from left to right:
  // each is the leftmost one starting at or after the end of the previous
  // one. Look-behind at a later start sees the characters before it; the ends
  // of `text` are text ends. `text` must be valid UTF-32 (no surrogates,
  // nothing above U+10FFFF), as text::to_u32 gives; invalid text throws
  // std::invalid_argument. Throws PatternError when the pattern does not
  // compile or a search is abandoned.
  template <class OnMatch>
  void for_each(std::u32string_view text, OnMatch&& on_match) const {
    check_text(text);
    Match m{};
    std::size_t from = 0;
    while (from <= text.size() && find(text, from, m)) {
      on_match(m);
      // An empty match moves the next search one code point on.
      from = m.end > m.start ? m.end : m.end + 1;
    }
  }

  std::vector<Match> find_all(std::u32string_view text) const;
  // The first match of `text`, if any (same rules and failures as for_each).
  bool first(std::u32string_view text, Match& out) const {
    check_text(text);
    return find(text, 0, out);
  }

  // The translated pattern as handed to the matcher (for diagnostics).
  std::u32string translated() const;

 private:
  static void check_text(std::u32string_view text);
  // The leftmost match starting at or after `from`; false when none.
  bool find(std::u32string_view text, std::size_t from, Match& out) const;
  void* code() const;  // the compiled pattern, compiled on first use

  const char* source_;
  unsigned flags_;
  mutable std::once_flag once_;
  mutable void* code_ = nullptr;
};

}  // namespace xov
