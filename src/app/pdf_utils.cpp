#include "app/pdf_utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/paths.h"
#include "app/png.h"
#include "app/unicode.h"

namespace xov::pdf {

double page_seconds() {
  if (const char* v = std::getenv("XOV_QEL_PAGE_SECONDS")) {
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    if (end != v && *end == '\0' && s > 0 && std::isfinite(s)) return s;
  }
  return 30;
}

Deadline::Deadline(double seconds) : seconds_(seconds) {
  watchdog_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto limit = std::chrono::duration<double>(seconds_);
    if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
      expired_.store(true);
      // MuPDF polls this flag between operators of the content it runs.
      cookie_.abort = 1;
    }
  });
}

Deadline::~Deadline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  watchdog_.join();
}

const fz_stext_options kStextOptions = {
    FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP, 0};

// ---- Page ------------------------------------------------------------------

pdf_page* Page::pdf() const { return pdf_page_from_fz_page(ctx(), page_.get()); }

fz_rect Page::bounds() const {
  fz_rect r{};
  fz_page* p = page_.get();
  guard([&] { r = fz_bound_page(ctx(), p); });
  return r;
}

namespace {

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

[[noreturn]] void throw_timeout(int page_number, double seconds) {
  throw PassTimeout("El procesamiento de la p\xC3\xA1gina " + std::to_string(page_number) +
                    " super\xC3\xB3 el tiempo m\xC3\xA1ximo de " + seconds_text(seconds) +
                    " segundos; el PDF puede estar da\xC3\xB1"
                    "ado.");
}

}  // namespace

void Page::check_deadline() const {
  if (deadline_->expired()) throw_timeout(number(), deadline_->seconds());
}

fz_stext_page* Page::stext() {
  if (!stext_) {
    fz_stext_page* raw = nullptr;
    fz_page* p = page_.get();
    fz_cookie* cookie = deadline_->cookie();
    // fz_new_stext_page_from_page, with the page's cookie.
    guard([&] {
      fz_context* c = ctx();
      fz_device* dev = nullptr;
      fz_var(dev);
      raw = fz_new_stext_page(c, fz_bound_page(c, p));
      fz_try(c) {
        dev = fz_new_stext_device(c, raw, &kStextOptions);
        fz_run_page_contents(c, p, dev, fz_identity, cookie);
        fz_close_device(c, dev);
      }
      fz_always(c) { fz_drop_device(c, dev); }
      fz_catch(c) {
        fz_drop_stext_page(c, raw);
        raw = nullptr;
        fz_rethrow(c);
      }
    });
    StextHandle built(raw);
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

// ---- Document --------------------------------------------------------------

pdf_document* Document::pdf() const { return pdf_specifics(ctx(), doc_.get()); }

int Document::page_count() const {
  int n = 0;
  fz_document* d = doc_.get();
  guard([&] { n = fz_count_pages(ctx(), d); });
  return n;
}

Page Document::load_page(int index) const {
  fz_page* raw = nullptr;
  fz_document* d = doc_.get();
  guard([&] { raw = fz_load_page(ctx(), d, index); });
  return Page(PageHandle(raw), index);
}

// ---- Services --------------------------------------------------------------

namespace {

// Walks the page tree: every one of `pages` pages must be a dictionary.
// Throws (inside a guard body) otherwise, and for the cycles and depths that
// MuPDF refuses. The lookups walk the tree from its root; MuPDF's page map
// (pdf_load_page_tree) is not used, its objects outlive the document in
// MuPDF 1.21.
void walk_page_tree(fz_context* c, pdf_document* pdoc, int pages) {
  for (int i = 0; i < pages; ++i) {
    if (!pdf_is_dict(c, pdf_lookup_page_obj(c, pdoc, i))) {
      fz_throw(c, FZ_ERROR_GENERIC, "missing page");
    }
  }
}

}  // namespace

Document open_pdf(const std::string& path) {
  std::string ext = paths::suffix(path);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext != ".pdf") raise(errors::kInvalidFileType);

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) {
      raise(errors::kFileNotFound);
    }
    throw std::system_error(err, std::generic_category(), path);
  }

  fz_document* raw = nullptr;
  const char* p = path.c_str();
  try {
    guard([&] { raw = fz_open_document(ctx(), p); });
  } catch (const PdfError&) {
    raise(errors::kPdfOpenError);
  }
  DocumentHandle doc(raw);
  if (!pdf_specifics(ctx(), raw)) raise(errors::kPdfOpenError);

  int needs = 0;
  try {
    guard([&] { needs = fz_needs_password(ctx(), raw); });
  } catch (const PdfError&) {
    raise(errors::kPdfOpenError);
  }
  if (needs) {
    doc.reset();
    raise(errors::kPasswordRequired);
  }
  // A page tree whose count is negative, or larger than the number of
  // objects in the file (every page is an object of its own), or that does
  // not lead to that many pages (cycles, absurd depth), cannot be worked on:
  // the document is as unusable as one that does not open.
  try {
    guard([&] {
      fz_context* c = ctx();
      pdf_document* pdoc = pdf_specifics(c, raw);
      const int pages = fz_count_pages(c, raw);
      if (pages < 0 || pages > pdf_xref_len(c, pdoc)) {
        fz_throw(c, FZ_ERROR_GENERIC, "impossible page count");
      }
      walk_page_tree(c, pdoc, pages);
    });
  } catch (const PdfError&) {
    raise(errors::kPdfOpenError);
  }
  return Document(std::move(doc));
}

