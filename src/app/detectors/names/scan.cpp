// Finding names in a text: runs of capitalised words judged by the lists,
// their cues and their traps.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "app/detectors/names.h"
#include "app/detectors/names/internal.h"
#include "app/unicode.h"

namespace xov::names {

namespace detail {

namespace {

bool is_mark(char32_t c) { return c >= 0x300 && c <= 0x36F; }
bool is_apostrophe(char32_t c) { return c == U'\'' || c == 0x2019; }
bool is_hyphen(char32_t c) { return c == U'-' || c == 0x2010; }
bool is_blank(char32_t c) { return c != U'\n' && text::is_space(c); }

struct Token {
  std::size_t start = 0;
  std::size_t end = 0;  // past the last letter, before a "." that follows
  bool dot = false;     // a "." right after it
  bool glued = false;   // a fragment split off by a space joined to it
  bool capital = false;
  bool caps = false;  // every letter upper case (two letters at least)
  std::u32string folded;
  unsigned cls = 0;

  bool initial() const { return end - start == 1 && dot && capital; }
  bool particle() const {
    return folded == U"de" || folded == U"del" || folded == U"la" || folded == U"las" ||
           folded == U"los" || folded == U"van" || folded == U"von" || folded == U"der" ||
           folded == U"di" || folded == U"da";
  }
  bool listed() const { return (cls & (kGiven | kSurname)) != 0; }
  bool given() const { return (cls & kGiven) || initial(); }
  bool surname() const { return (cls & kSurname) || initial(); }
  // A capitalised word that may belong to a name: not one of the words that
  // never do, unless a list of names holds it too (Domingo, Abril).
  bool name_word() const {
    if (!capital) return false;
    if (end - start < 2 && !initial()) return false;
    return listed() || !(cls & (kNever | kPlace | kTitle | kHonorific));
  }
};

class Scanner {
 public:
  explicit Scanner(std::u32string_view t, const ColumnCue* column = nullptr)
      : t_(t), lx_(lexicon()), column_(column) {}

  std::vector<Name> run() const {
    std::vector<Name> out;
    const std::size_t n = t_.size();
    std::size_t i = 0;
    while (i < n) {
      const char32_t c = t_[i];
      if (!is_letter(c)) {
        ++i;
        continue;
      }
      if (!is_upper(c)) {
        i = word_end(i);
        continue;
      }
      i = take_run(i, out);
    }
    return out;
  }

  // The word starting at the letter at i: letters and accents, an
  // apostrophe or hyphen between letters (O'Ryan, Ruiz-Tagle).
  std::size_t word_end(std::size_t i) const {
    const std::size_t n = t_.size();
    while (i < n) {
      const char32_t c = t_[i];
      if (is_letter(c) || is_mark(c)) {
        ++i;
      } else if ((is_apostrophe(c) || is_hyphen(c)) && i + 1 < n && is_letter(t_[i + 1])) {
        ++i;
      } else {
        break;
      }
    }
    return i;
  }

  Token token_at(std::size_t i) const {
    Token tk;
    tk.start = i;
    tk.end = word_end(i);
    glue(tk);
    tk.dot = tk.end < t_.size() && t_[tk.end] == U'.';
    tk.capital = is_upper(t_[i]);
    bool caps = tk.end - tk.start >= 2;
    for (std::size_t k = i; k < tk.end && caps; ++k) {
      if (is_letter(t_[k]) && !is_upper(t_[k])) caps = false;
    }
    tk.caps = caps;
    tk.folded = fold32(t_.substr(tk.start, tk.end - tk.start));
    if (tk.glued) std::erase(tk.folded, U' ');
    tk.cls = lx_.classes(tk.folded);
    if (!tk.cls) {
      // A compound surname one of whose parts is listed (Pérez-Cotapos).
      const std::size_t h = tk.folded.find(U'-');
      if (h != std::u32string::npos) {
        tk.cls = (lx_.classes(tk.folded.substr(0, h)) | lx_.classes(tk.folded.substr(h + 1))) &
                 (kGiven | kSurname);
      }
    }
    return tk;
  }

