// Names boxed on a page: by the page's layout where its text is the page's
// own, else by MuPDF's search; later mentions by the word boxes kept from
// the first reading.
#include <algorithm>
#include <optional>

#include "app/detectors/layout.h"
#include "app/detectors/names.h"
#include "app/detectors/names/internal.h"
#include "app/detectors/rules.h"
#include "app/invisible_text.h"
#include "app/unicode.h"

namespace xov::names {

namespace {

PdfRect to_pdf_rect(const fz_rect& r) {
  const double left = r.x0;
  const double top = r.y0;
  return PdfRect{left, top, static_cast<double>(r.x1) - left, static_cast<double>(r.y1) - top};
}

// A hyphen or soft hyphen that ends a line: a word may run on below.
bool has_broken_word(const std::u32string& text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == U'\n' && (text[i - 1] == U'-' || text[i - 1] == 0xAD)) return true;
  }
  return false;
}

// The end of the word at i: letters, accents, an apostrophe or hyphen
// between letters.
std::size_t word_end(const std::u32string& text, std::size_t i) {
  while (i < text.size()) {
    const char32_t c = text[i];
    const bool inner = (c == U'\'' || c == 0x2019 || c == U'-') && i + 1 < text.size() &&
                       detail::is_letter(text[i + 1]);
    if (!detail::is_letter(c) && !(c >= 0x300 && c <= 0x36F) && !inner) break;
    ++i;
  }
  return i;
}

template <class BoxesOf>
std::vector<Finding> box_names(int page_number, const std::vector<Name>& names,
                               const fz_rect& fallback, BoxesOf&& boxes_of) {
  std::vector<Finding> out;
  for (const Name& name : names) {
    const std::string key = similar_key(name.value);
    std::vector<fz_rect> boxes = boxes_of(name);
    if (boxes.empty()) boxes.push_back(fallback);
    for (const fz_rect& box : boxes) {
      out.push_back(_make_region_finding(page_number, to_pdf_rect(box), types::kNombre, name.value,
                                         confidence_of(name), key));
    }
  }
  return _dedupe(std::move(out));
}

// Each name line by line where its characters stand (`own`: the page's
// layout is that of `text`), or where MuPDF's search of whole words finds
// its value; widened over an OCR text layer.
std::vector<Finding> box_on_page(pdf::Page& page, const layout::Geometry& g, bool own,
                                 const pdf::InvisibleText& invisible,
                                 const std::vector<Name>& names) {
  return box_names(page.number(), names, _fallback_rect(page), [&](const Name& name) {
    std::vector<fz_rect> boxes;
    if (own) {
      boxes = layout::line_boxes(g, name.start, name.end);
    } else {
      for (const fz_quad& q : page.search(name.value, true)) boxes.push_back(fz_rect_from_quad(q));
    }
    for (fz_rect& box : boxes) box = invisible.widen(box);
    return boxes;
  });
}

// The boxes of the lines that head a column of names: a line that is only
// a label naming a name ("Nombre", "NOMBRE COMPLETO", "Apellidos y
// nombres:").
std::vector<fz_rect> name_headings(const layout::Geometry& g) {
  std::vector<fz_rect> out;
  const std::u32string& t = g.text;
  // Most pages have no such heading: look for its letters first.
  const auto has = [&](std::u32string_view w) { return t.find(w) != std::u32string::npos; };
  if (!has(U"ombre") && !has(U"OMBRE") && !has(U"pellido") && !has(U"PELLIDO")) return out;
  const detail::Lexicon& lx = detail::lexicon();
  for (const layout::Geometry::Line& line : g.lines) {
    if (line.end - line.start > 40) continue;
    std::u32string f =
        detail::fold32(std::u32string_view(t).substr(line.start, line.end - line.start));
    while (!f.empty() && (f.back() == U':' || f.back() == U' ')) f.pop_back();
    if (f.find(U"nombre") == std::u32string::npos && f.find(U"apellido") == std::u32string::npos) {
      continue;
    }
    if (std::find(lx.labels.begin(), lx.labels.end(), f) != lx.labels.end())
      out.push_back(line.box);
  }
  return out;
}

}  // namespace

