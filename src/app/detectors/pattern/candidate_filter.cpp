// Where a match can start, proven from the parsed pattern, and the searches
// of Pattern and PatternSet that run the anchored matcher only there.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "app/detectors/pattern.h"
#include "app/detectors/pattern/internal.h"

namespace xov {

namespace {

using namespace pattern_internal;

// ---- Candidate filter --------------------------------------------------------------
//
// Facts about where a match can start, proven from the parsed pattern. Each
// fact is only about code points up to U+00FF (a 256-entry table); a code
// point above that always passes, so the filter stays a superset of the real
// starts whatever the Unicode tables say.

bool in(const Table& t, char32_t c) { return c > 0xFF || t[c]; }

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

std::u32string Pattern::translated() const { return translate(parse(source_)); }

const Pattern::Compiled& Pattern::compiled() const {
  std::call_once(once_, [this] {
    const std::vector<Sequence> tree = parse(source_);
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
  const Search search(text, source_);
  const std::size_t n = text.size();
  const auto attempt = [&](const pcre2_code* code, std::size_t at) {
    return search.attempt(code, at, out);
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