  // A capitalised word that the text layer split before its last letters
  // ("Veg a" for Vega, as some PDF writers space their glyphs): the word
  // takes the fragment when the lists know the whole and not the part.
  void glue(Token& tk) const {
    const std::size_t n = t_.size();
    if (!is_upper(t_[tk.start]) || tk.end + 2 >= n || t_[tk.end] != U' ') return;
    const std::size_t f = tk.end + 1;
    const std::size_t fe = word_end(f);
    if (fe - f < 1 || fe - f > 2 || is_upper(t_[f])) return;
    if (fe < n && is_letter(t_[fe])) return;
    const std::u32string part = fold32(t_.substr(tk.start, tk.end - tk.start));
    if (lx_.classes(part) & (kGiven | kSurname)) return;
    const std::u32string whole = part + fold32(t_.substr(f, fe - f));
    if (!(lx_.classes(whole) & (kGiven | kSurname))) return;
    tk.end = fe;
    tk.glued = true;
  }

  // The run of name words from the capitalised word at i: words one blank
  // apart (a line end, or a blank line, allowed among the blanks), particles inside, a
  // word followed by a full stop ends it unless it is an initial. Sets
  // `comma` when a comma follows the run's last word directly.
  std::vector<Token> collect(std::size_t i, bool& comma, std::size_t& resume) const {
    std::vector<Token> run;
    comma = false;
    std::size_t pos = i;
    resume = word_end(i);
    while (true) {
      if (!run.empty() && company_at(pos)) break;
      Token tk = token_at(pos);
      const bool ok = tk.name_word() || (tk.particle() && !run.empty());
      if (!ok) break;
      const std::size_t after = tk.end + (tk.dot ? 1 : 0);
      const bool stop = tk.dot && !tk.initial();
      run.push_back(std::move(tk));
      resume = after;
      if (stop) break;
      std::size_t q = after;
      int feeds = 0;
      while (q < t_.size() && text::is_space(t_[q])) {
        if (t_[q] == U'\n') ++feeds;
        ++q;
      }
      if (q < t_.size() && t_[q] == U',' && q == after) {
        comma = true;
        break;
      }
      // A blank line too: some writers make every line a block of its own.
      if (feeds > 2 || q == after || q >= t_.size() || !is_letter(t_[q])) break;
      pos = q;
    }
    while (!run.empty() && run.back().particle()) run.pop_back();
    if (!run.empty()) resume = run.back().end + (run.back().initial() ? 1 : 0);
    return run;
  }