void verify_saved_pdf(const std::string& path, int expected_pages) {
  const char* p = path.c_str();
  int pages = -1;
  int repaired = 1;
  try {
    guard([&] {
      fz_context* c = ctx();
      fz_document* raw = fz_open_document(c, p);
      fz_try(c) {
        pdf_document* pdoc = pdf_specifics(c, raw);
        if (!pdoc) fz_throw(c, FZ_ERROR_GENERIC, "not a PDF");
        pages = pdf_count_pages(c, pdoc);
        walk_page_tree(c, pdoc, pages);
        repaired = pdf_was_repaired(c, pdoc);
      }
      fz_always(c) { fz_drop_document(c, raw); }
      fz_catch(c) { fz_rethrow(c); }
    });
  } catch (const PdfError&) {
    raise(errors::kPdfOpenError);
  }
  if (repaired || pages != expected_pages) raise(errors::kPdfOpenError);
}

namespace {

// Offsets just past every BT operator of a content stream (the lexer skips
// strings, comments and inline image data), or none when the stream does not
// read as content: such a stream is left as it is.
std::vector<std::size_t> text_object_starts(fz_buffer* buf) {
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), buf, &data);
  // The offsets are gathered in a MuPDF buffer: nothing inside the guarded
  // body may allocate in C++.
  fz_buffer* found = nullptr;
  try {
    guard([&] {
      fz_context* c = ctx();
      fz_stream* stm = nullptr;
      pdf_lexbuf lb;
      pdf_lexbuf_init(c, &lb, PDF_LEXBUF_SMALL);
      fz_var(stm);
      fz_try(c) {
        found = fz_new_buffer(c, 256);
        stm = fz_open_buffer(c, buf);
        for (;;) {
          const pdf_token t = pdf_lex(c, stm, &lb);
          if (t == PDF_TOK_EOF) break;
          if (t == PDF_TOK_ERROR) fz_throw(c, FZ_ERROR_SYNTAX, "unreadable content");
          if (t != PDF_TOK_KEYWORD) continue;
          if (std::strcmp(lb.scratch, "BT") == 0) {
            const std::size_t at = static_cast<std::size_t>(fz_tell(c, stm));
            fz_append_data(c, found, &at, sizeof at);
          } else if (std::strcmp(lb.scratch, "ID") == 0) {
            // Inline image data runs to "EI" between white space.
            std::size_t k = static_cast<std::size_t>(fz_tell(c, stm)) + 1;
            while (k + 2 < len && !(data[k] == 'E' && data[k + 1] == 'I' &&
                                    (data[k - 1] == ' ' || data[k - 1] == '\n' ||
                                     data[k - 1] == '\r' || data[k - 1] == '\t') &&
                                    (k + 2 == len || data[k + 2] <= ' '))) {
              ++k;
            }
            fz_seek(c, stm, static_cast<int64_t>(k + 2 <= len ? k + 2 : len), SEEK_SET);
          }
        }
      }
      fz_always(c) {
        pdf_lexbuf_fin(c, &lb);
        fz_drop_stream(c, stm);
      }
      fz_catch(c) { fz_rethrow(c); }
    });
  } catch (const PdfError&) {
    fz_drop_buffer(ctx(), found);
    return {};
  }
  BufferHandle offsets(found);
  unsigned char* raw = nullptr;
  const std::size_t bytes = fz_buffer_storage(ctx(), offsets.get(), &raw);
  std::vector<std::size_t> starts(bytes / sizeof(std::size_t));
  if (!starts.empty()) std::memcpy(starts.data(), raw, starts.size() * sizeof(std::size_t));
  return starts;
}

