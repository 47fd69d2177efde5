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
//
// Speed: the matcher's own scan tries a match at nearly every letter for
// patterns that start with a list of words. A search here first skips
// positions where no match can start, using facts proven from the pattern
// (the characters its matches can begin with, the character before them, a
// literal every match must reach through a run of one class), and runs the
// anchored matcher only at the remaining candidates. The filter only ever
// skips positions where the matcher would fail, so the matches are the same.
//
// The implementation lies in app/detectors/pattern/: the translation, the
// PCRE2 matcher and the candidate filter with these classes' searches.

#include <cstddef>
#include <cstdint>
#include <memory>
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

  // Text checked once to be valid UTF-32 (no surrogates, nothing above
  // U+10FFFF), so that several patterns can search it without checking it
  // again. Throws std::invalid_argument otherwise. Does not own the text.
  class Subject {
   public:
    explicit Subject(std::u32string_view text);
    std::u32string_view view() const { return view_; }
    // A stretch of the text, searched as a text of its own (its ends are text
    // ends); needs no new check.
    Subject sub(std::size_t pos, std::size_t count) const {
      return Subject(view_.substr(pos, count), 0);
    }

   private:
    Subject(std::u32string_view checked, int) : view_(checked) {}
    std::u32string_view view_;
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
  // of `text` are text ends. Throws PatternError when the pattern does not
  // compile or a search is abandoned.
  template <class OnMatch>
  void for_each(const Subject& subject, OnMatch&& on_match) const {
    const std::u32string_view text = subject.view();
    Match m{};
    std::size_t from = 0;
    while (from <= text.size() && find(text, from, m)) {
      on_match(m);
      // An empty match moves the next search one code point on.
      from = m.end > m.start ? m.end : m.end + 1;
    }
  }
  template <class OnMatch>
  void for_each(std::u32string_view text, OnMatch&& on_match) const {
    for_each(Subject(text), on_match);
  }

  std::vector<Match> find_all(std::u32string_view text) const;
  // The first match, if any.
  bool first(const Subject& subject, Match& out) const { return find(subject.view(), 0, out); }

  // The same matches found by the matcher's own scan alone, without the
  // candidate filter that find_all uses to skip most positions; for checking
  // that filter.
  std::vector<Match> find_all_unfiltered(std::u32string_view text) const;

  // The translated pattern as handed to the matcher (for diagnostics).
  std::u32string translated() const;

 private:
  friend class PatternSet;
  struct Compiled;
  // Start positions found beforehand by a PatternSet's pass, ascending, and
  // how far the searches have used them.
  struct Candidates {
    const std::vector<std::uint32_t>* list;
    std::size_t next;
  };
  // The leftmost match starting at or after `from`; false when none.
  bool find(std::u32string_view text, std::size_t from, Match& out, bool filtered = true,
            Candidates* candidates = nullptr) const;
  const Compiled& compiled() const;  // compiled on first use

  const char* source_;
  unsigned flags_;
  mutable std::once_flag once_;
  mutable Compiled* compiled_ = nullptr;
};

// Several patterns searched over one text. The cheap part of every
// pattern's candidate filter runs in a single pass over the text for all of
// them; each pattern then tries only its own candidates. The matches are
// exactly those of each pattern's own for_each.
class PatternSet {
 public:
  static constexpr std::size_t kMaxPatterns = 8;

  // The patterns must outlive the set; compiles them. Throws PatternError
  // as Pattern does, and std::invalid_argument for more than kMaxPatterns.
  explicit PatternSet(std::vector<const Pattern*> patterns);
  ~PatternSet();
  PatternSet(const PatternSet&) = delete;
  PatternSet& operator=(const PatternSet&) = delete;

  std::size_t size() const { return patterns_.size(); }

  // For each pattern i whose bit (1 << i) is set in `which`, in index order:
  // on_match(i, Match) for each of its matches, from left to right.
  template <class OnMatch>
  void for_each(const Pattern::Subject& subject, unsigned which, OnMatch&& on_match) const {
    const std::u32string_view text = subject.view();
    std::vector<std::uint32_t> candidates[kMaxPatterns];
    const unsigned prepared = prepare(text, which, candidates);
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      if (!(which & (1u << i))) continue;
      Pattern::Candidates given{&candidates[i], 0};
      Pattern::Candidates* use = (prepared & (1u << i)) ? &given : nullptr;
      Pattern::Match m{};
      std::size_t from = 0;
      while (from <= text.size() && patterns_[i]->find(text, from, m, true, use)) {
        on_match(i, m);
        from = m.end > m.start ? m.end : m.end + 1;
      }
    }
  }

 private:
  struct Tables;
  // The single pass: fills the candidates of the patterns in `which` that
  // have a prefix filter and returns their bits (0 when the text is too long
  // for 32-bit positions, and every pattern then scans by itself).
  unsigned prepare(std::u32string_view text, unsigned which,
                   std::vector<std::uint32_t>* candidates) const;

  std::vector<const Pattern*> patterns_;
  std::unique_ptr<Tables> tables_;
};

}  // namespace xov