  std::size_t take_run(std::size_t i, std::vector<Name>& out) const {
    bool comma = false;
    std::size_t resume = i;
    std::vector<Token> run = collect(i, comma, resume);
    if (run.empty()) return std::max(resume, i + 1);
    // "PÉREZ GÓMEZ, JUAN CARLOS": surnames, a comma, given names.
    if (comma && run.size() <= 4) {
      // The surnames: one of them listed, none a given name alone; three
      // words where a particle joins a compound one ("DÍAZ DE VALDÉS SOTO").
      std::size_t words = 0;
      std::size_t listed = 0;
      bool surnames = true;
      bool particle = false;
      for (const Token& tk : run) {
        if (tk.particle()) {
          particle = true;
          continue;
        }
        ++words;
        listed += (tk.cls & kSurname) ? 1 : 0;
        surnames = surnames && (tk.cls & kSurname || !tk.listed());
      }
      surnames = surnames && listed > 0;
      std::size_t q = run.back().end + 1;
      while (q < t_.size() && is_blank(t_[q])) ++q;
      if (surnames && words <= (particle ? 3u : 2u) && q < t_.size() && is_upper(t_[q])) {
        bool c2 = false;
        std::size_t r2 = q;
        const std::vector<Token> second = collect(q, c2, r2);
        // After two listed surnames, a given name the lists do not know
        // ("MÜLLER FIGUEROA, GIANFRANCO") on the same line; judge() allows
        // one such word.
        const bool strong = listed >= 2 && listed == words;
        const auto given = [&](const Token& tk) {
          return tk.given() || (strong && !(tk.cls & kSurname) && !has_feed(q, tk.start));
        };
        std::size_t k = 0;
        while (k < second.size() && k < 2 && given(second[k]) && !second[k].particle()) ++k;
        if (k > 0) {
          std::vector<Token> both = run;
          both.insert(both.end(), second.begin(), second.begin() + static_cast<long>(k));
          if (auto name = judge(both, true)) {
            out.push_back(std::move(*name));
            return both.back().end + (both.back().initial() ? 1 : 0);
          }
        }
      }
    }
    // A comuna that ends the run, over a line end too (a cell's "PEDRO
    // AGUIRRE" / "CERDA"), is no name's: the run stops before it.
    for (std::size_t k = 0; k + 1 < run.size(); ++k) {
      if (run.size() - k < 3 && k > 0) break;
      const std::size_t en = run.back().end;
      if (lx_.comunas.count(fold32(t_.substr(run[k].start, en - run[k].start)))) {
        run.resize(k);
        if (run.empty()) return std::max(resume, i + 1);
        break;
      }
    }
    // A run over a line end: its lines are names each, or it is one.
    std::vector<std::size_t> cuts;
    for (std::size_t k = 1; k < run.size(); ++k) {
      if (has_feed(run[k - 1].end, run[k].start)) cuts.push_back(k);
    }
    const auto given_after_comma = [&] {
      std::size_t q = run.back().end + 1;
      while (q < t_.size() && is_blank(t_[q])) ++q;
      return q < t_.size() && is_upper(t_[q]) && token_at(q).given();
    };
    if (comma && !cuts.empty() && run.size() - cuts.back() <= 3 && given_after_comma()) {
      // The last line begins a surname-first name ("Soto Aguilera,
      // Ruperto"): it is read again from there, on its own.
      resume = run[cuts.back()].start;
      run.resize(cuts.back());
      cuts.pop_back();
    }
    if (!cuts.empty()) {
      std::vector<std::vector<Token>> pieces;
      std::size_t from = 0;
      cuts.push_back(run.size());
      for (std::size_t cut : cuts) {
        pieces.emplace_back(run.begin() + static_cast<long>(from),
                            run.begin() + static_cast<long>(cut));
        from = cut;
      }
      std::vector<Name> each;
      for (const auto& piece : pieces) {
        if (auto name = judge(piece, false)) each.push_back(std::move(*name));
      }
      // Lines that each hold a given name and a surname are names each (the
      // rows of a column); "José Luis" above "Morales Herrera" is one.
      const auto full = [](const std::vector<Token>& piece) {
        for (std::size_t x = 0; x < piece.size(); ++x) {
          for (std::size_t y = 0; y < piece.size(); ++y) {
            if (x != y && piece[x].given() && (piece[y].cls & kSurname)) return true;
          }
        }
        return false;
      };
      if (each.size() == pieces.size() && std::all_of(pieces.begin(), pieces.end(), full)) {
        for (Name& name : each) out.push_back(std::move(name));
        return resume;
      }
      // A name wrapped over the line end has four words at most; a longer
      // run is a name and the words of the next line.
      std::size_t words = 0;
      for (const Token& tk : run) words += tk.particle() ? 0 : 1;
      if (words <= 4) {
        if (auto name = judge(run, false)) {
          out.push_back(std::move(*name));
          return resume;
        }
      }
      for (Name& name : each) out.push_back(std::move(name));
      return resume;
    }
    if (auto name = judge(run, false)) out.push_back(std::move(*name));
    return resume;
  }

  bool has_feed(std::size_t from, std::size_t to) const {
    for (std::size_t k = from; k < to; ++k) {
      if (t_[k] == U'\n') return true;
    }
    return false;
  }

  // ---- Context -------------------------------------------------------------

  // Start of the word that ends at `end` (exclusive), or npos.
  std::size_t word_before(std::size_t end) const {
    std::size_t k = end;
    while (k > 0 && (is_letter(t_[k - 1]) || is_mark(t_[k - 1]) ||
                     (k >= 2 && (is_apostrophe(t_[k - 1]) || is_hyphen(t_[k - 1])) &&
                      is_letter(t_[k - 2])))) {
      --k;
    }
    return k == end ? std::u32string_view::npos : k;
  }

