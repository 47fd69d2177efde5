// The engine's pattern notation (see app/detectors/pattern.h) parsed into a
// small tree and written out again in PCRE2's syntax.

#include <optional>
#include <string>
#include <utility>

#include "app/detectors/pattern/internal.h"
#include "app/unicode.h"

namespace xov::pattern_internal {

namespace {

// The white-space set as class members.
constexpr std::u32string_view kSpaceMembers =
    U"\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    U"\\x{202f}\\x{205f}\\x{3000}";

// Digits come out lowest first, so they are buffered and written back to front: U+00E9 stores '9',
// then 'e', and gives \x{e9}. The do-while makes zero give \x{0}, and eight places hold any 32-bit
// value.
void append_hex(std::u32string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += U"\\x{";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kHex[c & 15];
    c >>= 4;
  } while (c != 0);
  while (n > 0) out += static_cast<char32_t>(buf[--n]);
  out += U'}';
}

// Widens byte by byte, which is right for ASCII only; the callers pass decimal numbers.
void append_ascii(std::u32string& out, std::string_view s) {
  for (char ch : s) out += static_cast<char32_t>(ch);
}

bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Recursive descent over decoded code points: alternation() calls sequence(), which calls atom()
// and quantifier(), and atom() calls alternation() again for a group. They share the cursor i_ and
// leave it just past what they consumed. Errors throw, so there is no backtracking.
class Parser {
 public:
  explicit Parser(std::string_view source) : source_(source), p_(text::to_u32(source)) {}

  std::vector<Sequence> parse() {
    std::vector<Sequence> alts = alternation();
    // sequence() stops at a ')' without consuming it, and at the top level no group is open to
    // take it, so any rest begins with a stray ')'.
    if (i_ != p_.size()) fail("unbalanced ')'");
    return alts;
  }

 private:
  // The position reported is an index in code points, not bytes. Callers that have already
  // consumed the offending character step i_ back first.
  [[noreturn]] void fail(const std::string& why) const {
    throw PatternError("invalid pattern " + std::string(source_) + ": " + why + " at " +
                       std::to_string(i_));
  }

  bool at_end() const { return i_ >= p_.size(); }
  char32_t peek() const { return at_end() ? 0 : p_[i_]; }
  bool accept(std::u32string_view s) {
    // compare() cuts the range at the end of the pattern, so i_ may equal p_.size(), but going
    // beyond it would throw std::out_of_range.
    if (p_.compare(i_, s.size(), s) == 0 && i_ + s.size() <= p_.size()) {
      i_ += s.size();
      return true;
    }
    return false;
  }

  // Yields at least one sequence, and empty alternatives are kept: "a|" gives two sequences, the
  // second empty.
  std::vector<Sequence> alternation() {
    std::vector<Sequence> alts;
    alts.push_back(sequence());
    while (accept(U"|")) alts.push_back(sequence());
    return alts;
  }

  Sequence sequence() {
    Sequence seq;
    while (!at_end() && peek() != U'|' && peek() != U')') {
      Node n = atom();
      quantifier(n);
      seq.push_back(std::move(n));
    }
    return seq;
  }

  // Needs at least one character left, which the loop in sequence() ensures; '|' and ')' do not
  // reach the switch for the same reason.
  Node atom() {
    Node n;
    const char32_t c = p_[i_++];
    switch (c) {
      case U'(': {
        if (accept(U"?:")) {
          n.kind = Node::kGroup, n.opener = U"(?:";
        } else if (accept(U"?=")) {
          n.kind = Node::kLook, n.opener = U"(?=";
        } else if (accept(U"?!")) {
          n.kind = Node::kLook, n.opener = U"(?!";
        } else if (accept(U"?<=")) {
          n.kind = Node::kLook, n.opener = U"(?<=";
        } else if (accept(U"?<!")) {
          // The check for a bare '?' must come after all the supported openers; it catches what
          // they leave, such as "(?i)" or a named group.
          n.kind = Node::kLook, n.opener = U"(?<!";
        } else if (peek() == U'?') {
          fail("unsupported group");
        } else {
          n.kind = Node::kGroup, n.opener = U"(";
        }
        n.alternatives = alternation();
        if (!accept(U")")) fail("missing ')'");
        return n;
      }
      case U'[':
        char_class(n);
        return n;
      case U'.':
        n.kind = Node::kAny;
        return n;
      case U'\\':
        escape(n);
        return n;
      case U'*':
      case U'+':
      case U'?':
      case U'{':
        --i_;
        fail("quantifier without an operand");
      case U'^':
      case U'$':
        --i_;
        fail("anchors are not supported");
      default:
        // A ']' or '}' with no opening partner lands here too and is an ordinary literal.
        n.kind = Node::kLiteral, n.cp = c;
        return n;
    }
  }