std::vector<Finding> page_findings(pdf::Page& page, const std::u32string& text,
                                   const layout::Geometry* geometry,
                                   std::optional<pdf::InvisibleText>* invisible, PageWords* keep) {
  std::vector<Name> names;
  const std::vector<fz_rect> headings =
      geometry && geometry->text == text ? name_headings(*geometry) : std::vector<fz_rect>();
  if (headings.empty()) {
    names = find(text);
  } else {
    // A name that begins its line, a cell's (no wider than a cell is),
    // under such a heading, where its column runs: from a little left of
    // the heading to its right end.
    const layout::Geometry& h = *geometry;
    const ColumnCue column = [&](std::size_t s) {
      if (h.line[s] < 0 || fz_is_empty_rect(h.boxes[s])) return false;
      const layout::Geometry::Line& line = h.lines[static_cast<std::size_t>(h.line[s])];
      if (line.box.x1 - line.box.x0 > 250) return false;
      for (std::size_t k = line.start; k < s; ++k) {
        if (!text::is_space(text[k])) return false;
      }
      const fz_rect& b = h.boxes[s];
      return std::any_of(headings.begin(), headings.end(), [&](const fz_rect& head) {
        return b.y0 >= head.y1 - 1 && b.x0 >= head.x0 - 40 && b.x0 <= head.x1 + 10;
      });
    };
    names = find(text, &column);
  }
  const bool broken = has_broken_word(text);
  if (names.empty() && !broken && !keep) return {};
  // A name is boxed where it was read, not wherever its words stand again:
  // the same words inside a street's or a school's name stay readable.
  std::optional<layout::Geometry> read;
  const layout::Geometry& g =
      geometry ? *geometry : read.emplace(layout::read_geometry(page.stext()));
  const bool own = g.text == text;
  if (own && broken) {
    // Names that a hyphen breaks over a line end, read in the joined text.
    const layout::Joined j = layout::join_breaks(g);
    if (j.any) {
      for (Name& n : find(j.text)) {
        if (!j.crosses(n.start, n.end)) continue;
        const std::size_t s = j.origin_start(n.start);
        const std::size_t e = j.origin_end(n.end);
        std::erase_if(names, [&](const Name& m) { return m.start < e && s < m.end; });
        names.push_back({s, e, n.cue, std::move(n.value)});
      }
      std::sort(names.begin(), names.end(),
                [](const Name& a, const Name& b) { return a.start < b.start; });
    }
  }
  if (keep) {
    *keep = PageWords{};
    keep->placeable = own;
    // Capitalised words, and the short ones that can be particles.
    for (std::size_t i = 0; keep->placeable && i < text.size();) {
      if (!detail::is_letter(text[i])) {
        ++i;
        continue;
      }
      const std::size_t e = word_end(text, i);
      if ((detail::is_upper(text[i]) || e - i <= 3) && g.line[i] >= 0) {
        fz_rect box = fz_empty_rect;
        bool one_line = true;
        for (std::size_t k = i; k < e; ++k) {
          one_line = one_line && g.line[k] == g.line[i];
          if (!fz_is_empty_rect(g.boxes[k])) box = fz_union_rect(box, g.boxes[k]);
        }
        if (one_line && !fz_is_empty_rect(box)) {
          keep->words.push_back(
              {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(e), g.line[i], box});
        }
      }
      i = e;
    }
  }
  if (keep) {
    for (const Name& n : names) keep->taken.emplace_back(n.start, n.end);
  }
  if (names.empty()) return {};
  std::optional<pdf::InvisibleText> read_invisible;
  std::optional<pdf::InvisibleText>& inv = invisible ? *invisible : read_invisible;
  if (!inv) inv = pdf::InvisibleText::of(page);
  return box_on_page(page, g, own, *inv, names);
}

std::vector<Finding> place(pdf::Page& page, const std::u32string& text,
                           const std::vector<Name>& names) {
  if (names.empty()) return {};
  const layout::Geometry g = layout::read_geometry(page.stext());
  return box_on_page(page, g, g.text == text, pdf::InvisibleText::of(page), names);
}

std::optional<std::vector<Finding>> place_words(int page_number, const PageWords& words,
                                                const std::vector<Name>& names) {
  bool all = true;
  const fz_rect none{0, 0, 0, 0};
  std::vector<Finding> out = box_names(page_number, names, none, [&](const Name& name) {
    std::vector<fz_rect> boxes;
    int line = -1;
    for (const PageWords::Word& w : words.words) {
      if (w.start < name.start || w.end > name.end) continue;
      if (w.line != line || boxes.empty()) {
        boxes.push_back(w.box);
        line = w.line;
      } else {
        boxes.back() = fz_union_rect(boxes.back(), w.box);
      }
    }
    all = all && !boxes.empty();
    return boxes;
  });
  if (!all) return std::nullopt;
  return out;
}

}  // namespace xov::names
