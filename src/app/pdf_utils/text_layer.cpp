// The text layer of a page: its structured text, its plain text and the
// search over it.

#include <string>
#include <vector>

#include "app/pdf_utils.h"
#include "app/unicode.h"

namespace xov::pdf {

const fz_stext_options kStextOptions = {
    FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP, 0};

fz_stext_page* Page::stext() {
  if (!stext_) {
    fz_page* p = page_.get();
    fz_cookie* ck = cookie();
    // fz_new_stext_page_from_page, with the page's cookie.
    StextHandle built = collect_stext(bounds(), kStextOptions, [&](fz_context* c, fz_device* dev) {
      fz_run_page_contents(c, p, dev, fz_identity, ck);
    });
    check_deadline();
    stext_ = std::move(built);
  }
  return stext_.get();
}

TextLayer& Page::layer() {
  if (!layer_) layer_.emplace(stext());
  return *layer_;
}

const std::string& TextLayer::text() {
  if (!text_) {
    fz_stext_page* st = stext_;
    fz_buffer* raw = nullptr;
    guard([&] { raw = fz_new_buffer_from_stext_page(ctx(), st); });
    BufferHandle buf(raw);
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx(), buf.get(), &data);
    text_.emplace(reinterpret_cast<const char*>(data), len);
  }
  return *text_;
}

// The search below is MuPDF's own text search (the same matching, the same
// walk over the characters and the same merging of character quads into
// hits), run over the page text and its case-folded form built once per page.

namespace {

// MuPDF's search folding: full-width ASCII to ASCII, the line-breaking and
// no-break spaces to a space, then upper case.
int search_canon(int c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
  if (c == 0xA0 || c == 0x2028 || c == 0x2029) return ' ';
  if (c == '\r' || c == '\n' || c == '\t') return ' ';
  return fz_toupper(c);
}

float hdist(const fz_point& dir, const fz_point& a, const fz_point& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  return fz_abs(dx * dir.x - dy * dir.y);
}

float vdist(const fz_point& dir, const fz_point& a, const fz_point& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  return fz_abs(dx * dir.y - dy * dir.x);
}

void add_hit_char(std::vector<fz_quad>& hits, const fz_stext_line* line, const fz_stext_char* ch,
                  bool is_at_start) {
  const float vfuzz = ch->size * 0.1f;
  const float hfuzz = ch->size * 0.2f;
  if (!hits.empty() && !is_at_start) {
    fz_quad& end = hits.back();
    if (hdist(line->dir, end.lr, ch->quad.ll) < hfuzz &&
        vdist(line->dir, end.lr, ch->quad.ll) < vfuzz &&
        hdist(line->dir, end.ur, ch->quad.ul) < hfuzz &&
        vdist(line->dir, end.ur, ch->quad.ul) < vfuzz) {
      end.ur = ch->quad.ur;
      end.lr = ch->quad.lr;
      return;
    }
  }
  hits.push_back(ch->quad);
}

}  // namespace

std::vector<fz_quad> TextLayer::search(const std::string& needle, bool whole_words) {
  std::vector<fz_quad> hits;
  if (needle.empty() || needle[0] == '\0') return hits;
  const std::string& hay = text();
  fz_stext_page* st = stext_;
  const char* h = hay.c_str();
  // The haystack ends at its first NUL, as a C string does.
  const std::size_t limit = std::char_traits<char>::length(h);
  if (canon_.empty()) {
    canon_.resize(hay.size() + 1);
    for (std::size_t i = 0; i <= hay.size(); ++i) {
      int c = 0;
      const int n = fz_chartorune(&c, h + i);
      canon_[i] = {search_canon(c), n};
    }
  }
  // The needle's folded runes, ending with 0.
  std::vector<int> pat;
  for (const char* p = needle.c_str();;) {
    int c = 0;
    p += fz_chartorune(&c, p);
    pat.push_back(search_canon(c));
    if (pat.back() == 0) break;
  }

  // Returns the end of a match starting at byte `s` (just past its last
  // matched character), or npos.
  constexpr std::size_t npos = std::string::npos;
  auto match_at = [&](std::size_t s) -> std::size_t {
    std::size_t hp = s;
    std::size_t np = 0;
    std::size_t e = s;
    int hc = canon_[hp].rune;
    hp += static_cast<std::size_t>(canon_[hp].length);
    int nc = pat[np++];
    while (hc == nc && hc != 0) {
      e = hp;
      if (hc == ' ') {
        do {
          hc = canon_[hp].rune;
          hp += static_cast<std::size_t>(canon_[hp].length);
        } while (hc == ' ');
      } else {
        hc = canon_[hp].rune;
        hp += static_cast<std::size_t>(canon_[hp].length);
      }
      if (nc == ' ') {
        do nc = pat[np++];
        while (nc == ' ');
      } else {
        nc = pat[np++];
      }
    }
    return nc == 0 ? e : npos;
  };
  // Whether the occurrence [s, e) stands between word boundaries.
  auto whole_word = [&](std::size_t s, std::size_t e) {
    if (s > 0) {
      std::size_t b = s - 1;
      while (b > 0 && (static_cast<unsigned char>(h[b]) & 0xC0) == 0x80) --b;
      int c = 0;
      fz_chartorune(&c, h + b);
      if (text::is_word(static_cast<char32_t>(c))) return false;
    }
    int c = 0;
    fz_chartorune(&c, h + e);
    return !text::is_word(static_cast<char32_t>(c));
  };
  auto find_from = [&](std::size_t s, std::size_t& end) -> std::size_t {
    const int first = pat[0];
    for (; s < limit; ++s) {
      if (canon_[s].rune != first) continue;
      const std::size_t e = match_at(s);
      if (e != npos && (!whole_words || whole_word(s, e))) {
        end = e;
        return s;
      }
    }
    return npos;
  };

  std::size_t end = 0;
  std::size_t begin = find_from(0, end);
  if (begin == npos) return hits;
  std::size_t pos = 0;
  bool inside = false;
  for (fz_stext_block* block = st->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        for (;;) {
          if (!inside && pos >= begin) inside = true;
          if (!inside) break;
          if (pos < end) {
            add_hit_char(hits, line, ch, pos == begin);
            break;
          }
          inside = false;
          begin = find_from(pos, end);
          if (begin == npos) return hits;
        }
        pos += static_cast<std::size_t>(canon_[pos].length);
      }
      ++pos;  // the line's "\n"
    }
    ++pos;  // the block's "\n"
  }
  return hits;
}

}  // namespace xov::pdf
