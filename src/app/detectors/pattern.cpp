#include "app/detectors/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "app/unicode.h"

namespace xov {

namespace {

// ---- Translation -------------------------------------------------------------
//
// The pattern is parsed into a small tree and written out again with explicit
// classes only: the matcher's own \d, \s, \w, \b and "." change meaning with
// its options and versions, so none of them is ever emitted.

// Word characters: letters, numbers and the underscore.
constexpr std::u32string_view kWordClass = U"[\\p{L}\\p{N}_]";
// The white-space set as class members.
constexpr std::u32string_view kSpaceMembers =
    U"\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    U"\\x{202f}\\x{205f}\\x{3000}";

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

void append_ascii(std::u32string& out, std::string_view s) {
  for (char ch : s) out += static_cast<char32_t>(ch);
}

bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Parser {
 public:
  explicit Parser(std::string_view source) : source_(source), p_(text::to_u32(source)) {}

  std::vector<Sequence> parse() {
    std::vector<Sequence> alts = alternation();
    if (i_ != p_.size()) fail("unbalanced ')'");
    return alts;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw PatternError("invalid pattern " + std::string(source_) + ": " + why + " at " +
                       std::to_string(i_));
  }

  bool at_end() const { return i_ >= p_.size(); }
  char32_t peek() const { return at_end() ? 0 : p_[i_]; }
  bool accept(std::u32string_view s) {
    if (p_.compare(i_, s.size(), s) == 0 && i_ + s.size() <= p_.size()) {
      i_ += s.size();
      return true;
    }
    return false;
  }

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
    if (v >= 0xD800 && v <= 0xDFFF) fail("surrogate in \\u escape");
    return v;
  }

  void escape(Node& n) {
    if (at_end()) fail("trailing backslash");
    const char32_t e = p_[i_++];
    if (e == U'd') {
      n.kind = Node::kClass, n.members = U"\\p{Nd}", n.word_only = true, n.wide = true;
    } else if (e == U's') {
      n.kind = Node::kClass, n.members = kSpaceMembers, n.wide = true;
    } else if (e == U'b') {
      n.kind = Node::kBoundary;
    } else if (e == U'u') {
      n.kind = Node::kLiteral, n.cp = hex4();
    } else if (e < 0x80 && !is_ascii_alnum(e) && e != U'_') {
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
    n.word_only = true;
    if (accept(U"^")) n.negated = true;
    bool first = true;
    for (;;) {
      if (at_end()) fail("missing ']'");
      if (peek() == U']' && !first) {
        ++i_;
        break;
      }
      first = false;
      const std::optional<char32_t> lo = class_member(n);
      if (!lo) continue;
      char32_t hi = *lo;
      if (peek() == U'-' && i_ + 1 < p_.size() && p_[i_ + 1] != U']') {
        ++i_;
        const std::optional<char32_t> h = class_member(n);
        if (!h || *h < *lo) fail("bad range");
        hi = *h;
      }
      if (hi > 0xFF) n.wide = true;
      append_hex(n.members, *lo);
      if (hi != *lo) {
        n.members += U'-';
        append_hex(n.members, hi);
      }
      for (char32_t c = *lo; n.word_only && c <= hi; ++c) {
        if (!text::is_word(c)) n.word_only = false;
      }
    }
    if (n.negated) n.word_only = false, n.wide = true;
  }

  int number() {
    if (at_end() || peek() < U'0' || peek() > U'9') fail("number expected");
    long v = 0;
    while (!at_end() && peek() >= U'0' && peek() <= U'9') {
      v = v * 10 + static_cast<long>(p_[i_++] - U'0');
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
      if (accept(U",")) n.max = peek() == U'}' ? -1 : number();
      if (!accept(U"}")) fail("missing '}'");
      if (n.max != -1 && n.max < n.min) fail("bad repeat range");
    } else {
      return;
    }
    if (n.zero_width()) fail("quantified assertion");
    if (accept(U"?")) n.lazy = true;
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
  if (n.min < 1) return false;
  switch (n.kind) {
    case Node::kLiteral:
      // Under case folding a letter's variants are letters too.
      return text::is_word(n.cp);
    case Node::kClass:
      return n.word_only;
    case Node::kGroup:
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

// How a boundary at `at` in `seq` is written: both neighbours are looked at
// within the sequence only (zero-width nodes skipped).
enum class BoundaryForm { kNever, kBefore, kAfter, kGeneral };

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
      out += U"(?:(?<=" + w + U")(?!" + w + U")|(?<!" + w + U")(?=" + w + U"))";
      break;
  }
}

// A single-character node without its quantifier.
void emit_char(const Node& n, std::u32string& out) {
  switch (n.kind) {
    case Node::kLiteral:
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
      if (n.max != n.min) {
        out += U',';
        if (n.max != -1) append_ascii(out, std::to_string(n.max));
      }
      out += U'}';
    }
    if (n.lazy) out += U'?';
  }
}

// ---- Matcher -------------------------------------------------------------------

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf / sizeof buf[0]);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return text::to_utf8(
      std::u32string_view(reinterpret_cast<const char32_t*>(buf), static_cast<std::size_t>(n)));
}

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