// Rewrites one content stream with an explicit text matrix after every BT.
void pin_stream(pdf_document* doc, pdf_obj* stream) {
  fz_buffer* raw = nullptr;
  guard([&] { raw = pdf_load_stream(ctx(), stream); });
  BufferHandle buf(raw);
  const std::vector<std::size_t> starts = text_object_starts(raw);
  if (starts.empty()) return;
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), raw, &data);
  std::string out;
  out.reserve(len + starts.size() * 16);
  std::size_t from = 0;
  for (std::size_t at : starts) {
    out.append(reinterpret_cast<const char*>(data) + from, at - from);
    out += " 1 0 0 1 0 0 Tm ";
    from = at;
  }
  out.append(reinterpret_cast<const char*>(data) + from, len - from);
  guard([&] {
    fz_context* c = ctx();
    fz_buffer* b = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(out.data()), out.size());
    fz_try(c) {
      pdf_dict_del(c, stream, PDF_NAME(Filter));
      pdf_dict_del(c, stream, PDF_NAME(DecodeParms));
      pdf_update_stream(c, doc, stream, b, 0);
    }
    fz_always(c) { fz_drop_buffer(c, b); }
    fz_catch(c) { fz_rethrow(c); }
  });
}

void pin_contents(pdf_document* doc, pdf_obj* contents) {
  int n = 0;
  bool is_array = false;
  guard([&] {
    is_array = pdf_is_array(ctx(), contents);
    n = is_array ? pdf_array_len(ctx(), contents) : 1;
  });
  for (int i = 0; i < n; ++i) {
    pdf_obj* s = nullptr;
    guard([&] {
      pdf_obj* o = is_array ? pdf_array_get(ctx(), contents, i) : contents;
      if (pdf_is_stream(ctx(), o)) s = o;
    });
    if (s) pin_stream(doc, s);
  }
}

void pin_forms(pdf_document* doc, pdf_obj* resources, std::vector<int>& seen) {
  int n = 0;
  pdf_obj* xobjects = nullptr;
  guard([&] {
    fz_context* c = ctx();
    xobjects = pdf_dict_get(c, resources, PDF_NAME(XObject));
    n = pdf_dict_len(c, xobjects);
  });
  for (int i = 0; i < n; ++i) {
    pdf_obj* form = nullptr;
    pdf_obj* form_res = nullptr;
    int num = 0;
    guard([&] {
      fz_context* c = ctx();
      pdf_obj* x = pdf_dict_get_val(c, xobjects, i);
      if (pdf_is_stream(c, x) &&
          pdf_name_eq(c, pdf_dict_get(c, x, PDF_NAME(Subtype)), PDF_NAME(Form))) {
        form = x;
        num = pdf_to_num(c, x);
        form_res = pdf_dict_get(c, x, PDF_NAME(Resources));
        if (!form_res) form_res = resources;
      }
    });
    if (!form || std::find(seen.begin(), seen.end(), num) != seen.end()) continue;
    seen.push_back(num);
    pin_stream(doc, form);
    pin_forms(doc, form_res, seen);
  }
}

}  // namespace