  // \uXXXX after the backslash and the "u".
  char32_t hex4() {
    if (i_ + 4 > p_.size()) fail("short \\u escape");
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char32_t h = p_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9') {
        v |= h - '0';
      } else if (h >= 'a' && h <= 'f') {
        v |= h - 'a' + 10;
      } else if (h >= 'A' && h <= 'F') {
        v |= h - 'A' + 10;
      } else {
        fail("bad \\u escape");
      }
    }
    // PCRE2 in UTF mode rejects surrogates, so they are refused here with a position.
    if (v >= 0xD800 && v <= 0xDFFF) fail("surrogate in \\u escape");
    return v;
  }

  void escape(Node& n) {
    if (at_end()) fail("trailing backslash");
    const char32_t e = p_[i_++];
    if (e == U'd') {
      // Decimal digits lie within \p{N}, hence word_only; many of them are above U+00FF, hence
      // wide.
      n.kind = Node::kClass, n.members = U"\\p{Nd}", n.word_only = true, n.wide = true;
    } else if (e == U's') {
      n.kind = Node::kClass, n.members = kSpaceMembers, n.wide = true;
    } else if (e == U'b') {
      n.kind = Node::kBoundary;
    } else if (e == U'u') {
      n.kind = Node::kLiteral, n.cp = hex4();
    } else if (e < 0x80 && !is_ascii_alnum(e) && e != U'_') {
      // Only ASCII punctuation, spaces and controls may be escaped to themselves. Refusing letters
      // keeps an unsupported \w from quietly matching the letter w.
      n.kind = Node::kLiteral, n.cp = e;
    } else {
      --i_;
      fail("unsupported escape");
    }
  }

  // One class member that stands for a single code point; nullopt for \d or \s,
  // which are appended to `n` directly.
  std::optional<char32_t> class_member(Node& n) {
    const char32_t c = p_[i_++];
    if (c != U'\\') return c;
    if (at_end()) fail("trailing backslash");
    const char32_t e = p_[i_++];
    if (e == U'd') {
      // word_only is left as it is: digits are word characters, so they cannot spoil what the
      // other members have established.
      n.members += U"\\p{Nd}";
      n.wide = true;
      return std::nullopt;
    }
    if (e == U's') {
      n.members += kSpaceMembers;
      n.word_only = false;
      n.wide = true;
      return std::nullopt;
    }
    if (e == U'u') return hex4();
    if (e < 0x80 && !is_ascii_alnum(e) && e != U'_') return e;
    --i_;
    fail("unsupported escape in a class");
  }

  void char_class(Node& n) {
    n.kind = Node::kClass;
    // Starts true and is cleared by the first member that is not a word character.
    n.word_only = true;
    if (accept(U"^")) n.negated = true;
    bool first = true;
    for (;;) {
      if (at_end()) fail("missing ']'");
      // A ']' in first place, also after '^', is a member: "[]a]" matches ']' or 'a'.
      if (peek() == U']' && !first) {
        ++i_;
        break;
      }
      first = false;
      const std::optional<char32_t> lo = class_member(n);
      if (!lo) continue;
      char32_t hi = *lo;
      // A '-' right before the closing bracket is a plain member, as in "[a-]".
      if (peek() == U'-' && i_ + 1 < p_.size() && p_[i_ + 1] != U']') {
        ++i_;
        const std::optional<char32_t> h = class_member(n);
        // An upper end of \d or \s has no single code point and is refused like a reversed range.
        if (!h || *h < *lo) fail("bad range");
        hi = *h;
      }
      if (hi > 0xFF) n.wide = true;
      // Hex form strips ']', '^', '-' and '\' of their special meaning inside the emitted class.
      append_hex(n.members, *lo);
      if (hi != *lo) {
        n.members += U'-';
        append_hex(n.members, hi);
      }
      // Stops at the first failure: "[0-z]" passes 0 to 9 and ends at ':'.
      for (char32_t c = *lo; n.word_only && c <= hi; ++c) {
        if (!text::is_word(c)) n.word_only = false;
      }
    }
    // The loop above tested the excluded characters, so its result says nothing about what a
    // negated class matches.
    if (n.negated) n.word_only = false, n.wide = true;
  }

  int number() {
    if (at_end() || peek() < U'0' || peek() > U'9') fail("number expected");
    long v = 0;
    while (!at_end() && peek() >= U'0' && peek() <= U'9') {
      v = v * 10 + static_cast<long>(p_[i_++] - U'0');
      // Checked after every digit, so v cannot overflow however long the number is; 65535 is also
      // PCRE2's own limit.
      if (v > 65535) fail("repeat count too large");
    }
    return static_cast<int>(v);
  }

  void quantifier(Node& n) {
    if (at_end()) return;
    const char32_t c = peek();
    if (c == U'*') {
      ++i_, n.min = 0, n.max = -1;
    } else if (c == U'+') {
      ++i_, n.min = 1, n.max = -1;
    } else if (c == U'?') {
      ++i_, n.min = 0, n.max = 1;
    } else if (c == U'{') {
      ++i_;
      n.min = number();
      n.max = n.min;
      // "{3}" gives 3 and 3, "{3,}" gives 3 and -1, "{3,5}" gives 3 and 5; "{,5}" has already
      // failed in number().
      if (accept(U",")) n.max = peek() == U'}' ? -1 : number();
      if (!accept(U"}")) fail("missing '}'");
      if (n.max != -1 && n.max < n.min) fail("bad repeat range");
    } else {
      return;
    }
    // Code that skips zero-width nodes ignores their min and max, which is sound only because both
    // stay 1.
    if (n.zero_width()) fail("quantified assertion");
    if (accept(U"?")) n.lazy = true;
    // PCRE2 would read "a++" as a possessive repeat, which Node cannot express.
    if (!at_end() && (peek() == U'*' || peek() == U'+' || peek() == U'?' || peek() == U'{')) {
      fail("nested quantifier");
    }
  }

  std::string_view source_;
  std::u32string p_;
  std::size_t i_ = 0;
};

