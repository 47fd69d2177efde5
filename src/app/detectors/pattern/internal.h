#pragma once
// What the parts of the pattern engine share: the parsed pattern, its
// translation into the matcher's syntax, and the PCRE2 code compiled from it.
//   translator.cpp        the engine's notation parsed and written out for PCRE2
//   matcher.cpp           PCRE2: compiling (with JIT), one matcher call, the
//                         per-thread match state
//   candidate_filter.cpp  where a match can start; Pattern and PatternSet

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/detectors/pattern.h"

namespace xov::pattern_internal {

// ---- The parsed pattern ----

// Word characters: letters, numbers and the underscore.
inline constexpr std::u32string_view kWordClass = U"[\\p{L}\\p{N}_]";

struct Node {
  enum Kind { kLiteral, kClass, kAny, kBoundary, kGroup, kLook };
  Kind kind = kLiteral;
  char32_t cp = 0;         // kLiteral
  std::u32string members;  // kClass: translated members, without brackets
  bool negated = false;    // kClass
  bool word_only = false;  // kClass: every member is a word character
  bool wide = false;       // kClass: may match a code point above U+00FF
  std::u32string opener;   // kGroup, kLook: "(", "(?:", "(?=", "(?!", "(?<=", "(?<!"
  std::vector<std::vector<Node>> alternatives;  // kGroup, kLook
  int min = 1;
  int max = 1;  // -1: unbounded
  bool lazy = false;

  bool zero_width() const { return kind == kBoundary || kind == kLook; }
};

using Sequence = std::vector<Node>;

// The pattern's alternatives at the top level. Throws PatternError for
// anything outside the notation.
std::vector<Sequence> parse(std::string_view source);

// The pattern written in the matcher's syntax, with explicit classes only:
// the matcher's own \d, \s, \w, \b and "." change meaning with its options
// and versions, so none of them is ever emitted.
std::u32string translate(const std::vector<Sequence>& alts);

// How a boundary at `at` in `seq` is written: both neighbours are looked at
// within the sequence only (zero-width nodes skipped).
enum class BoundaryForm { kNever, kBefore, kAfter, kGeneral };
BoundaryForm boundary_form(const Sequence& seq, std::size_t at);

// A single-character node without its quantifier.
void emit_char(const Node& n, std::u32string& out);

// ---- The matcher ----

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

// `pattern` (translated) compiled with UTF and Unicode properties, LF as
// the only newline, and with JIT when `jit`. Throws PatternError naming
// `source`.
CodePtr compile(std::u32string_view pattern, uint32_t options, const char* source, bool jit);

// A yes or no for each code point up to U+00FF.
using Table = std::array<bool, 256>;

// The code points up to U+00FF that one single-character node matches, under
// the pattern's options: asked of the matcher itself, so case folding and
// properties are exactly its own.
Table char_table(std::u32string_view atom, uint32_t options, const char* source);

struct MatchScratch;

// Searches of one text with this thread's match state (one match-data block
// and a JIT stack shared by every pattern, so a search allocates nothing).
class Search {
 public:
  Search(std::u32string_view text, const char* source);
  // One call of the JIT-compiled `code` from `at`: the whole match into
  // `out`, false when there is none. A search the matcher abandons (match
  // limit, JIT stack) throws PatternError naming the pattern's source.
  bool attempt(const pcre2_code* code, std::size_t at, Pattern::Match& out) const;

 private:
  MatchScratch& scratch_;
  PCRE2_SPTR subject_;
  std::size_t size_;
  const char* source_;
};

}  // namespace xov::pattern_internal