  // Position before the blanks (one line feed at most) that end at `pos`.
  std::size_t back_over_space(std::size_t pos, bool allow_feed) const {
    int feeds = 0;
    while (pos > 0 && text::is_space(t_[pos - 1])) {
      if (t_[pos - 1] == U'\n' && (!allow_feed || ++feeds > 1)) break;
      --pos;
    }
    return pos;
  }

  // An honorific or role right before the name: "don", "Sra.", "testigo".
  bool honorific_before(std::size_t s, bool posts = true) const {
    std::size_t p = back_over_space(s, true);
    if (p == s && s > 0) return false;
    const bool dot = p > 0 && t_[p - 1] == U'.';
    if (dot) --p;
    const std::size_t w = word_before(p);
    if (w == std::u32string_view::npos) return false;
    // After a full stop, only an abbreviation ("Sra.", "Dr."), not a
    // sentence's last word ("... la denunciante. Se").
    if (dot && p - w > 4) return false;
    // A post in lower case too: "el inspector Eliecer ...", "la jefa Ana".
    const unsigned cls = lx_.classes(fold32(t_.substr(w, p - w)));
    return (cls & kHonorific) || (posts && (cls & kPostCue) && !is_upper(t_[w]));
  }

  // Where the lower-case particles right before `s` begin ("de la"), or `s`.
  std::size_t particles_before(std::size_t s) const {
    std::size_t p = s;
    for (int step = 0; step < 2; ++step) {
      const std::size_t q = back_over_space(p, false);
      if (q == p) break;
      const std::size_t w = word_before(q);
      if (w == std::u32string_view::npos) break;
      const std::u32string f = fold32(t_.substr(w, q - w));
      if (is_upper(t_[w]) ||
          !(f == U"de" || f == U"del" || f == U"la" || f == U"los" || f == U"las")) {
        break;
      }
      p = w;
    }
    return p;
  }

  // A field label and its colon before the name: "Nombre completo:".
  bool label_before(std::size_t s) const {
    std::size_t p = back_over_space(s, false);
    if (p == 0 || t_[p - 1] != U':') return false;
    --p;
    std::size_t line = p;
    while (line > 0 && t_[line - 1] != U'\n' && p - line < 48) --line;
    const std::u32string seg = fold32(t_.substr(line, p - line));
    for (const std::u32string& label : lx_.labels) {
      if (seg.size() < label.size()) continue;
      const std::size_t at = seg.size() - label.size();
      if (seg.compare(at, label.size(), label) != 0) continue;
      // The label starts its line or follows a blank ("PDF/A:" is none).
      if (at == 0 || seg[at - 1] == U' ') return true;
    }
    return false;
  }

  // A street, place, institution or law word before the name, titles and
  // particles between them: "Avenida Libertador", "Hospital Dr.".
  // An establishment's code ("Escuela D-512", "Liceo A-45", "Escuela N°
  // 12") and the comuna it stands in ("Hospital de San Carlos Dr. ...") may
  // stand between them too.
  bool place_before(std::size_t s) const {
    std::size_t p = s;
    bool numbered = false;  // the last step went over a number
    for (int step = 0; step < 6; ++step) {
      p = back_over_space(p, true);
      if (p == 0) return false;
      if (const std::size_t c = code_before(p, numbered); c != p) {
        numbered = true;
        p = c;
        continue;
      }
      numbered = false;
      if (t_[p - 1] == U'.') --p;
      const std::size_t w = word_before(p);
      if (w == std::u32string_view::npos) return false;
      const std::u32string f = fold32(t_.substr(w, p - w));
      const unsigned cls = lx_.classes(f);
      if (cls & kPlace) return true;
      const bool particle = f == U"de" || f == U"del" || f == U"la" || f == U"los";
      if (!(cls & kTitle) && !particle) {
        const std::size_t c = comuna_before(p);
        if (c == p) return false;
        p = c;
        continue;
      }
      p = w;
    }
    return false;
  }