namespace {

// A device that only watches where images land, and keeps the pictures
// (not masks) that reach an area, up to a fixed number.
constexpr int kKeptImages = 64;

struct ImageProbe {
  fz_device super;
  const fz_rect* areas;
  std::size_t count;
  int hit;
  int collect;
  int kept;
  fz_image* images[kKeptImages];
};

int probe(fz_device* dev, fz_matrix ctm) {
  auto* p = reinterpret_cast<ImageProbe*>(dev);
  const fz_rect box = fz_transform_rect(fz_unit_rect, ctm);
  for (std::size_t i = 0; i < p->count; ++i) {
    if (!fz_is_empty_rect(fz_intersect_rect(box, fz_expand_rect(p->areas[i], 1)))) {
      p->hit = 1;
      return 1;
    }
  }
  return 0;
}

void probe_fill_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float,
                      fz_color_params) {
  auto* p = reinterpret_cast<ImageProbe*>(dev);
  if (probe(dev, ctm) && p->collect && p->kept < kKeptImages) {
    p->images[p->kept++] = fz_keep_image(c, image);
  }
}

void probe_fill_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, fz_colorspace*,
                           const float*, float, fz_color_params) {
  probe(dev, ctm);
}

void probe_clip_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, fz_rect) {
  probe(dev, ctm);
}

}  // namespace

bool images_reach(Page& page, const std::vector<fz_rect>& areas,
                  std::vector<ImageHandle>* reached) {
  if (areas.empty()) return false;
  int hit = 0;
  fz_image* images[kKeptImages] = {};
  int kept = 0;
  fz_page* pg = page.get();
  const fz_rect* a = areas.data();
  const std::size_t n = areas.size();
  fz_cookie* cookie = page.cookie();
  const int collect = reached != nullptr;
  auto run = [&] {
    fz_context* c = ctx();
    auto* dev = reinterpret_cast<ImageProbe*>(fz_new_device_of_size(c, sizeof(ImageProbe)));
    dev->areas = a;
    dev->count = n;
    dev->hit = 0;
    dev->collect = collect;
    dev->kept = 0;
    dev->super.fill_image = probe_fill_image;
    dev->super.fill_image_mask = probe_fill_image_mask;
    dev->super.clip_image_mask = probe_clip_image_mask;
    fz_try(c) {
      fz_run_page(c, pg, &dev->super, fz_identity, cookie);
      fz_close_device(c, &dev->super);
      hit = dev->hit;
    }
    fz_always(c) {
      // Handed over whether the run finished or not, so none is lost.
      kept = dev->kept;
      for (int i = 0; i < kept; ++i) images[i] = dev->images[i];
      fz_drop_device(c, &dev->super);
    }
    fz_catch(c) { fz_rethrow(c); }
  };
  // Room for the images first, so that handing them over cannot fail.
  std::vector<ImageHandle> owned(reached ? static_cast<std::size_t>(kKeptImages) : 0);
  try {
    guard(run);
  } catch (...) {
    for (int i = 0; i < kept; ++i) fz_drop_image(ctx(), images[i]);
    throw;
  }
  for (int i = 0; i < kept; ++i) owned[static_cast<std::size_t>(i)].reset(images[i]);
  owned.resize(static_cast<std::size_t>(kept));
  page.check_deadline();
  if (reached) *reached = std::move(owned);
  return hit != 0;
}

void pin_text_objects(Page& page) {
  pdf_page* pp = page.pdf();
  if (!pp) return;
  pdf_obj* resources = nullptr;
  pdf_obj* contents = nullptr;
  guard([&] {
    fz_context* c = ctx();
    resources = pdf_page_resources(c, pp);
    contents = pdf_page_contents(c, pp);
  });
  pin_contents(pp->doc, contents);
  std::vector<int> seen;
  pin_forms(pp->doc, resources, seen);
  page.forget_text();
}

