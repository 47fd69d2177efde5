#include "app/detectors/layout.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "app/unicode.h"

namespace xov::layout {

namespace {

constexpr char32_t kSoftHyphen = 0x00AD;
// Digits a cell holds at least when it wraps a long number: a row number of
// one or two digits before a RUT is a cell of its own.
constexpr std::size_t kWrappedRun = 4;

bool is_letter(char32_t c) { return text::is_word(c) && !text::is_decimal(c) && c != U'_'; }
bool is_alnum(char32_t c) { return text::is_word(c) && c != U'_'; }

// A character that an e-mail address may hold on either side of a wrap.
bool is_address_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
         c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-';
}

bool is_lower_or_digit(char32_t c) {
  return text::is_decimal(c) || u_islower(static_cast<UChar32>(c));
}

// The words that start an address phrase, lower-cased, without a final ".".
constexpr std::array<std::u32string_view, 15> kAddressWords = {
    U"calle",     U"avenida",   U"av",           U"pasaje",    U"villa",
    U"poblacion", U"población", U"departamento", U"depto",     U"oficina",
    U"comuna",    U"region",    U"región",       U"domicilio", U"direccion"};

// Compares after lower-casing and stripping trailing punctuation, so "Av.:" loses ":" and then "."
// and matches as "av".
bool is_address_word(std::u32string_view word) {
  std::u32string w;
  for (char32_t c : word) w += static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  while (!w.empty() && (w.back() == U':' || w.back() == U'.' || w.back() == U',')) w.pop_back();
  if (w == U"dirección") return true;
  return std::find(kAddressWords.begin(), kAddressWords.end(), w) != kAddressWords.end();
}

// Whether `next` stands where a value that `line` wraps goes on: below it
// (not beside it, as the next cell of a table row does), at most `gap`
// line heights further down, the two sharing some width.
bool wraps_below(const Geometry::Line& line, const Geometry::Line& next, float gap) {
  const float h = line.box.y1 - line.box.y0;
  return next.box.y0 >= line.box.y0 + 0.5f * h && next.box.y0 <= line.box.y1 + gap * h &&
         std::min(line.box.x1, next.box.x1) > std::max(line.box.x0, next.box.x0);
}

// An empty operand is ignored rather than merged, so callers can start from fz_empty_rect and a
// character without area does not stretch the result.
fz_rect unite(const fz_rect& a, const fz_rect& b) {
  if (fz_is_empty_rect(a)) return b;
  if (fz_is_empty_rect(b)) return a;
  return fz_union_rect(a, b);
}

}  // namespace

// Text, boxes and line grow together, one entry each per code point, and must stay the same
// length. A block with the lines "ab" and "c" gives "ab\nc\n\n" with line numbers 0 0 0 1 1 -1.
Geometry read_geometry(const fz_stext_page* page) {
  Geometry g;
  int block_index = 0;
  for (const fz_stext_block* block = page->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      Geometry::Line l{g.text.size(), 0, block_index, fz_empty_rect};
      const int index = static_cast<int>(g.lines.size());
      for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        const fz_rect box = fz_rect_from_quad(ch->quad);
        g.text += static_cast<char32_t>(ch->c);
        g.boxes.push_back(box);
        g.line.push_back(index);
        if (!text::is_space(static_cast<char32_t>(ch->c))) l.box = unite(l.box, box);
      }
      l.end = g.text.size();
      g.text += U'\n';
      g.boxes.push_back(fz_empty_rect);
      g.line.push_back(index);
      g.lines.push_back(l);
    }
    g.text += U'\n';
    g.boxes.push_back(fz_empty_rect);
    g.line.push_back(-1);
    ++block_index;
  }
  return g;
}

// `joined` is indexed by page offsets, so the span is mapped back first. The empty span returns
// early because origin_end reads the entry before `end`, which does not exist at 0.
bool Joined::crosses(std::size_t start, std::size_t end) const {
  if (start >= end) return false;
  const std::size_t a = origin_start(start);
  const std::size_t b = origin_end(end);
  for (std::size_t i = a; i < b; ++i) {
    if (joined[i]) return true;
  }
  return false;
}