  // Where an establishment's code ending at `p` begins, or `p`: a word of
  // letters and digits joined by a hyphen ("D-512"), "N°", or a number
  // after "N°" (`numbered` is false for the number itself).
  std::size_t code_before(std::size_t p, bool numbered) const {
    std::size_t k = p;
    bool digit = false;
    bool letter = false;
    bool sign = false;
    while (k > 0 && (is_letter(t_[k - 1]) || text::is_decimal(t_[k - 1]) || is_hyphen(t_[k - 1]) ||
                     t_[k - 1] == U'\u00B0' || t_[k - 1] == U'\u00BA')) {
      digit = digit || text::is_decimal(t_[k - 1]);
      letter = letter || is_letter(t_[k - 1]);
      sign = sign || t_[k - 1] == U'\u00B0' || t_[k - 1] == U'\u00BA';
      --k;
    }
    if (k == p || numbered) return sign && !digit && p - k <= 3 ? k : p;
    if (digit && letter && p - k <= 8) return k;
    if (sign && !digit && p - k <= 3) return k;
    if (digit && !letter) {
      // A number counts only after "N°".
      const std::size_t q = back_over_space(k, false);
      if (q >= 2 && (t_[q - 1] == U'\u00B0' || t_[q - 1] == U'\u00BA')) return k;
    }
    return p;
  }

  // Where the words of a comuna ending at `p` begin ("San Carlos", "San
  // José de Maipo"), capitalised, or `p`.
  std::size_t comuna_before(std::size_t p) const {
    std::size_t best = p;
    std::size_t k = p;
    std::u32string phrase;
    for (int words = 0; words < 4; ++words) {
      const std::size_t q = words == 0 ? k : back_over_space(k, false);
      if (words > 0 && q == k) break;
      const std::size_t w = word_before(q);
      if (w == std::u32string_view::npos) break;
      const std::u32string f = fold32(t_.substr(w, q - w));
      phrase = words == 0 ? f : f + U' ' + phrase;
      k = w;
      if (is_upper(t_[w]) && lx_.comunas.count(phrase)) best = w;
    }
    return best;
  }

  // What follows the name, blanks skipped and a comma or parenthesis.
  std::size_t after_name(std::size_t e, bool allow_feed) const {
    std::size_t q = e;
    int feeds = 0;
    while (q < t_.size() && (text::is_space(t_[q]) || t_[q] == U',' || t_[q] == U'(')) {
      if (t_[q] == U'\n' && (!allow_feed || ++feeds > 1)) break;
      ++q;
    }
    return q;
  }

  std::u32string folded_at(std::size_t q, std::size_t count) const {
    return fold32(t_.substr(q, std::min(count, t_.size() - q)));
  }

  // A RUT or an identity card right after the name.
  bool id_after(std::size_t e) const {
    const std::size_t q = after_name(e, true);
    if (q >= t_.size()) return false;
    if (text::is_decimal(t_[q])) return rut_shaped(q);
    const std::u32string f = folded_at(q, 12);
    const auto word = [&](std::u32string_view w) {
      return f.compare(0, w.size(), w) == 0 && (f.size() == w.size() || !is_letter(f[w.size()]));
    };
    return word(U"rut") || word(U"r.u.t") || word(U"run") || word(U"r.u.n") || word(U"c.i") ||
           word(U"ci") || word(U"cedula") || word(U"c.n.i");
  }

  // 12.345.678-5 or 12345678-5 at q.
  bool rut_shaped(std::size_t q) const {
    std::size_t digits = 0;
    std::size_t k = q;
    while (k < t_.size() && (text::is_decimal(t_[k]) || t_[k] == U'.')) {
      if (t_[k] != U'.') ++digits;
      ++k;
    }
    return digits >= 7 && digits <= 8 && k + 1 < t_.size() && is_hyphen(t_[k]) &&
           (text::is_decimal(t_[k + 1]) || t_[k + 1] == U'k' || t_[k + 1] == U'K');
  }

  // A house number right after the words: a street's name.
  bool number_after(std::size_t e) const {
    std::size_t q = e;
    while (q < t_.size() && is_blank(t_[q])) ++q;
    if (q >= t_.size()) return false;
    if (t_[q] == U'#' || ((t_[q] == U'N' || t_[q] == U'n') && q + 1 < t_.size() &&
                          (t_[q + 1] == U'\u00B0' || t_[q + 1] == U'\u00BA'))) {
      return true;
    }
    if (!text::is_decimal(t_[q])) return false;
    return !rut_shaped(q);
  }

