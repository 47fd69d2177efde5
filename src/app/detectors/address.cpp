#include "app/detectors/address.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/unicode.h"

namespace xov::address {

namespace {

// One word or one punctuation character of a line.
struct Token {
  std::size_t start = 0;
  std::size_t stop = 0;  // after its last character
  std::size_t end = 0;   // after its last character that is not "." "-" "/" or "'"
  bool word = false;     // a word; else one punctuation character
  std::u32string lower;  // the word lower-cased, without those closing characters
};

bool in_word(char32_t c) {
  return text::is_word(c) || c == U'.' || c == U'\'' || c == U'\u2019' || c == U'-' || c == U'/' ||
         c == U'\u00B0' || c == U'\u00BA' || c == U'#';
}

template <std::size_t N>
bool is_one_of(const std::u32string& w, const std::array<std::u32string_view, N>& list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

constexpr std::array<std::u32string_view, 4> kStreets = {U"calle", U"avenida", U"av", U"pasaje"};
constexpr std::array<std::u32string_view, 3> kVillas = {U"villa", U"población", U"poblacion"};
// Named parts of a place that belong to an address, never start one.
constexpr std::array<std::u32string_view, 3> kQuarters = {U"sector", U"condominio", U"barrio"};
constexpr std::array<std::u32string_view, 3> kLabels = {U"domicilio", U"dirección", U"direccion"};
constexpr std::array<std::u32string_view, 2> kRegions = {U"región", U"region"};
// The parts of a building or a plot that take a number or a letter.
constexpr std::array<std::u32string_view, 15> kUnits = {
    U"departamento", U"depto", U"dpto",  U"dto",   U"oficina", U"of",   U"piso",  U"casa",
    U"block",        U"torre", U"local", U"sitio", U"parcela", U"lote", U"bodega"};
constexpr std::array<std::u32string_view, 9> kParticles = {U"de", U"del", U"la", U"las", U"los",
                                                           U"el", U"y",   U"e",  U"lo"};
constexpr std::array<std::u32string_view, 14> kOrdinals = {
    U"primer", U"primero", U"segundo", U"tercer", U"tercero", U"cuarto", U"quinto",
    U"sexto",  U"séptimo", U"septimo", U"octavo", U"noveno",  U"décimo", U"decimo"};
// Words a label may carry before its colon ("Domicilio particular:").
constexpr std::array<std::u32string_view, 6> kQualifiers = {U"particular", U"comercial", U"laboral",
                                                            U"postal",     U"legal",     U"actual"};
// What stands before a house number: "N° 1234", "Nº1234", "# 12", "No. 5".
constexpr std::array<std::u32string_view, 6> kNumberSigns = {U"n\u00B0", U"n\u00BA", U"nro",
                                                             U"#",       U"no",      U"núm"};

class Reader {
 public:
  explicit Reader(std::u32string_view t) : t_(t) {}

  // The token at or after `p` on the same line, if any.
  std::optional<Token> next(std::size_t p) const {
    while (p < t_.size() && t_[p] != U'\n' && text::is_space(t_[p])) ++p;
    if (p >= t_.size() || t_[p] == U'\n') return std::nullopt;
    Token tok;
    tok.start = p;
    if (!text::is_word(t_[p]) && t_[p] != U'#') {
      tok.stop = tok.end = p + 1;
      tok.lower = std::u32string(1, t_[p]);
      return tok;
    }
    tok.word = true;
    while (p < t_.size() && in_word(t_[p])) ++p;
    tok.stop = p;
    std::size_t e = p;
    while (e > tok.start + 1 && (t_[e - 1] == U'.' || t_[e - 1] == U'-' || t_[e - 1] == U'/' ||
                                 t_[e - 1] == U'\'' || t_[e - 1] == U'\u2019')) {
      --e;
    }
    tok.end = e;
    for (std::size_t i = tok.start; i < e; ++i) {
      tok.lower += static_cast<char32_t>(u_tolower(static_cast<UChar32>(t_[i])));
    }
    return tok;
  }

  bool punct(const std::optional<Token>& tok, char32_t c) const {
    return tok && !tok->word && t_[tok->start] == c;
  }
  bool capital(const Token& tok) const {
    const UChar32 c = static_cast<UChar32>(t_[tok.start]);
    return tok.word && (u_isupper(c) || u_istitle(c));
  }
  bool digit(const Token& tok) const { return tok.word && text::is_decimal(t_[tok.start]); }
  bool particle(const Token& tok) const { return tok.word && is_one_of(tok.lower, kParticles); }

  // A sign that a house number follows, standing alone ("N°", "#", "No.").
  bool number_sign(const Token& tok) const {
    if (!tok.word || !is_one_of(tok.lower, kNumberSigns)) return false;
    // "no" is a sign only as the abbreviation "No." of número.
    return tok.lower != U"no" || (tok.stop > tok.end && t_[tok.end] == U'.');
  }

  // A house number: digits (at most five, thousands dotted or not, a letter
  // or a hyphen and a letter after them) or "s/n", with or without a sign
  // glued before it.
  bool house_number(const Token& tok) const {
    if (!tok.word) return false;
    std::u32string_view w(tok.lower);
    if (w == U"s/n" || w == U"s/nº" || w == U"s/n\u00B0") return true;
    for (std::u32string_view sign : kNumberSigns) {
      if (w.size() > sign.size() && w.substr(0, sign.size()) == sign &&
          text::is_decimal(w[sign.size()])) {
        w.remove_prefix(sign.size());
        break;
      }
    }
    if (w.empty() || !text::is_decimal(w[0])) return false;
    std::size_t digits = 0;
    std::size_t i = 0;
    for (; i < w.size() && (text::is_decimal(w[i]) ||
                            (w[i] == U'.' && i + 1 < w.size() && text::is_decimal(w[i + 1])));
         ++i) {
      if (text::is_decimal(w[i])) ++digits;
    }
    return digits <= 5;
  }

  // A unit's number or letter: "1203", "12-B", "B", "A1".
  bool unit_value(const Token& tok) const {
    if (!tok.word) return false;
    if (digit(tok)) return tok.end - tok.start <= 7;
    return tok.end - tok.start <= 2 && capital(tok);
  }

  // A name from `p` on: words that begin with a capital letter, joined by
  // particles, at most `most` tokens, ending with a capitalised word.
  // Returns the name's last token.
  std::optional<Token> name(std::size_t p, std::size_t most = 5) const {
    std::optional<Token> last;
    std::optional<Token> tok = next(p);
    for (std::size_t n = 0; tok && n < most; ++n) {
      if (capital(*tok) && !digit(*tok)) {
        last = tok;
      } else if (!(last && particle(*tok))) {
        break;
      }
      tok = next(tok->stop);
    }
    return last;
  }

  // What follows a name that makes it a whole place name: the end of its
  // line or the punctuation that ends a phrase (not a colon: "Teléfono:").
  bool closes(std::size_t p) const {
    const std::optional<Token> tok = next(p);
    if (!tok) return true;
    const char32_t c = t_[tok->start];
    return !tok->word && (c == U',' || c == U'.' || c == U';' || c == U')');
  }

  // A street's name and number from `p` on (after a street word, or a
  // label): a run of capitalised words, particles and numbers, at most nine
  // tokens; the number is its last house number that follows a name word.
  // Returns the number's token.
  std::optional<Token> street(std::size_t p) const {
    std::optional<Token> number;
    bool named = false;
    std::optional<Token> tok = next(p);
    for (std::size_t n = 0; tok && tok->word && n < 9; ++n) {
      if (named && house_number(*tok)) {
        number = tok;
      } else if (number_sign(*tok)) {
      } else if (capital(*tok) || digit(*tok)) {
        named = named || !digit(*tok);
      } else if (!particle(*tok)) {
        break;
      }
      tok = next(tok->stop);
    }
    return number;
  }

  // The parts that belong to an address ending at `end` (its last token
  // stops at `stop`); returns its new end. `numbered` is set when a part
  // carries a number (a unit, or a street with its number).
  std::size_t tail(std::size_t stop, std::size_t end, bool* numbered = nullptr) const {
    for (int parts = 0; parts < 8; ++parts) {
      std::optional<Token> head = next(stop);
      if (!head) break;
      const bool comma = punct(head, U',');
      if (comma) head = next(head->stop);
      if (!head || !head->word) break;
      // "de la comuna", "en la comuna".
      if (!comma && (head->lower == U"de" || head->lower == U"en")) {
        const std::optional<Token> la = next(head->stop);
        const std::optional<Token> word = la && la->lower == U"la" ? next(la->stop) : std::nullopt;
        if (word && word->lower == U"comuna") head = word;
      }
      const std::u32string& w = head->lower;
      std::optional<Token> last;
      if (is_one_of(w, kUnits)) {
        std::optional<Token> v = next(head->stop);
        if (v && number_sign(*v)) v = next(v->stop);
        if (v && unit_value(*v)) {
          last = v;
          if (numbered) *numbered = true;
        }
      } else if (is_one_of(w, kOrdinals) || (digit(*head) && head->end - head->start <= 4)) {
        const std::optional<Token> piso = next(head->stop);
        if (piso && piso->lower == U"piso") last = piso;
      } else if (is_one_of(w, kVillas) || is_one_of(w, kQuarters)) {
        last = name(head->stop);
      } else if (w == U"comuna" || is_one_of(w, kRegions)) {
        std::optional<Token> de = next(head->stop);
        const bool of = de && (de->lower == U"de" || de->lower == U"del");
        last = name(of ? de->stop : head->stop);
      } else if (is_one_of(w, kStreets)) {
        std::optional<Token> number = street(head->stop);
        if (!number) {
          // A numbered passage of a villa: "pasaje 3".
          const std::optional<Token> n = next(head->stop);
          if (n && house_number(*n)) number = n;
        }
        if (number && numbered) *numbered = true;
        last = number;
      } else if (comma || w == U"de") {
        // A place name that ends the phrase: ", Santiago." "de Quilicura,".
        const std::optional<Token> place = name(comma ? head->start : head->stop, 6);
        if (place && closes(place->stop)) last = place;
      }
      if (!last) break;
      end = last->end;
      stop = last->stop;
    }
    return end;
  }

  // An address that begins with the street word `head`.
  // Without a number, a corner ("avenida Providencia esquina Lyon",
  // "calle Merced con San Antonio") is an address too, and so is the
  // street's name after a label.
  std::optional<Span> from_street(const Token& head, bool labelled = false) const {
    const std::optional<Token> number = street(head.stop);
    if (number) return Span{head.start, tail(number->stop, number->end)};
    const std::optional<Token> n = name(head.stop);
    if (!n) return std::nullopt;
    const std::optional<Token> corner = next(n->stop);
    if (corner && (corner->lower == U"esquina" || corner->lower == U"con")) {
      const std::optional<Token> other = name(corner->stop);
      if (other) return Span{head.start, tail(other->stop, other->end)};
    }
    if (!labelled) return std::nullopt;
    return Span{head.start, tail(n->stop, n->end)};
  }

  // An address that begins with villa or población: the name, then a number,
  // a street with its number or a unit with its number; after a label the
  // name is enough.
  std::optional<Span> from_villa(const Token& head, bool labelled = false) const {
    const std::optional<Token> n = name(head.stop);
    if (!n) return std::nullopt;
    const std::optional<Token> after = next(n->stop);
    if (after && house_number(*after)) {
      return Span{head.start, tail(after->stop, after->end)};
    }
    bool numbered = false;
    const std::size_t end = tail(n->stop, n->end, &numbered);
    if (!numbered && !labelled) return std::nullopt;
    return Span{head.start, end};
  }

  // A unit with its number followed by a street address; after a label the
  // unit and what belongs to it ("Parcela 12, sector Los Maitenes").
  std::optional<Span> from_unit(const Token& head, bool labelled = false) const {
    std::optional<Token> v = next(head.stop);
    if (v && number_sign(*v)) v = next(v->stop);
    if (!v || !unit_value(*v)) return std::nullopt;
    std::optional<Token> s = next(v->stop);
    if (punct(s, U',')) s = next(s->stop);
    const std::optional<Span> rest =
        s && is_one_of(s->lower, kStreets) ? from_street(*s) : std::nullopt;
    if (rest) return Span{head.start, rest->end};
    if (!labelled) return std::nullopt;
    return Span{head.start, tail(v->stop, v->end)};
  }

  // The address a label's value holds, beginning at `head`.
  std::optional<Span> value(const Token& head) const {
    if (is_one_of(head.lower, kStreets)) return from_street(head, true);
    if (is_one_of(head.lower, kVillas)) return from_villa(head, true);
    if (is_one_of(head.lower, kUnits)) return from_unit(head, true);
    const std::optional<Token> number = street(head.start);
    if (!number || !capital(head)) return std::nullopt;
    return Span{head.start, tail(number->stop, number->end)};
  }

  // The address after a label that ends at `p`: on its line after a colon,
  // or, when nothing follows the label (with or without its colon) on its
  // line, on the next line that is not blank.
  std::optional<Span> from_label(std::size_t p) const {
    std::optional<Token> tok = next(p);
    if (tok && tok->word && is_one_of(tok->lower, kQualifiers)) {
      p = tok->stop;
      tok = next(p);
    }
    if (punct(tok, U':')) {
      p = tok->stop;
      tok = next(p);
    } else if (tok) {
      return std::nullopt;
    }
    if (!tok) {
      // The next line that is not blank, past at most one blank line.
      std::size_t feeds = 0;
      while (p < t_.size() && text::is_space(t_[p])) {
        if (t_[p] == U'\n' && ++feeds > 2) return std::nullopt;
        ++p;
      }
      if (feeds == 0) return std::nullopt;
      tok = next(p);
    }
    if (!tok || !tok->word) return std::nullopt;
    return value(*tok);
  }

 private:
  std::u32string_view t_;
};

}  // namespace

std::optional<Span> at_word(std::u32string_view text, std::size_t word, std::size_t word_end) {
  const Reader r(text);
  // The pattern's word; "Av." and "depto." with their full stop.
  Token head;
  head.word = true;
  head.start = word;
  head.end = word_end;
  while (head.end > word && text[head.end - 1] == U'.') --head.end;
  head.stop = word_end < text.size() && text[word_end] == U'.' ? word_end + 1 : word_end;
  for (std::size_t i = word; i < head.end; ++i) {
    head.lower += static_cast<char32_t>(u_tolower(static_cast<UChar32>(text[i])));
  }
  const std::u32string& w = head.lower;
  if (is_one_of(w, kStreets)) return r.from_street(head);
  if (is_one_of(w, kVillas)) return r.from_villa(head);
  if (is_one_of(w, kUnits)) return r.from_unit(head);
  if (is_one_of(w, kLabels)) return r.from_label(head.stop);
  return std::nullopt;  // comuna, región
}

}  // namespace xov::address
