#include "app/detectors/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <optional>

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
  char32_t cp = 0;              // kLiteral
  std::u32string members;       // kClass: translated members, without brackets
  bool negated = false;         // kClass
  bool word_only = false;       // kClass: every member is a word character
  std::u32string opener;        // kGroup, kLook: "(", "(?:", "(?=", "(?!", "(?<=", "(?<!"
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
      n.kind = Node::kClass, n.members = U"\\p{Nd}", n.word_only = true;
    } else if (e == U's') {
      n.kind = Node::kClass, n.members = kSpaceMembers;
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
      return std::nullopt;
    }
    if (e == U's') {
      n.members += kSpaceMembers;
      n.word_only = false;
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
      append_hex(n.members, *lo);
      if (hi != *lo) {
        n.members += U'-';
        append_hex(n.members, hi);
      }
      for (char32_t c = *lo; n.word_only && c <= hi; ++c) {
        if (!text::is_word(c)) n.word_only = false;
      }
    }
    if (n.negated) n.word_only = false;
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

void emit_boundary(const Sequence& seq, std::size_t at, std::u32string& out) {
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
  std::u32string w(kWordClass);
  if (word_before && word_after) {
    out += U"(?!)";  // between two word characters a boundary never holds
  } else if (word_after) {
    out += U"(?<!" + w + U")";
  } else if (word_before) {
    out += U"(?!" + w + U")";
  } else {
    out += U"(?:(?<=" + w + U")(?!" + w + U")|(?<!" + w + U")(?=" + w + U"))";
  }
}

void emit_sequence(const Sequence& seq, std::u32string& out) {
  for (std::size_t k = 0; k < seq.size(); ++k) {
    const Node& n = seq[k];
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
      case Node::kBoundary:
        emit_boundary(seq, k, out);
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

std::u32string translate(const char* source) {
  Parser parser(source);
  const std::vector<Sequence> alts = parser.parse();
  std::u32string out;
  emit_alternatives(alts, out);
  return out;
}

// ---- Matching ----------------------------------------------------------------

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf / sizeof buf[0]);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return text::to_utf8(std::u32string_view(reinterpret_cast<const char32_t*>(buf),
                                           static_cast<std::size_t>(n)));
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

}  // namespace

Pattern::~Pattern() {
  if (code_) pcre2_code_free(static_cast<pcre2_code*>(code_));
}

std::u32string Pattern::translated() const { return translate(source_); }

void* Pattern::code() const {
  std::call_once(once_, [this] {
    const std::u32string p = translated();
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (flags_ & kCaseless) options |= PCRE2_CASELESS;
    int err = 0;
    PCRE2_SIZE offset = 0;
    std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> cc(
        pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
    if (!cc) throw std::bad_alloc();
    pcre2_set_newline(cc.get(), PCRE2_NEWLINE_LF);
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                                         options, &err, &offset, cc.get());
    if (!compiled) {
      throw PatternError("pattern " + std::string(source_) + " does not compile: " +
                         pcre2_message(err));
    }
    const int jit = pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    if (jit != 0) {
      pcre2_code_free(compiled);
      throw PatternError("pattern " + std::string(source_) +
                         " cannot be JIT-compiled: " + pcre2_message(jit));
    }
    code_ = compiled;
  });
  return code_;
}

void Pattern::check_text(std::u32string_view text) {
  for (char32_t c : text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      throw std::invalid_argument("text to match holds an invalid code point");
    }
  }
}

bool Pattern::find(std::u32string_view text, std::size_t from, Match& out) const {
  auto* compiled = static_cast<pcre2_code*>(code());
  Scratch& s = scratch();
  const auto* subject =
      reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : kEmpty);
  const int rc = pcre2_jit_match(compiled, subject, text.size(), from, 0, s.data, s.context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // 0 only says the match data holds fewer pairs than the pattern has groups;
  // the whole match is there all the same.
  if (rc < 0) {
    throw PatternError("search with pattern " + std::string(source_) +
                       " abandoned: " + pcre2_message(rc));
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
  out.start = ov[0];
  out.end = ov[1];
  return true;
}

std::vector<Pattern::Match> Pattern::find_all(std::u32string_view text) const {
  std::vector<Match> out;
  for_each(text, [&](const Match& m) { out.push_back(m); });
  return out;
}

}  // namespace xov