  // A company's legal form after the name: "SpA", "Ltda.", "y Cía.".
  bool company_after(std::size_t e) const { return company_at(after_name(e, false)); }

  bool company_at(std::size_t q) const {
    if (q >= t_.size()) return false;
    const std::u32string f = folded_at(q, 16);
    for (const std::u32string& c : lx_.companies) {
      if (f.compare(0, c.size(), c) != 0) continue;
      if (f.size() == c.size() || !is_letter(f[c.size()])) return true;
    }
    return false;
  }

  // The name stands alone on its line, under a rule or above a post: a
  // signature block.
  bool signature(std::size_t s, std::size_t e) const {
    std::size_t a = s;
    while (a > 0 && is_blank(t_[a - 1])) --a;
    if (a > 0 && t_[a - 1] != U'\n') return false;
    std::size_t b = e;
    while (b < t_.size() && is_blank(t_[b])) ++b;
    if (b < t_.size() && t_[b] != U'\n') return false;
    // The line below begins with a post ("Director", "Jefa", "Abogado").
    std::size_t q = b;
    while (q < t_.size() && text::is_space(t_[q])) ++q;
    if (q < t_.size() && is_letter(t_[q]) && is_upper(t_[q])) {
      const Token tk = token_at(q);
      // "Paciente:" below is a form's next field, not the signer's post.
      const std::size_t colon = tk.end + (tk.dot ? 1 : 0);
      const bool label = colon < t_.size() && t_[colon] == U':';
      if ((tk.cls & (kPost | kHonorific)) && !tk.listed() && !label) return true;
    }
    // The line above is a rule for the signature.
    if (a == 0) return false;
    std::size_t k = a - 1;  // its "\n"
    while (k > 0 && is_blank(t_[k - 1])) --k;
    std::size_t marks = 0;
    while (k > 0 && (t_[k - 1] == U'_' || t_[k - 1] == U'-' || t_[k - 1] == U'.' ||
                     t_[k - 1] == 0x2026 || is_blank(t_[k - 1]))) {
      if (!is_blank(t_[k - 1])) ++marks;
      --k;
    }
    return marks >= 3 && (k == 0 || t_[k - 1] == U'\n');
  }

  bool sentence_start(std::size_t s) const {
    std::size_t p = s;
    while (p > 0 && text::is_space(t_[p - 1])) --p;
    if (p == 0) return true;
    const char32_t c = t_[p - 1];
    return c == U'.' || c == U'!' || c == U'?' || c == 0x2022;
  }

  // ---- Judgement -----------------------------------------------------------

