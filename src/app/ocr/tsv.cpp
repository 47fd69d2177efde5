// Tesseract's TSV word table read into line regions, and the rows that read
// across those lines.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "app/ocr/internal.h"
#include "app/unicode.h"

namespace xov {

namespace {

// ---- The table ----

const std::string* field(const TsvRow& row, const std::string& key) {
  // Returns null for a column the row lacks, which lets callers tell a missing column from an
  // empty field. The pointer leads into the row's own map, so it must not outlive the row.
  const auto it = row.find(key);
  return it == row.end() ? nullptr : &it->second;
}

bool is_line_boundary(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
         c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The returned views point into `s`, so the decoded text has to stay alive and unchanged while
// they are in use.
std::vector<std::u32string_view> split_lines(std::u32string_view s) {
  std::vector<std::u32string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_line_boundary(s[i])) continue;
    lines.push_back(s.substr(start, i - start));
    // CR LF is one boundary: the LF is stepped over here, otherwise it would end a second, empty
    // line.
    if (s[i] == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  // Text that ends in a line boundary gives no extra empty line; a last line without one is still
  // kept.
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

// Records of tab-separated lines, fields taken literally. Tesseract does not
// quote its fields, so a double quote is an ordinary character: read with
// the quoting rules of comma-separated files, a word that begins with one
// would swallow every row up to the next quote. Empty lines give no record.
std::vector<std::vector<std::string>> read_records(const std::vector<std::u32string_view>& lines) {
  std::vector<std::vector<std::string>> records;
  for (std::u32string_view line : lines) {
    if (line.empty()) continue;
    std::vector<std::string> record;
    std::size_t start = 0;
    // A line with n tabs gives n + 1 fields. Empty ones are kept, as "a", "" and "b" from a, tab,
    // tab, b, because a field is matched to its column by position alone.
    for (;;) {
      const std::size_t tab = line.find(U'\t', start);
      record.push_back(text::to_utf8(line.substr(
          start, tab == std::u32string_view::npos ? std::u32string_view::npos : tab - start)));
      if (tab == std::u32string_view::npos) break;
      start = tab + 1;
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The records of a word table, header first: white-space-only lines
// before the header are skipped.
std::vector<std::vector<std::string>> table_records(std::u32string_view body) {
  std::vector<std::u32string_view> lines = split_lines(body);
  std::size_t first = 0;
  while (first < lines.size() && text::trim(lines[first]).empty()) ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  return read_records(lines);
}

struct Word {
  std::string text;
  std::size_t length = 0;  // code points
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

// One OCR region, its rectangle the page-space box from (x0, y0) to (x1, y1).
OcrRegion make_region(int page, const std::string& text, double x0, double y0, double x1, double y1,
                      std::vector<OcrToken> tokens) {
  return OcrRegion{page, text, PdfRect{x0, y0, x1 - x0, y1 - y0}, std::move(tokens)};
}

}  // namespace

// ---- Reading its word table ----

double _num(const TsvRow& row, const std::string& key) {
  const std::string* v = field(row, key);
  if (v == nullptr) return 0;
  // Text that does not parse as a number falls back to 0, just as an absent column does, so a bad
  // coordinate never stops the page.
  return text::parse_decimal(*v).value_or(0);
}

std::string _clean_text(const std::optional<std::string>& value) {
  return value ? text::trim(*value) : std::string();
}

namespace {

// Words a region leaves out: Tesseract is no surer of them than this.
constexpr double kFaintConfidence = 25;

// The line regions of a word table. With `faint` the words of a confidence
// under kFaintConfidence are kept in their lines too, and their boxes (in
// page points) go into it.
std::vector<OcrRegion> read_regions(const std::string& tsv, int page_number, double zoom,
                                    std::vector<PdfRect>* faint) {
  if (!(zoom > 0) || !std::isfinite(zoom)) throw std::invalid_argument("zoom must be positive");
  const std::u32string u = text::to_u32(tsv);
  const std::u32string_view body(u);
  {
    std::size_t i = 0;
    while (i < body.size() && text::is_space(body[i])) ++i;
    if (body.substr(i, 6) != U"level\t") throw OcrUnavailableError(ocr::kNoTsv);
  }

  // The header is the first line that holds more than white space.
  const std::vector<std::vector<std::string>> records = table_records(body);
  if (records.empty()) return {};
  const std::vector<std::string>& header = records.front();

  // First pass: words with text and a usable confidence, grouped by line.
  std::vector<std::vector<Word>> groups;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> group_index;
  for (std::size_t r = 1; r < records.size(); ++r) {
    TsvRow row;
    const std::size_t n = std::min(header.size(), records[r].size());
    for (std::size_t k = 0; k < n; ++k) row[header[k]] = records[r][k];

    const std::string* raw_text = field(row, "text");
    std::string word = _clean_text(raw_text ? std::optional<std::string>(*raw_text) : std::nullopt);
    if (word.empty()) continue;
    const std::string* conf_field = field(row, "conf");
    const double conf = conf_field ? text::parse_decimal(*conf_field).value_or(-1) : -1;
    const bool weak = conf >= 0 && conf < kFaintConfidence;
    if (weak && faint == nullptr) continue;

    auto text_of = [&](const char* key) {
      const std::string* v = field(row, key);
      return v ? *v : std::string();
    };
    auto key = std::make_tuple(text_of("block_num"), text_of("par_num"), text_of("line_num"));
    auto [it, fresh] = group_index.try_emplace(std::move(key), groups.size());
    if (fresh) groups.emplace_back();
    Word w;
    w.length = text::length(word);
    w.text = std::move(word);
    w.left = _num(row, "left");
    w.top = _num(row, "top");
    w.width = _num(row, "width");
    w.height = _num(row, "height");
    if (weak) {
      faint->push_back(PdfRect{w.left / zoom, w.top / zoom, w.width / zoom, w.height / zoom});
    }
    groups[it->second].push_back(std::move(w));
  }

  // Second pass: one region per line.
  std::vector<OcrRegion> regions;
  for (const std::vector<Word>& words : groups) {
    std::vector<OcrToken> tokens;
    std::string line;
    std::int64_t cursor = 0;
    double min_left = words.front().left;
    double min_top = words.front().top;
    double max_right = words.front().left + words.front().width;
    double max_bottom = words.front().top + words.front().height;
    for (std::size_t k = 0; k < words.size(); ++k) {
      const Word& w = words[k];
      if (k > 0) {
        line += ' ';
        ++cursor;
      }
      line += w.text;
      const std::int64_t start = cursor;
      cursor += static_cast<std::int64_t>(w.length);
      tokens.push_back(
          OcrToken{w.text, start, cursor,
                   PdfRect{w.left / zoom, w.top / zoom, w.width / zoom, w.height / zoom}});
      min_left = std::min(min_left, w.left);
      min_top = std::min(min_top, w.top);
      max_right = std::max(max_right, w.left + w.width);
      max_bottom = std::max(max_bottom, w.top + w.height);
    }
    const double x0 = min_left / zoom;
    const double y0 = min_top / zoom;
    const double x1 = max_right / zoom;
    const double y1 = max_bottom / zoom;
    regions.push_back(make_region(page_number, line, x0, y0, x1, y1, std::move(tokens)));
  }
  return regions;
}

}  // namespace

std::vector<OcrRegion> _tsv_to_regions(const std::string& tsv, int page_number, double zoom) {
  return read_regions(tsv, page_number, zoom, nullptr);
}

OcrFaintWords _tsv_faint_words(const std::string& tsv, int page_number, double zoom) {
  OcrFaintWords out;
  out.lines = read_regions(tsv, page_number, zoom, &out.boxes);
  if (out.boxes.empty()) out.lines.clear();
  return out;
}

WordConfidence _word_confidence(const std::string& tsv) {
  // The decoded text is a temporary that lasts only for this statement; that is enough because the
  // records hold copies of their fields, not views.
  const std::vector<std::vector<std::string>> records = table_records(text::to_u32(tsv));
  WordConfidence out;
  if (records.empty()) return out;
  const std::vector<std::string>& header = records.front();
  const auto column = [&](const char* name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t conf_at = column("conf");
  const std::size_t text_at = column("text");
  double sum = 0;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const std::vector<std::string>& f = records[r];
    if (conf_at >= f.size() || text_at >= f.size() || text::trim(f[text_at]).empty()) continue;
    // Unlike in _tsv_to_regions, an unreadable confidence leaves the word out, while words below
    // 25 do count. Confidences of 20 and 90 give a mean of 55, so poorly read words can trigger
    // the second reading in _run_tesseract.
    const double conf = text::parse_decimal(f[conf_at]).value_or(-1);
    if (conf < 0) continue;
    ++out.words;
    sum += conf;
  }
  if (out.words > 0) out.mean = sum / static_cast<double>(out.words);
  return out;
}

// ---- Rows across blocks ----

std::vector<OcrRegion> _row_regions(const std::vector<OcrRegion>& regions) {
  struct Tok {
    std::string text;
    std::int64_t length;
    double x, y, w, h;
    // Index of the source region, used later to tell whether a row joins several lines.
    std::size_t line;
    double centre() const { return y + h / 2; }
  };
  std::vector<Tok> toks;
  int page = 0;
  for (std::size_t r = 0; r < regions.size(); ++r) {
    const OcrRegion& region = regions[r];
    // Set before the sideways check, so the page is known even when the first region is skipped.
    if (r == 0) page = region.page;
    // On a page read sideways, rows would cut across every line.
    if (region.rect.height > region.rect.width && text::length(region.text) > 1) continue;
    for (const OcrToken& t : region.tokens) {
      toks.push_back(Tok{t.text, static_cast<std::int64_t>(text::length(t.text)), t.rect.x,
                         t.rect.y, t.rect.width, t.rect.height, r});
    }
  }
  std::vector<std::size_t> order(toks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Going down the page by middle makes each row's first word its highest-centred one and creates
  // the rows from top to bottom, the order in which they are returned.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return toks[a].centre() < toks[b].centre();
  });

  // A word joins the row whose first word it faces: each one's middle lies
  // within the other's height.
  std::vector<std::vector<std::size_t>> rows;
  for (std::size_t i : order) {
    const Tok& t = toks[i];
    std::vector<std::size_t>* home = nullptr;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      // Words are compared with the row's first word, not the latest, so a run of slightly lower
      // words cannot drag the row down the page.
      const Tok& seed = toks[it->front()];
      if (seed.y + seed.h < t.centre()) break;  // rows further up end higher still
      // With the check above, this tests both directions. A first word at y 100, height 20 has its
      // middle at 110; a word at y 104, height 16 has its middle at 112. 110 lies in 104 to 120
      // and 112 in 100 to 120, so they share a row.
      if (t.y <= seed.centre() && seed.centre() <= t.y + t.h && seed.y <= t.centre()) {
        home = &*it;
        break;
      }
    }
    if (home) {
      home->push_back(i);
    } else {
      rows.push_back({i});
    }
  }

  std::vector<OcrRegion> out;
  for (std::vector<std::size_t>& row : rows) {
    bool joins = false;
    for (std::size_t i : row) joins = joins || toks[i].line != toks[row.front()].line;
    if (!joins) continue;  // a line of its own: the line's region says it all
    // Sorting left to right has to wait until all rows are built, since the grouping takes front()
    // as the row's first word.
    std::stable_sort(row.begin(), row.end(),
                     [&](std::size_t a, std::size_t b) { return toks[a].x < toks[b].x; });
    std::vector<OcrToken> tokens;
    std::string line;
    std::int64_t cursor = 0;
    double x0 = toks[row.front()].x, y0 = toks[row.front()].y;
    double x1 = x0 + toks[row.front()].w, y1 = y0 + toks[row.front()].h;
    for (std::size_t k = 0; k < row.size(); ++k) {
      const Tok& t = toks[row[k]];
      if (k > 0) {
        line += ' ';
        ++cursor;
      }
      line += t.text;
      const std::int64_t start = cursor;
      cursor += t.length;
      // Token boxes are already in page points, so they are copied without dividing by a zoom;
      // offsets are counted afresh for the joined row.
      tokens.push_back(OcrToken{t.text, start, cursor, PdfRect{t.x, t.y, t.w, t.h}});
      x0 = std::min(x0, t.x);
      y0 = std::min(y0, t.y);
      x1 = std::max(x1, t.x + t.w);
      y1 = std::max(y1, t.y + t.h);
    }
    out.push_back(make_region(page, line, x0, y0, x1, y1, std::move(tokens)));
  }
  return out;
}

}  // namespace xov