CodePtr compile(std::u32string_view pattern, uint32_t options, const char* source, bool jit) {
  std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> cc(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  if (!cc) throw std::bad_alloc();
  pcre2_set_newline(cc.get(), PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE offset = 0;
  CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                             options | PCRE2_UTF | PCRE2_UCP, &err, &offset, cc.get()));
  if (!code) {
    throw PatternError("pattern " + std::string(source) +
                       " does not compile: " + pcre2_message(err));
  }
  if (jit) {
    const int rc = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    if (rc != 0) {
      throw PatternError("pattern " + std::string(source) +
                         " cannot be JIT-compiled: " + pcre2_message(rc));
    }
  }
  return code;
}

// Per-thread match state shared by every pattern: one match-data block (only
// the whole match is read) and a JIT stack, so a search allocates nothing.
struct Scratch {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;

  Scratch() {
    data = pcre2_match_data_create(1, nullptr);
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    if (!data || !context || !stack) {
      release();
      throw std::bad_alloc();
    }
    pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~Scratch() { release(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  void release() {
    if (data) pcre2_match_data_free(data);
    if (context) pcre2_match_context_free(context);
    if (stack) pcre2_jit_stack_free(stack);
    data = nullptr, context = nullptr, stack = nullptr;
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

constexpr char32_t kEmpty[1] = {0};

// ---- Candidate filter --------------------------------------------------------------
//
// Facts about where a match can start, proven from the parsed pattern. Each
// fact is only about code points up to U+00FF (a 256-entry table); a code
// point above that always passes, so the filter stays a superset of the real
// starts whatever the Unicode tables say.

using Table = std::array<bool, 256>;

bool in(const Table& t, char32_t c) { return c > 0xFF || t[c]; }

// The code points up to U+00FF that one single-character node matches, under
// the pattern's options: asked of the matcher itself, so case folding and
// properties are exactly its own.
Table char_table(std::u32string_view atom, uint32_t options, const char* source) {
  const CodePtr code = compile(atom, options | PCRE2_ANCHORED, source, false);
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!md) throw std::bad_alloc();
  Table t{};
  for (char32_t c = 0; c <= 0xFF; ++c) {
    const PCRE2_UCHAR32 one[1] = {c};
    t[c] = pcre2_match(code.get(), one, 1, 0, 0, md.get(), nullptr) >= 0;
  }
  return t;
}

struct Filter {
  enum Mode { kOff, kPrefix, kRun };
  enum Before { kAnything, kNotIn, kBoundary };
  Mode mode = kOff;
  // The character before a start: not in `before_set` (kNotIn), or of the
  // other kind (word / non-word) than the first character (kBoundary). The
  // text start counts as a non-word character and passes kNotIn.
  Before before = kAnything;
  Table before_set{};
  Table word{};
  // kPrefix: every match begins with one of these sequences of characters
  // (a sequence may be shorter than the match's fixed beginning); `first`
  // is the union of their first characters.
  std::vector<std::vector<Table>> prefixes;
  Table first{};
  // Derived for the scan: which pairs of first two characters some prefix
  // allows (bit c0 * 256 + c1), and which characters before a start pass
  // kNotIn (index 256 stands for the text start and anything above U+00FF).
  std::vector<uint64_t> pairs;
  std::array<bool, 257> before_pass{};

  // kRun: every match is a run of `run` characters (at least one) that ends
  // right before `literal`, which is not in `run`. `run` has no member above
  // U+00FF.
  char32_t literal = 0;
  Table run{};
};

class FilterBuilder {
 public:
  FilterBuilder(uint32_t options, const char* source) : options_(options), source_(source) {}

  Filter build(const std::vector<Sequence>& top) {
    Filter f;
    if (top.size() != 1) return f;  // alternatives at the top: no facts gathered
    const Sequence& seq = top[0];
    std::size_t i = 0;
    if (i < seq.size() && seq[i].zero_width()) leading_condition(seq, i, f);
    while (i < seq.size() && seq[i].zero_width()) ++i;
    f.word = table(word_class());

    if (run_shape(seq, i, f)) return f;

    std::vector<std::vector<Table>> out;
    Frames frames{{&seq, i}};
    if (!expand(frames, {}, out) || out.empty()) return Filter{};
    for (const auto& p : out) {
      if (p.empty()) return Filter{};  // a match may start without consuming anything known
      for (std::size_t c = 0; c < 256; ++c) f.first[c] = f.first[c] || p[0][c];
    }
    f.prefixes = std::move(out);
    f.pairs.assign(256 * 256 / 64, 0);
    for (const auto& p : f.prefixes) {
      for (unsigned c0 = 0; c0 < 256; ++c0) {
        if (!p[0][c0]) continue;
        for (unsigned c1 = 0; c1 < 256; ++c1) {
          if (p.size() == 1 || p[1][c1]) f.pairs[(c0 * 256 + c1) / 64] |= uint64_t{1} << (c1 % 64);
        }
      }
    }
    for (unsigned c = 0; c < 256; ++c) {
      f.before_pass[c] = f.before != Filter::kNotIn || !f.before_set[c];
    }
    f.before_pass[256] = true;
    f.mode = Filter::kPrefix;
    return f;
  }

 private:
  static constexpr std::size_t kDepth = 3;  // characters per prefix
  static constexpr std::size_t kMaxPrefixes = 64;

  using Frames = std::vector<std::pair<const Sequence*, std::size_t>>;

  static Node word_class() {
    Node n;
    n.kind = Node::kClass;
    n.members = kWordClass.substr(1, kWordClass.size() - 2);  // without the brackets
    n.word_only = true;
    n.wide = true;
    return n;
  }

  Table table(const Node& n) {
    std::u32string atom;
    emit_char(n, atom);
    return char_table(atom, options_, source_);
  }

  // The first zero-width node of the pattern, when it is a boundary or a
  // negative look-behind of one character.
  void leading_condition(const Sequence& seq, std::size_t at, Filter& f) {
    const Node& n = seq[at];
    if (n.kind == Node::kBoundary) {
      const BoundaryForm form = boundary_form(seq, at);
      if (form == BoundaryForm::kBefore) {
        f.before = Filter::kNotIn;
        f.before_set = table(word_class());
      } else if (form == BoundaryForm::kGeneral) {
        f.before = Filter::kBoundary;
      }
    } else if (n.opener == U"(?<!" && n.alternatives.size() == 1 && n.alternatives[0].size() == 1) {
      const Node& c = n.alternatives[0][0];
      if ((c.kind == Node::kLiteral || c.kind == Node::kClass || c.kind == Node::kAny) &&
          c.min == 1 && c.max == 1) {
        f.before = Filter::kNotIn;
        f.before_set = table(c);
      }
    }
  }

  // A repeated class followed by a literal outside it, as in an e-mail
  // address: local part, then "@".
  bool run_shape(const Sequence& seq, std::size_t i, Filter& f) {
    if (options_ & PCRE2_CASELESS) return false;
    if (i + 1 >= seq.size()) return false;
    const Node& c = seq[i];
    const Node& l = seq[i + 1];
    if (c.kind != Node::kClass || c.negated || c.wide || c.min < 1 || c.max != -1) return false;
    if (l.kind != Node::kLiteral || l.min != 1 || l.max != 1 || l.cp > 0xFF) return false;
    const Table run = table(c);
    if (run[l.cp]) return false;
    f.mode = Filter::kRun;
    f.run = run;
    f.first = run;
    f.literal = l.cp;
    return true;
  }

  // Every possible beginning of a match, up to kDepth characters, from the
  // position given by `frames` (innermost sequence last). False when there
  // are too many to be useful.
  bool expand(Frames frames, std::vector<Table> cur, std::vector<std::vector<Table>>& out) {
    while (cur.size() < kDepth) {
      while (!frames.empty() && frames.back().second >= frames.back().first->size()) {
        frames.pop_back();
      }
      if (frames.empty()) break;
      const Node& n = (*frames.back().first)[frames.back().second++];
      if (n.zero_width()) continue;
      if (n.min == 0) {
        // Either the node is absent, or present and the branch below applies.
        if (!expand(frames, cur, out)) return false;
        if (n.max == 0) return true;
      }
      if (n.kind == Node::kGroup) {
        // After a repeated group the beginning is not followed further.
        if (n.max != 1) frames.clear();
        for (const Sequence& alt : n.alternatives) {
          Frames inner = frames;
          inner.emplace_back(&alt, 0);
          if (!expand(inner, cur, out)) return false;
        }
        return true;
      }
      cur.push_back(table(n));
      if (n.max != 1) break;  // a repeat: only its first character is known
    }
    out.push_back(std::move(cur));
    return out.size() <= kMaxPrefixes;
  }

  uint32_t options_;
  const char* source_;
};

// Whether a match may start at `p` by the leading condition.
bool before_ok(const Filter& f, std::u32string_view t, std::size_t p) {
  switch (f.before) {
    case Filter::kAnything:
      return true;
    case Filter::kNotIn:
      return p == 0 || !(t[p - 1] <= 0xFF && f.before_set[t[p - 1]]);
    case Filter::kBoundary: {
      const char32_t c = t[p];
      if (c > 0xFF) return true;
      if (p == 0) return f.word[c];
      const char32_t b = t[p - 1];
      return b > 0xFF || f.word[b] != f.word[c];
    }
  }
  return true;
}

bool prefix_ok(const Filter& f, std::u32string_view t, std::size_t p) {
  for (const std::vector<Table>& seq : f.prefixes) {
    if (p + seq.size() > t.size()) continue;
    bool ok = true;
    for (std::size_t k = 0; ok && k < seq.size(); ++k) ok = in(seq[k], t[p + k]);
    if (ok) return true;
  }
  return false;
}

std::u32string translate(const std::vector<Sequence>& alts) {
  std::u32string out;
  emit_alternatives(alts, out);
  return out;
}

}  // namespace

// ---- Pattern -------------------------------------------------------------------------

struct Pattern::Compiled {
  CodePtr scan;      // unanchored: the matcher's own scan
  CodePtr anchored;  // tried at the filter's candidates
  Filter filter;
};

Pattern::Subject::Subject(std::u32string_view text) : view_(text) {
  bool bad = false;  // no early exit: the loop vectorises
  for (char32_t c : text) bad |= (c > 0x10FFFF) | (c - 0xD800u < 0x800u);
  if (bad) throw std::invalid_argument("text to match holds an invalid code point");
}

Pattern::~Pattern() { delete compiled_; }

std::u32string Pattern::translated() const { return translate(Parser(source_).parse()); }

const Pattern::Compiled& Pattern::compiled() const {
  std::call_once(once_, [this] {
    const std::vector<Sequence> tree = Parser(source_).parse();
    const std::u32string p = translate(tree);
    const uint32_t options = (flags_ & kCaseless) ? PCRE2_CASELESS : 0u;
    auto c = std::make_unique<Compiled>();
    c->scan = compile(p, options, source_, true);
    c->anchored = compile(p, options | PCRE2_ANCHORED, source_, true);
    c->filter = FilterBuilder(options, source_).build(tree);
    compiled_ = c.release();
  });
  return *compiled_;
}

bool Pattern::find(std::u32string_view text, std::size_t from, Match& out, bool filtered,
                   Candidates* candidates) const {
  const Compiled& c = compiled();
  Scratch& s = scratch();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : kEmpty);
  const std::size_t n = text.size();

  // One matcher call; 0 only says the match data holds fewer pairs than the
  // pattern has groups, the whole match is there all the same.
  const auto attempt = [&](const pcre2_code* code, std::size_t at) {
    const int rc = pcre2_jit_match(code, subject, n, at, 0, s.data, s.context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) {
      throw PatternError("search with pattern " + std::string(source_) +
                         " abandoned: " + pcre2_message(rc));
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
    out.start = ov[0];
    out.end = ov[1];
    return true;
  };

  const Filter& f = c.filter;
  if (!filtered || f.mode == Filter::kOff) return attempt(c.scan.get(), from);

  if (f.mode == Filter::kPrefix && candidates) {
    const std::vector<std::uint32_t>& list = *candidates->list;
    while (candidates->next < list.size()) {
      const std::size_t p = list[candidates->next++];
      if (p < from) continue;
      if (before_ok(f, text, p) && prefix_ok(f, text, p) && attempt(c.anchored.get(), p)) {
        return true;
      }
    }
    return false;
  }

  if (f.mode == Filter::kPrefix) {
    // The cheap tests first, on every position: the character before and the
    // first two characters; the rest only where both pass. Code points above
    // U+00FF always pass.
    const char32_t* t = text.data();
    const bool* before_pass = f.before_pass.data();
    const uint64_t* pairs = f.pairs.data();
    char32_t before = from > 0 ? t[from - 1] : 0x100;
    for (std::size_t p = from; p < n; ++p) {
      const char32_t c0 = t[p];
      const char32_t c1 = p + 1 < n ? t[p + 1] : 0x100;
      bool pass = before_pass[before > 0xFF ? 0x100 : before];
      if ((c0 | c1) <= 0xFF) {
        const unsigned bit = static_cast<unsigned>(c0 << 8 | c1);
        pass = pass && ((pairs[bit >> 6] >> (bit & 63)) & 1u);
      } else if (c0 <= 0xFF) {
        pass = pass && f.first[c0];
      }
      before = c0;
      if (pass && before_ok(f, text, p) && prefix_ok(f, text, p) && attempt(c.anchored.get(), p)) {
        return true;
      }
    }
    return false;
  }

  // kRun: a match lies in the run of `run` characters right before the next
  // `literal`; a later one starts after that literal.
  for (std::size_t a = from; a < n; ++a) {
    if (text[a] != f.literal) continue;
    std::size_t r = a;
    while (r > from && text[r - 1] <= 0xFF && f.run[text[r - 1]]) --r;
    for (std::size_t p = r; p < a; ++p) {
      if (before_ok(f, text, p) && attempt(c.anchored.get(), p)) return true;
    }
  }
  return false;
}

std::vector<Pattern::Match> Pattern::find_all(std::u32string_view text) const {
  std::vector<Match> out;
  for_each(text, [&](const Match& m) { out.push_back(m); });
  return out;
}

std::vector<Pattern::Match> Pattern::find_all_unfiltered(std::u32string_view text) const {
  const Subject subject(text);
  std::vector<Match> out;
  Match m{};
  std::size_t from = 0;
  while (from <= text.size() && find(subject.view(), from, m, false)) {
    out.push_back(m);
    from = m.end > m.start ? m.end : m.end + 1;
  }
  return out;
}

// ---- PatternSet ------------------------------------------------------------------------

// For every pattern with a prefix filter, its bit in three tables: the
// character before a start, the first two characters, the first character
// alone (at the text's last position or before a code point above U+00FF).
struct PatternSet::Tables {
  std::vector<std::uint8_t> pair;  // 65536 entries: c0 * 256 + c1
  std::array<std::uint8_t, 256> first{};
  std::array<std::uint8_t, 257> before{};  // 256: text start or above U+00FF
  unsigned prefix_patterns = 0;
};

PatternSet::PatternSet(std::vector<const Pattern*> patterns)
    : patterns_(std::move(patterns)), tables_(std::make_unique<Tables>()) {
  if (patterns_.size() > kMaxPatterns) throw std::invalid_argument("too many patterns in a set");
  Tables& t = *tables_;
  t.pair.assign(65536, 0);
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    const Filter& f = patterns_[i]->compiled().filter;
    if (f.mode != Filter::kPrefix) continue;
    const auto bit = static_cast<std::uint8_t>(1u << i);
    t.prefix_patterns |= bit;
    for (unsigned k = 0; k < 65536; ++k) {
      if ((f.pairs[k >> 6] >> (k & 63)) & 1u) t.pair[k] |= bit;
    }
    for (unsigned c = 0; c < 256; ++c) {
      if (f.first[c]) t.first[c] |= bit;
    }
    for (unsigned c = 0; c < 257; ++c) {
      if (f.before_pass[c]) t.before[c] |= bit;
    }
  }
}

PatternSet::~PatternSet() = default;

unsigned PatternSet::prepare(std::u32string_view text, unsigned which,
                             std::vector<std::uint32_t>* candidates) const {
  const Tables& tb = *tables_;
  const unsigned mine = which & tb.prefix_patterns;
  if (mine == 0 || text.size() > UINT32_MAX) return 0;
  const char32_t* t = text.data();
  const std::size_t n = text.size();
  const std::uint8_t* pair = tb.pair.data();
  unsigned before = 256;  // the text start
  for (std::size_t p = 0; p < n; ++p) {
    const char32_t c0 = t[p];
    const char32_t c1 = p + 1 < n ? t[p + 1] : 0x100;
    unsigned m = tb.before[before] & mine;
    if ((c0 | c1) <= 0xFF) {
      m &= pair[c0 << 8 | c1];
    } else if (c0 <= 0xFF) {
      m &= tb.first[c0];
    }
    before = c0 > 0xFF ? 256u : static_cast<unsigned>(c0);
    while (m != 0) {
      const int i = __builtin_ctz(m);
      candidates[i].push_back(static_cast<std::uint32_t>(p));
      m &= m - 1;
    }
  }
  return mine;
}

}  // namespace xov