  std::optional<Name> judge(std::vector<Token> run, bool comma_form) const {
    std::size_t a = 0;
    std::size_t b = run.size();
    while (a < b && run[a].particle()) ++a;
    while (b > a && run[b - 1].particle()) --b;
    if (a == b) return std::nullopt;
    const auto span_end = [&](std::size_t last) {
      return run[last].end + (run[last].initial() ? 1 : 0);
    };
    // One word is a name only as a listed surname after an honorific.
    if (b - a == 1 && !(run[a].cls & kSurname)) return std::nullopt;
    std::size_t s = run[a].start;
    if (place_before(s)) return std::nullopt;
    bool cue_before = honorific_before(s) || label_before(s) || (column_ && (*column_)(s));
    if (!cue_before) {
      // A surname's particles after the cue: "la señora de la Fuente".
      const std::size_t p = particles_before(s);
      if (p != s && honorific_before(p, false)) {
        cue_before = true;
        s = p;
      }
    }

    std::vector<std::size_t> words;
    for (std::size_t k = a; k < b; ++k) {
      if (!run[k].particle()) words.push_back(k);
    }
    const auto emit = [&](std::size_t first, std::size_t last, bool cue) -> std::optional<Name> {
      const std::size_t st = first == a ? s : run[first].start;
      const std::size_t en = span_end(last);
      if (company_after(en)) return std::nullopt;
      Name name{st, en, cue, {}};
      name.value = text::to_utf8(fold_space(t_.substr(st, en - st)));
      return name;
    };

    if (cue_before) {
      if (words.size() > 6) return std::nullopt;
      if (words.size() == 1) {
        const Token& w = run[words[0]];
        if (w.initial() || !(w.cls & kSurname)) return std::nullopt;
      }
      return emit(words.front(), words.back(), true);
    }

    // Without a cue before it the words must look like a name by the lists.
    std::size_t first = 0;
    std::size_t last = words.size();
    const auto known = [&](std::size_t k) {
      return run[words[k]].listed() || run[words[k]].initial();
    };
    while (!comma_form && first < last && !known(first)) ++first;
    while (!comma_form && last > first && !known(last - 1)) --last;
    if (first == last) {
      first = 0;
      last = words.size();
    }
    // One unlisted word before the listed ones, inside a sentence, where two
    // surnames follow (Yerko Pérez Soto); one after them, ending a name
    // that has both a given name and a surname (Juan Pérez Huenchumán).
    bool lead = false;
    if (first > 0 && !sentence_start(run[words[first - 1]].start)) {
      std::size_t surnames = 0;
      for (std::size_t k = first; k < last; ++k) surnames += (run[words[k]].cls & kSurname) ? 1 : 0;
      if (surnames >= 2) {
        --first;
        lead = true;
      }
    }
    // A comuna that ends the words is no part of a name: a table row read
    // as one line ("CAJERA PEDRO AGUIRRE CERDA"). Only comunas of three
    // words or more, or after the unlisted word: "Juan Santa Cruz" is a
    // name.
    if (!comma_form) {
      for (std::size_t k = first; k + 1 < last; ++k) {
        const std::size_t st = run[words[k]].start;
        const std::size_t en = span_end(words[last - 1]);
        const std::size_t tokens = words[last - 1] - words[k] + 1;
        if ((tokens >= 3 || (lead && k == first + 1)) &&
            lx_.comunas.count(fold32(t_.substr(st, en - st)))) {
          if (k - first < 2) return std::nullopt;
          last = k;
          break;
        }
      }
    }
    // A given name (or the unlisted word before) and a surname, apart.
    bool pair = false;
    for (std::size_t x = first; x < last && !pair; ++x) {
      const bool g = run[words[x]].given() || (lead && x == first);
      for (std::size_t y = first; y < last && g && !pair; ++y) {
        pair = x != y && run[words[y]].surname();
      }
    }
    if (pair && last < words.size() && !run[words[last - 1]].initial() && last - first < 4) ++last;
    std::size_t unknown = 0;
    bool word = false;  // a listed word, not an initial
    for (std::size_t k = first; k < last; ++k) {
      if (!known(k)) ++unknown;
      word = word || run[words[k]].listed();
    }
    const std::size_t n = last - first;
    bool names_like = word && pair && n >= 2 && n <= 5 && unknown <= 2;
    if (comma_form) names_like = word && n >= 2 && unknown <= 1;
    const std::size_t st = run[words[first]].start;
    const std::size_t en = span_end(words[last - 1]);
    if (!comma_form) {
      if (number_after(en)) return std::nullopt;
      if (lx_.comunas.count(fold32(t_.substr(st, en - st)))) return std::nullopt;
    }
    const bool cue_after = id_after(en) || signature(st, en);
    if (names_like) return emit(words[first], words[last - 1], cue_after);
    // A RUT or an identity card after it, or a signature block, supports
    // capitalised words the lists do not know.
    const std::size_t whole_end = span_end(words.back());
    if (words.size() >= 2 && words.size() <= 5 && !number_after(whole_end) &&
        (id_after(whole_end) || signature(run[words.front()].start, whole_end))) {
      return emit(words.front(), words.back(), true);
    }
    return std::nullopt;
  }

  // ---- Later mentions -------------------------------------------------------