// Whether a node, when it matches at all, begins (or ends) with a word
// character. Used to write a boundary next to it as a one-sided look-around,
// which is exactly equivalent there and lets the matcher skip ahead to
// possible first characters.
bool word_edge(const Node& n, bool first);

// Looks at the nearest consuming node alone. False means "not proven", which is also the answer
// for an empty sequence.
bool sequence_word_edge(const Sequence& seq, bool first) {
  if (first) {
    for (const Node& n : seq) {
      if (!n.zero_width()) return word_edge(n, true);
    }
  } else {
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) {
      if (!it->zero_width()) return word_edge(*it, false);
    }
  }
  return false;
}

bool word_edge(const Node& n, bool first) {
  // An optional node may be absent, and then some other character stands next to the boundary.
  if (n.min < 1) return false;
  switch (n.kind) {
    case Node::kLiteral:
      // Under case folding a letter's variants are letters too.
      return text::is_word(n.cp);
    case Node::kClass:
      return n.word_only;
    case Node::kGroup:
      // Every alternative must qualify: (?:ab|c-) has a word character at its beginning but not at
      // its end.
      for (const Sequence& alt : n.alternatives) {
        if (!sequence_word_edge(alt, first)) return false;
      }
      return true;
    default:
      return false;
  }
}

void emit_sequence(const Sequence& seq, std::u32string& out);

void emit_alternatives(const std::vector<Sequence>& alts, std::u32string& out) {
  for (std::size_t k = 0; k < alts.size(); ++k) {
    if (k) out += U'|';
    emit_sequence(alts[k], out);
  }
}

}  // namespace