namespace {

// MuPDF's draw device paints a tiling pattern cell by cell, without looking
// at the cookie: a pattern whose step is a thousandth of a point covers a
// page with half a trillion cells and never ends. The draw device's
// begin_tile goes through this check, which refuses a pattern of more cells
// than any real page needs. The draw device's own begin_tile is the same
// function for every draw device; it is kept here on first use.
constexpr double kMaxTileCells = 1e7;
using BeginTile = int (*)(fz_context*, fz_device*, fz_rect, fz_rect, float, float, fz_matrix, int);
std::atomic<BeginTile> draw_begin_tile{nullptr};

int bounded_begin_tile(fz_context* c, fz_device* dev, fz_rect area, fz_rect view, float xstep,
                       float ystep, fz_matrix ctm, int id) {
  const double cols = std::ceil((static_cast<double>(area.x1) - area.x0) / std::fabs(xstep));
  const double rows = std::ceil((static_cast<double>(area.y1) - area.y0) / std::fabs(ystep));
  if (!(cols * rows <= kMaxTileCells)) {
    fz_throw(c, FZ_ERROR_GENERIC, "un patron de relleno del PDF se repite demasiadas veces");
  }
  return draw_begin_tile.load()(c, dev, area, view, xstep, ystep, ctm, id);
}

}  // namespace

namespace {

// Refuses a picture of more than kMaxPicturePixels pixels, before anything
// is allocated.
void check_picture_size(const fz_irect& box, int page_number) {
  const double pixels =
      (static_cast<double>(box.x1) - box.x0) * (static_cast<double>(box.y1) - box.y0);
  if (pixels > kMaxPicturePixels) {
    throw std::runtime_error("La p\xC3\xA1gina " + std::to_string(page_number) +
                             " es demasiado grande para convertirla en imagen (" +
                             std::to_string(box.x1 - box.x0) + " x " +
                             std::to_string(box.y1 - box.y0) + " p\xC3\xADxeles).");
  }
}

// A draw device over `pix` whose tiling patterns go through the bound.
fz_device* new_bounded_draw_device(fz_context* c, fz_matrix ctm, fz_pixmap* pix) {
  fz_device* dev = fz_new_draw_device(c, ctm, pix);
  if (dev->begin_tile) {
    draw_begin_tile.store(dev->begin_tile);
    dev->begin_tile = bounded_begin_tile;
  }
  return dev;
}

}  // namespace

PixmapHandle render_rgb(Page& page, double zoom) {
  fz_page* p = page.get();
  const float z = static_cast<float>(zoom);
  const fz_matrix ctm = fz_scale(z, z);
  const fz_irect box = fz_round_rect(fz_transform_rect(page.bounds(), ctm));
  check_picture_size(box, page.number());
  fz_cookie* cookie = page.cookie();
  fz_pixmap* raw = nullptr;
  // fz_new_pixmap_from_page, with the page's cookie.
  guard([&] {
    fz_context* c = ctx();
    fz_device* dev = nullptr;
    fz_var(dev);
    raw = fz_new_pixmap_with_bbox(c, fz_device_rgb(c), box, nullptr, 0);
    fz_try(c) {
      fz_clear_pixmap_with_value(c, raw, 0xFF);
      dev = new_bounded_draw_device(c, ctm, raw);
      fz_run_page(c, p, dev, fz_identity, cookie);
      fz_close_device(c, dev);
    }
    fz_always(c) { fz_drop_device(c, dev); }
    fz_catch(c) {
      fz_drop_pixmap(c, raw);
      raw = nullptr;
      fz_rethrow(c);
    }
  });
  PixmapHandle pix(raw);
  page.check_deadline();
  return pix;
}