  // The mentions of known names (their folded words, particles left out):
  // two or more words of one name in its order, or one after an honorific.
  std::vector<Name> mentions(const std::vector<std::vector<std::u32string>>& known,
                             const Known::Index& index) const {
    std::vector<Name> out;
    std::u32string key;
    const std::size_t size = t_.size();
    std::size_t i = 0;
    while (i < size) {
      if (!is_letter(t_[i])) {
        ++i;
        continue;
      }
      if (!is_upper(t_[i])) {
        i = word_end(i);
        continue;
      }
      // Most capitalised words are no known name's: folded into one
      // buffer and looked up before anything else is read of them.
      const std::size_t word = word_end(i);
      key.clear();
      for (std::size_t k = i; k < word; ++k) {
        if (!is_mark(t_[k])) key += text::fold_letter(t_[k]);
      }
      const auto it = index.find(key);
      if (it == index.end()) {
        i = word;
        continue;
      }
      const Token first = token_at(i);
      // The longest stretch of one name's words, in their order.
      std::size_t best_end = first.end + (first.initial() ? 1 : 0);
      std::size_t best_words = 1;
      for (const auto& [n, w] : it->second) {
        std::size_t at = w;
        std::size_t count = 1;
        std::size_t end = first.end;
        std::size_t q = first.end;
        while (true) {
          while (q < size && is_blank(t_[q])) ++q;
          for (int feed = 0; feed < 2 && q < size && t_[q] == U'\n'; ++feed) {
            ++q;
            while (q < size && is_blank(t_[q])) ++q;
          }
          if (q >= size || !is_letter(t_[q])) break;
          const Token next = token_at(q);
          if (next.particle()) {
            q = next.end;
            continue;
          }
          std::size_t found = known[n].size();
          for (std::size_t k = at + 1; k < known[n].size(); ++k) {
            if (known[n][k] == next.folded) {
              found = k;
              break;
            }
          }
          if (found == known[n].size() || !next.capital) break;
          at = found;
          ++count;
          end = next.end;
          q = next.end;
        }
        if (count > best_words) {
          best_words = count;
          best_end = end;
        }
      }
      std::size_t s = first.start;
      bool cue = honorific_before(s) || label_before(s);
      if (!cue) {
        const std::size_t p = particles_before(s);
        if (p != s && honorific_before(p, false)) {
          cue = true;
          s = p;
        }
      }
      if ((best_words >= 2 || cue) && !place_before(s) && !company_after(best_end)) {
        out.push_back({s, best_end, cue, text::to_utf8(fold_space(t_.substr(s, best_end - s)))});
      }
      i = best_words >= 2 || cue ? best_end : first.end;
    }
    return out;
  }

  static std::u32string fold_space(std::u32string_view s) {
    std::u32string out;
    bool space = false;
    for (char32_t c : s) {
      if (text::is_space(c)) {
        space = true;
        continue;
      }
      if (space && !out.empty()) out += U' ';
      space = false;
      out += c;
    }
    return out;
  }

 private:
  std::u32string_view t_;
  const Lexicon& lx_;
  const ColumnCue* column_;
};

}  // namespace

}  // namespace detail

std::vector<Name> find(std::u32string_view text, const ColumnCue* column) {
  return detail::Scanner(text, column).run();
}

void Known::add(std::string_view value) {
  std::vector<std::u32string> words;
  const std::u32string f = detail::fold32(text::to_u32(value));
  std::size_t i = 0;
  while (i < f.size()) {
    std::size_t j = f.find(U' ', i);
    if (j == std::u32string::npos) j = f.size();
    std::u32string w = f.substr(i, j - i);
    while (!w.empty() && (w.back() == U',' || w.back() == U'.')) w.pop_back();
    const bool particle = w == U"de" || w == U"del" || w == U"la" || w == U"las" || w == U"los";
    if (w.size() >= 2 && !particle) words.push_back(std::move(w));
    i = j + 1;
  }
  if (words.size() < 2) return;
  for (const auto& known : names_) {
    if (known == words) return;
  }
  for (std::size_t w = 0; w < words.size(); ++w) index_[words[w]].emplace_back(names_.size(), w);
  names_.push_back(std::move(words));
}

std::vector<Name> Known::mentions(std::u32string_view text) const {
  if (names_.empty()) return {};
  std::vector<std::pair<std::size_t, std::size_t>> taken;
  for (const Name& n : find(text)) taken.emplace_back(n.start, n.end);
  return mentions(text, taken);
}

std::vector<Name> Known::mentions(
    std::u32string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& taken) const {
  if (names_.empty()) return {};
  std::vector<Name> out;
  for (Name& m : detail::Scanner(text).mentions(names_, index_)) {
    const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const auto& t) {
      return t.first < m.end && m.start < t.second;
    });
    if (!overlaps) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace xov::names