// For "\bfoo" the next character is known to be a word character, so only the one before needs
// testing: kBefore. FilterBuilder derives its leading condition from the same answer, so the
// filter and the emitted pattern must keep agreeing on it.
BoundaryForm boundary_form(const Sequence& seq, std::size_t at) {
  bool word_before = false;
  bool word_after = false;
  for (std::size_t k = at; k-- > 0;) {
    if (!seq[k].zero_width()) {
      word_before = word_edge(seq[k], false);
      break;
    }
  }
  for (std::size_t k = at + 1; k < seq.size(); ++k) {
    if (!seq[k].zero_width()) {
      word_after = word_edge(seq[k], true);
      break;
    }
  }
  if (word_before && word_after) return BoundaryForm::kNever;
  if (word_after) return BoundaryForm::kBefore;  // the character before is no word character
  if (word_before) return BoundaryForm::kAfter;  // the character after is no word character
  return BoundaryForm::kGeneral;
}

// A single-character node without its quantifier.
void emit_char(const Node& n, std::u32string& out) {
  switch (n.kind) {
    case Node::kLiteral:
      // Everything but ASCII letters and digits goes out as hex, so no literal can act as syntax:
      // an escaped dot becomes \x{2e}.
      if (is_ascii_alnum(n.cp)) {
        out += n.cp;
      } else {
        append_hex(out, n.cp);
      }
      break;
    case Node::kClass:
      out += n.negated ? U"[^" : U"[";
      out += n.members;
      out += U']';
      break;
    case Node::kAny:
      out += U"[^\\x{a}]";
      break;
    default:
      break;
  }
}

namespace {

void emit_boundary(BoundaryForm form, std::u32string& out) {
  const std::u32string w(kWordClass);
  switch (form) {
    case BoundaryForm::kNever:
      out += U"(?!)";  // between two word characters a boundary never holds
      break;
    case BoundaryForm::kBefore:
      out += U"(?<!" + w + U")";
      break;
    case BoundaryForm::kAfter:
      out += U"(?!" + w + U")";
      break;
    case BoundaryForm::kGeneral:
      // The outer group keeps the '|' from splitting the surrounding sequence. Negative
      // look-arounds hold at the ends of the text, which therefore count as non-word.
      out += U"(?:(?<=" + w + U")(?!" + w + U")|(?<!" + w + U")(?=" + w + U"))";
      break;
  }
}

void emit_sequence(const Sequence& seq, std::u32string& out) {
  for (std::size_t k = 0; k < seq.size(); ++k) {
    const Node& n = seq[k];
    switch (n.kind) {
      case Node::kLiteral:
      case Node::kClass:
      case Node::kAny:
        emit_char(n, out);
        break;
      case Node::kBoundary:
        emit_boundary(boundary_form(seq, k), out);
        break;
      case Node::kGroup:
      case Node::kLook:
        out += n.opener;
        emit_alternatives(n.alternatives, out);
        out += U')';
        break;
    }
    // This also drops the lazy mark of "a{1}?"; a lone '?' after the atom would make it optional.
    if (n.min == 1 && n.max == 1) continue;
    if (n.min == 0 && n.max == -1) {
      out += U'*';
    } else if (n.min == 1 && n.max == -1) {
      out += U'+';
    } else if (n.min == 0 && n.max == 1) {
      out += U'?';
    } else {
      out += U'{';
      append_ascii(out, std::to_string(n.min));
      // An unbounded repeat keeps the comma with nothing after it: 2 and -1 give {2,}.
      if (n.max != n.min) {
        out += U',';
        if (n.max != -1) append_ascii(out, std::to_string(n.max));
      }
      out += U'}';
    }
    if (n.lazy) out += U'?';
  }
}

}  // namespace

std::vector<Sequence> parse(std::string_view source) { return Parser(source).parse(); }

std::u32string translate(const std::vector<Sequence>& alts) {
  std::u32string out;
  emit_alternatives(alts, out);
  return out;
}

}  // namespace xov::pattern_internal