DisplayListHandle record_page(Page& page) {
  fz_page* p = page.get();
  fz_cookie* cookie = page.cookie();
  fz_display_list* raw = nullptr;
  // fz_new_display_list_from_page, with the page's cookie.
  guard([&] {
    fz_context* c = ctx();
    fz_device* dev = nullptr;
    fz_var(dev);
    raw = fz_new_display_list(c, fz_bound_page(c, p));
    fz_try(c) {
      dev = fz_new_list_device(c, raw);
      fz_run_page(c, p, dev, fz_identity, cookie);
      fz_close_device(c, dev);
    }
    fz_always(c) { fz_drop_device(c, dev); }
    fz_catch(c) {
      fz_drop_display_list(c, raw);
      raw = nullptr;
      fz_rethrow(c);
    }
  });
  DisplayListHandle list(raw);
  page.check_deadline();
  return list;
}

fz_pixmap* render_list_rgb(PixmapHandle& canvas, fz_display_list* list, double zoom,
                           int page_number) {
  fz_context* c = ctx();
  const float z = static_cast<float>(zoom);
  const fz_matrix ctm = fz_scale(z, z);
  fz_irect box{};
  guard([&] { box = fz_round_rect(fz_transform_rect(fz_bound_display_list(c, list), ctm)); });
  check_picture_size(box, page_number);
  if (canvas) {
    const fz_irect have = fz_pixmap_bbox(c, canvas.get());
    if (have.x0 != box.x0 || have.y0 != box.y0 || have.x1 != box.x1 || have.y1 != box.y1) {
      canvas.reset();
    }
  }
  if (!canvas) {
    fz_pixmap* raw = nullptr;
    guard([&] { raw = fz_new_pixmap_with_bbox(c, fz_device_rgb(c), box, nullptr, 0); });
    canvas.reset(raw);
  }
  fz_pixmap* pix = canvas.get();
  Deadline deadline(page_seconds());
  fz_cookie* cookie = deadline.cookie();
  guard([&] {
    fz_clear_pixmap_with_value(c, pix, 0xFF);
    fz_device* dev = new_bounded_draw_device(c, ctm, pix);
    fz_try(c) {
      fz_run_display_list(c, list, dev, fz_identity, fz_infinite_rect, cookie);
      fz_close_device(c, dev);
    }
    fz_always(c) { fz_drop_device(c, dev); }
    fz_catch(c) { fz_rethrow(c); }
  });
  if (deadline.expired()) throw_timeout(page_number, deadline.seconds());
  return pix;
}

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == size) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == size) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Json page_preview(Page& page, double zoom) {
  const fz_rect b = page.bounds();
  std::string png;
  {
    const PixmapHandle pix = render_rgb(page, zoom);
    png = png::encode_rgb(pix.get());
  }
  Json j = Json::object();
  j["page"] = page.number();
  j["width"] = static_cast<double>(b.x1 - b.x0);
  j["height"] = static_cast<double>(b.y1 - b.y0);
  j["imageData"] = "data:image/png;base64," +
                   base64(reinterpret_cast<const unsigned char*>(png.data()), png.size());
  return j;
}

namespace {

// The entries of a document information dictionary that the PDF standard
// defines.
const char* const kInfoKeys[] = {"Title",    "Author",       "Subject", "Keywords", "Creator",
                                 "Producer", "CreationDate", "ModDate", "Trapped"};

}  // namespace