Joined join_breaks(const Geometry& g) {
  const std::u32string& t = g.text;
  // What each page-text code point becomes: itself, nothing, or a space.
  enum Fate : unsigned char { kKeep, kDrop, kSpace };
  std::vector<Fate> fate(t.size(), kKeep);
  Joined j;
  j.joined.assign(t.size(), false);

  for (std::size_t i = 0; i + 1 < g.lines.size(); ++i) {
    const Geometry::Line& line = g.lines[i];
    const Geometry::Line& next = g.lines[i + 1];
    if (next.start >= next.end) continue;
    // A cell that wraps a number can leave its last line in a block of its
    // own (a browser's right-aligned cell); only numbers join across blocks,
    // and only into the next one, right below.
    // Lines of one paragraph touch; rows of a table's column stand apart.
    const bool same_block = next.block == line.block;
    const bool below = wraps_below(line, next, same_block ? 0.5f : 0.25f);
    if (!same_block && !(next.block == line.block + 1 && below)) continue;
    std::size_t last = line.end;  // last character that is not white space
    while (last > line.start && text::is_space(t[last - 1])) --last;
    if (last == line.start) continue;
    --last;
    std::size_t first = line.start;  // first character that is not white space
    while (first < last && text::is_space(t[first])) ++first;
    const char32_t a = t[last];
    const char32_t before = last > first ? t[last - 1] : U' ';
    const char32_t b = t[next.start];
    std::size_t word = last;  // start of the line's last word
    while (word > first && !text::is_space(t[word - 1])) --word;
    const bool one_word = word == first;
    // Start of the next line's first word, and its end.
    std::size_t next_word_end = next.start;
    while (next_word_end < next.end && !text::is_space(t[next_word_end])) ++next_word_end;
    const auto holds_at = [&](std::size_t from, std::size_t to) {
      return std::find(t.begin() + static_cast<std::ptrdiff_t>(from),
                       t.begin() + static_cast<std::ptrdiff_t>(to),
                       U'@') != t.begin() + static_cast<std::ptrdiff_t>(to);
    };

    // Whether the next line's first word is no wider than this line: a
    // value wraps only where its line is full, so what goes on is never
    // wider than what stands before it.
    fz_rect next_word_box = fz_empty_rect;
    for (std::size_t k = next.start; k < next_word_end; ++k) {
      next_word_box = unite(next_word_box, g.boxes[k]);
    }
    const bool fits = next_word_box.x1 - next_word_box.x0 <= line.box.x1 - line.box.x0 + 0.5f;
    const bool number_wrap = below && fits && text::is_decimal(a) && text::is_decimal(b);
    // A cell that wraps one long run of digits ("00012345678" over "9").
    const bool digit_run = number_wrap && one_word && last + 1 - first >= kWrappedRun &&
                           std::all_of(t.begin() + static_cast<std::ptrdiff_t>(first),
                                       t.begin() + static_cast<std::ptrdiff_t>(last + 1),
                                       [](char32_t c) { return text::is_decimal(c); });

    // The first code point after `last` that the join removes, and how.
    std::size_t from = last + 1;
    Fate how = kDrop;
    if (!same_block) {
      // A number broken at its own hyphen ("18.765.432-" over "7"), or
      // between its digit groups.
      if (a == U'-' && text::is_decimal(before) && is_alnum(b) && below && fits) {
      } else if (digit_run) {
      } else if (number_wrap) {
        how = kSpace;
      } else {
        continue;
      }
    } else if (a == kSoftHyphen && is_letter(before) && is_letter(b)) {
      from = last;
    } else if (a == U'-' &&
               (is_alnum(before) || before == U'.' || before == U'@' || before == U'_') &&
               is_alnum(b)) {
      // Word processors hyphenate words, never numbers; inside an e-mail
      // address a hyphen between letters or digits is the address's own.
      // (After its ".", "@" or "_" it is a hyphenation: no address holds
      // one there.)
      const bool in_address = holds_at(word, last) || holds_at(next.start, next_word_end);
      if (!one_word && !text::is_decimal(before) && is_letter(b) &&
          !(in_address && is_alnum(before))) {
        from = last;
      }
    } else if (a == U'@' && is_address_char(before) && is_address_char(b)) {
    } else if (a == U'.' && is_alnum(before) && is_lower_or_digit(b) &&
               (holds_at(word, last) || holds_at(next.start, next_word_end))) {
    } else if (digit_run) {
    } else if (number_wrap) {
      how = kSpace;
    } else if (!text::is_space(b) &&
               is_address_word(std::u32string_view(t).substr(word, last + 1 - word))) {
      how = kSpace;
    } else {
      continue;
    }
    j.any = true;
    for (std::size_t k = from; k < next.start; ++k) {
      fate[k] = kDrop;
      j.joined[k] = true;
    }
    if (how == kSpace) fate[line.end] = kSpace;
  }

  j.text.reserve(t.size());
  j.origin.reserve(t.size() + 1);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (fate[i] == kDrop) continue;
    j.text += fate[i] == kSpace ? U' ' : t[i];
    j.origin.push_back(i);
  }
  return j;
}

std::vector<fz_rect> line_boxes(const Geometry& g, std::size_t start, std::size_t end) {
  std::vector<fz_rect> out;
  // Matches no line number, not even the -1 between blocks.
  int current = -2;
  fz_rect box = fz_empty_rect;
  end = std::min(end, g.text.size());
  for (std::size_t i = start; i < end; ++i) {
    const int line = g.line[i];
    if (line < 0 || text::is_space(g.text[i]) || fz_is_empty_rect(g.boxes[i])) continue;
    if (line != current) {
      if (!fz_is_empty_rect(box)) out.push_back(box);
      box = fz_empty_rect;
      current = line;
    }
    box = unite(box, g.boxes[i]);
  }
  if (!fz_is_empty_rect(box)) out.push_back(box);
  return out;
}

// Heights are compared first, then the column. With a word at y 100 to 110 and a number at 104 to
// 116, the overlap of 6 reaches half of 10, so they share a row.
bool same_row_or_column(const Geometry& g, const fz_rect& word, const fz_rect& number) {
  const float word_h = word.y1 - word.y0;
  const float number_h = number.y1 - number.y0;
  const float overlap = std::min(word.y1, number.y1) - std::max(word.y0, number.y0);
  if (overlap >= 0.5f * std::min(word_h, number_h)) return true;

  // A header above the number, in its column.
  if (word.y1 > number.y0 + 0.25f * number_h) return false;
  if (std::min(word.x1, number.x1) <= std::max(word.x0, number.x0)) return false;
  // Scans the whole page, because characters between the two boxes can come anywhere in reading
  // order.
  for (std::size_t i = 0; i < g.text.size(); ++i) {
    const fz_rect& b = g.boxes[i];
    if (fz_is_empty_rect(b)) continue;
    // The character's centre decides whether it lies between the two, so a box that slightly
    // overlaps either one is still judged sensibly.
    const float cy = (b.y0 + b.y1) / 2;
    if (cy <= word.y1 || cy >= number.y0) continue;
    if (b.x1 <= number.x0 || b.x0 >= number.x1) continue;
    if (is_letter(g.text[i])) return false;
  }
  return true;
}

}  // namespace xov::layout