void clear_metadata(Document& doc) {
  pdf_document* pdoc = doc.pdf();
  if (!pdoc) return;
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* trailer = pdf_trailer(c, pdoc);
    if (!pdf_is_dict(c, pdf_dict_get(c, trailer, PDF_NAME(Info)))) {
      pdf_dict_put_drop(c, trailer, PDF_NAME(Info), pdf_add_new_dict(c, pdoc, 9));
    }
    pdf_obj* info = pdf_dict_get(c, trailer, PDF_NAME(Info));
    // Entries of the author's own go as well: they describe the document as
    // much as the standard ones do. Deleting moves the last entry into the
    // freed slot, so the walk goes backwards over entries already kept.
    for (int i = pdf_dict_len(c, info) - 1; i >= 0; --i) {
      pdf_obj* key = pdf_dict_get_key(c, info, i);
      const char* name = pdf_to_name(c, key);
      int standard = 0;
      for (const char* k : kInfoKeys) standard |= strcmp(name, k) == 0;
      if (!standard) pdf_dict_del(c, info, key);
    }
    for (const char* k : kInfoKeys) pdf_dict_puts_drop(c, info, k, pdf_new_text_string(c, ""));
  });
  // The XMP stream: its contents are emptied first, so that they are gone
  // from the saved file even when the caller saves without collecting
  // unreferenced objects; then the catalogue's entry goes. Failures here
  // leave the stream in place and are not errors.
  try {
    guard([&] {
      fz_context* c = ctx();
      pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, pdoc), PDF_NAME(Root));
      pdf_obj* xmp = pdf_dict_get(c, root, PDF_NAME(Metadata));
      if (pdf_is_indirect(c, xmp) && pdf_is_stream(c, xmp)) {
        fz_buffer* empty = fz_new_buffer(c, 1);
        fz_try(c) { pdf_update_stream(c, pdoc, xmp, empty, 0); }
        fz_always(c) { fz_drop_buffer(c, empty); }
        fz_catch(c) { fz_rethrow(c); }
      }
    });
  } catch (const PdfError&) {
  }
  try {
    guard([&] {
      fz_context* c = ctx();
      pdf_dict_del(c, pdf_dict_get(c, pdf_trailer(c, pdoc), PDF_NAME(Root)), PDF_NAME(Metadata));
    });
  } catch (const PdfError&) {
  }
}

void delete_annotations(Page& page) {
  pdf_page* pp = page.pdf();
  if (!pp) return;
  guard([&] {
    fz_context* c = ctx();
    pdf_annot* annot = pdf_first_annot(c, pp);
    while (annot) {
      pdf_annot* next = pdf_next_annot(c, annot);
      pdf_delete_annot(c, pp, annot);
      annot = next;
    }
  });
}

void remove_page_extras(Page& page) {
  pdf_page* pp = page.pdf();
  if (!pp) return;
  delete_annotations(page);
  // Links, and pop-up windows that outlived their parent: one pass over the
  // page's /Annots, keeping everything else, instead of deleting links one
  // by one (each deletion searches the array again, quadratic on pages with
  // many links). MuPDF keeps pop-ups out of its annotation list and deletes
  // one only with a parent that names it; a pop-up that only names its
  // parent would stay, with whatever /Contents it carries.
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* annots = pdf_dict_get(c, pp->obj, PDF_NAME(Annots));
    const int n = pdf_array_len(c, annots);
    int dropped = 0;
    for (int i = 0; i < n; ++i) {
      pdf_obj* subtype = pdf_dict_get(c, pdf_array_get(c, annots, i), PDF_NAME(Subtype));
      dropped +=
          pdf_name_eq(c, subtype, PDF_NAME(Link)) || pdf_name_eq(c, subtype, PDF_NAME(Popup));
    }
    if (dropped > 0) {
      pdf_obj* kept = pdf_new_array(c, pp->doc, n - dropped);
      fz_try(c) {
        for (int i = 0; i < n; ++i) {
          pdf_obj* a = pdf_array_get(c, annots, i);
          pdf_obj* subtype = pdf_dict_get(c, a, PDF_NAME(Subtype));
          if (!pdf_name_eq(c, subtype, PDF_NAME(Link)) &&
              !pdf_name_eq(c, subtype, PDF_NAME(Popup))) {
            pdf_array_push(c, kept, a);
          }
        }
        pdf_dict_put(c, pp->obj, PDF_NAME(Annots), kept);
      }
      fz_always(c) { pdf_drop_obj(c, kept); }
      fz_catch(c) { fz_rethrow(c); }
    }
    fz_drop_link(c, pp->links);
    pp->links = nullptr;
  });
  page.forget_text();
}

}  // namespace xov::pdf
