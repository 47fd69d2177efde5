// Vector drawing under redaction areas. MuPDF 1.21's redaction removes the
// characters under an area and blanks the pixels of pictures, but leaves
// line art alone: text drawn as outlines (a document whose fonts a printer
// driver or Ghostscript turned into curves, a drawing from a design or CAD
// program) stays whole under the black box, and shows again as soon as the
// box is deleted in any editor. This pass cuts the subpaths that lie mostly
// under an area out of the page's content streams, and out of the forms
// they draw, before the redaction.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/pdf_utils.h"
#include "app/pdf_utils/internal.h"

namespace xov::pdf {

namespace {

using StreamHandle = Handle<fz_stream, fz_drop_stream>;

// An area reaches this far past its edges, for word boxes drawn tight
// around the ink (OCR) and outlines whose curves bulge past their points.
constexpr float kMargin = 1.0f;
// The share of a subpath's box that must lie in one area for it to go: a
// glyph of the value goes, a neighbour's glyph that the box only grazes,
// a table rule or a background running through the area stay.
constexpr float kShare = 0.5f;

// The share of [b0, b1] inside [a0, a1]; a point counts whole or not at all.
float share_of(float b0, float b1, float a0, float a1) {
  if (b1 <= b0) return b0 >= a0 && b0 <= a1 ? 1.0f : 0.0f;
  const float inside = std::min(b1, a1) - std::max(b0, a0);
  return inside <= 0 ? 0.0f : inside / (b1 - b0);
}

bool mostly_under(const fz_rect& box, const std::vector<fz_rect>& areas) {
  return std::any_of(areas.begin(), areas.end(), [&](const fz_rect& a) {
    return share_of(box.x0, box.x1, a.x0 - kMargin, a.x1 + kMargin) *
               share_of(box.y0, box.y1, a.y0 - kMargin, a.y1 + kMargin) >=
           kShare;
  });
}

struct Range {
  std::size_t stream;    // which of the page's content streams
  std::size_t from, to;  // bytes of one operator with its operands
  std::string with;      // what takes their place; empty: a line break
};

// Forms drawn inside forms are followed this deep.
constexpr std::size_t kFormDepth = 8;

// One subpath: the operators from its "m" (or its "re") to the next, and
// the box of its points on the page.
struct Subpath {
  std::size_t first_op, last_op;  // into the path's operator ranges
  fz_rect box;
};

struct LexBuf {
  pdf_lexbuf lb;
  LexBuf() { pdf_lexbuf_init(ctx(), &lb, PDF_LEXBUF_SMALL); }
  ~LexBuf() { pdf_lexbuf_fin(ctx(), &lb); }
  LexBuf(const LexBuf&) = delete;
  LexBuf& operator=(const LexBuf&) = delete;
};

// The stream's bytes with every range of `cuts` (sorted, not overlapping)
// that belongs to `stream` replaced by its `with`, or by a line break.
std::string cut(fz_buffer* buf, std::size_t stream, const std::vector<Range>& cuts) {
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), buf, &data);
  const char* bytes = reinterpret_cast<const char*>(data);
  std::string out;
  out.reserve(len);
  std::size_t from = 0;
  for (const Range& r : cuts) {
    if (r.stream != stream) continue;
    out.append(bytes + from, r.from - from);
    out += r.with.empty() ? std::string("\n") : r.with;
    from = r.to;
  }
  out.append(bytes + from, len - from);
  return out;
}

// Reads the page's content streams in order, as one, tracking the
// transformation (q, Q, cm) and the path being built, and collects the
// byte ranges to cut: the operators of every subpath mostly under an area,
// and a painting operator left with nothing to paint. A path that only
// clips ("W n") stays whole; one that clips and paints loses the same
// subpaths in both, which only hides more. A stream that does not read as
// content ends the pass, and then nothing is cut.
//
// A form drawn over an area is read the same way, at the place it is drawn;
// when something of it goes, the page (or the form that draws it) draws a
// new copy of the form without it, under a new resource name, and other
// places that draw the form keep it whole.
class Scanner {
 public:
  // `resources` is the page's own (names are added to it) or, with
  // `in_form`, a form's (names go to a copy of it, `own_resources()`).
  Scanner(const Page& page, pdf_document* doc, pdf_obj* resources, bool in_form, fz_matrix ctm,
          const std::vector<fz_rect>& areas, std::vector<int>& chain)
      : page_(page),
        doc_(doc),
        resources_(resources),
        in_form_(in_form),
        ctm_(ctm),
        areas_(areas),
        chain_(chain) {}

  pdf_obj* own_resources() const { return own_resources_.get(); }

  bool broken() const { return broken_; }
  int removed() const { return removed_; }
  // Sorted by stream, then by place.
  std::vector<Range> cuts() {
    std::sort(cuts_.begin(), cuts_.end(), [](const Range& a, const Range& b) {
      return a.stream != b.stream ? a.stream < b.stream : a.from < b.from;
    });
    return cuts_;
  }

  void scan(fz_buffer* buf, std::size_t stream) {
    if (broken_) return;
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx(), buf, &data);
    fz_stream* raw = nullptr;
    guard([&] { raw = fz_open_buffer(ctx(), buf); });
    const StreamHandle stm(raw);
    LexBuf lex;
    std::size_t prev = 0;  // where the current operator's operands begin
    for (;;) {
      pdf_token t = PDF_TOK_ERROR;
      try {
        guard([&] { t = pdf_lex(ctx(), raw, &lex.lb); });
      } catch (const PdfError&) {
        t = PDF_TOK_ERROR;
      }
      if (t == PDF_TOK_EOF) break;
      if ((++tokens_ & 0xfff) == 0) page_.check_deadline();
      if (t == PDF_TOK_ERROR) {
        broken_ = true;
        return;
      }
      if (t == PDF_TOK_INT || t == PDF_TOK_REAL) {
        if (count_ < 6) nums_[count_] = t == PDF_TOK_INT ? static_cast<float>(lex.lb.i) : lex.lb.f;
        ++count_;
        continue;
      }
      if (t != PDF_TOK_KEYWORD) {
        // A name, string, array or dictionary operand; "Do" needs its name.
        ++others_;
        if (t == PDF_TOK_NAME) name_ = lex.lb.scratch;
        continue;
      }
      std::size_t end = static_cast<std::size_t>(fz_tell(ctx(), raw));
      if (std::strcmp(lex.lb.scratch, "ID") == 0) {
        end = inline_image_end(data, len, end);
        guard([&] { fz_seek(ctx(), raw, static_cast<int64_t>(end), SEEK_SET); });
      } else {
        op(lex.lb.scratch, Range{stream, prev, end, {}});
      }
      prev = end;
      count_ = 0;
      others_ = 0;
      name_.clear();
    }
  }

 private:
  bool operands(int n) const { return count_ == n && others_ == 0; }

  fz_point at(int i) const { return fz_transform_point_xy(nums_[i], nums_[i + 1], ctm_); }

  void clear_path() {
    ops_.clear();
    subpaths_.clear();
    path_ok_ = true;
  }

  // Adds the operator to the path, in a new subpath or the current one,
  // with `n` points among its operands.
  void build(const Range& r, int n, bool starts) {
    if (!operands(2 * n) || (!starts && subpaths_.empty())) {
      path_ok_ = false;
      return;
    }
    ops_.push_back(r);
    if (starts) {
      const fz_point p = at(0);
      subpaths_.push_back({ops_.size() - 1, ops_.size() - 1, {p.x, p.y, p.x, p.y}});
    }
    Subpath& s = subpaths_.back();
    s.last_op = ops_.size() - 1;
    for (int i = starts ? 1 : 0; i < n; ++i) {
      const fz_point p = at(2 * i);
      s.box.x0 = std::min(s.box.x0, p.x);
      s.box.y0 = std::min(s.box.y0, p.y);
      s.box.x1 = std::max(s.box.x1, p.x);
      s.box.y1 = std::max(s.box.y1, p.y);
    }
  }

  void paint(const Range& r, bool paints) {
    if (path_ok_ && paints && !subpaths_.empty()) {
      std::size_t gone = 0;
      for (const Subpath& s : subpaths_) {
        if (!mostly_under(s.box, areas_)) continue;
        ++gone;
        for (std::size_t i = s.first_op; i <= s.last_op; ++i) cuts_.push_back(ops_[i]);
      }
      removed_ += static_cast<int>(gone);
      if (gone == subpaths_.size()) cuts_.push_back(r);
    }
    clear_path();
  }

  void op(const char* name, const Range& r) {
    const auto is = [&](const char* k) { return std::strcmp(name, k) == 0; };
    if (is("m")) {
      build(r, 1, true);
    } else if (is("l")) {
      build(r, 1, false);
    } else if (is("c")) {
      build(r, 3, false);
    } else if (is("v") || is("y")) {
      build(r, 2, false);
    } else if (is("h")) {
      build(r, 0, false);
    } else if (is("re")) {
      if (!operands(4)) {
        path_ok_ = false;
        return;
      }
      const float x = nums_[0], y = nums_[1], w = nums_[2], h = nums_[3];
      const fz_rect box = fz_transform_rect(fz_make_rect(std::min(x, x + w), std::min(y, y + h),
                                                         std::max(x, x + w), std::max(y, y + h)),
                                            ctm_);
      ops_.push_back(r);
      subpaths_.push_back({ops_.size() - 1, ops_.size() - 1, box});
    } else if (is("W") || is("W*")) {
      // The clip takes the path as it is painted.
    } else if (is("f") || is("F") || is("f*") || is("S") || is("s") || is("B") || is("B*") ||
               is("b") || is("b*")) {
      paint(r, true);
    } else if (is("n")) {
      paint(r, false);
    } else {
      // Nothing else belongs inside a path; one that holds something else
      // is left as it is.
      if (!subpaths_.empty()) path_ok_ = false;
      if (is("q")) {
        saved_.push_back(ctm_);
      } else if (is("Q")) {
        if (!saved_.empty()) {
          ctm_ = saved_.back();
          saved_.pop_back();
        }
      } else if (is("cm") && operands(6)) {
        ctm_ = fz_concat(fz_make_matrix(nums_[0], nums_[1], nums_[2], nums_[3], nums_[4], nums_[5]),
                         ctm_);
      } else if (is("Do") && count_ == 0 && others_ == 1 && !name_.empty()) {
        draw_form(r);
      }
    }
  }

  // The form that "Do" names, read at the place it is drawn; when some of
  // its line art goes, the operator draws a cut copy instead.
  void draw_form(const Range& r) {
    pdf_obj* form = nullptr;
    pdf_obj* form_resources = nullptr;
    fz_matrix at = fz_identity;
    fz_rect reach = fz_empty_rect;
    int num = 0;
    const char* name = name_.c_str();
    guard([&] {
      fz_context* c = ctx();
      pdf_obj* x = pdf_dict_gets(c, pdf_dict_get(c, resources_, PDF_NAME(XObject)), name);
      if (!pdf_is_stream(c, x) ||
          !pdf_name_eq(c, pdf_dict_get(c, x, PDF_NAME(Subtype)), PDF_NAME(Form))) {
        return;
      }
      form = x;
      num = pdf_to_num(c, x);
      at = fz_concat(pdf_xobject_matrix(c, x), ctm_);
      reach = fz_transform_rect(pdf_xobject_bbox(c, x), at);
      form_resources = pdf_xobject_resources(c, x);
    });
    if (!form || chain_.size() >= kFormDepth ||
        std::find(chain_.begin(), chain_.end(), num) != chain_.end()) {
      return;
    }
    const bool reaches = std::any_of(areas_.begin(), areas_.end(), [&](const fz_rect& a) {
      return !fz_is_empty_rect(fz_intersect_rect(reach, a));
    });
    if (!reaches) return;

    // A form without resources of its own takes those of where it is drawn.
    Scanner inner(page_, doc_, form_resources ? form_resources : resources_, true, at, areas_,
                  chain_);
    const BufferHandle buf(
        call<fz_buffer*>([&](fz_context* c) { return pdf_load_stream(c, form); }));
    chain_.push_back(num);
    inner.scan(buf.get(), 0);
    chain_.pop_back();
    if (inner.broken()) return;
    const std::vector<Range> cuts = inner.cuts();
    if (cuts.empty()) return;
    removed_ += inner.removed();

    const std::string bytes = cut(buf.get(), 0, cuts);
    const BufferHandle content(call<fz_buffer*>([&](fz_context* c) {
      return fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size());
    }));
    const ObjHandle dict(call<pdf_obj*>([&](fz_context* c) { return pdf_copy_dict(c, form); }));
    pdf_obj* inner_resources = inner.own_resources();
    guard([&] {
      fz_context* c = ctx();
      pdf_dict_del(c, dict.get(), PDF_NAME(Filter));
      pdf_dict_del(c, dict.get(), PDF_NAME(DecodeParms));
      pdf_dict_del(c, dict.get(), PDF_NAME(Length));
      if (inner_resources) pdf_dict_put(c, dict.get(), PDF_NAME(Resources), inner_resources);
    });
    const ObjHandle copy(call<pdf_obj*>(
        [&](fz_context* c) { return pdf_add_stream(c, doc_, content.get(), dict.get(), 0); }));
    cuts_.push_back(Range{r.stream, r.from, r.to, "\n/" + bind(copy.get()) + " Do"});
  }

  // Gives `obj` a new name among the XObjects of these resources: the
  // page's own, or a copy of the form's.
  std::string bind(pdf_obj* obj) {
    if (in_form_ && !own_resources_) {
      own_resources_.reset(call<pdf_obj*>([&](fz_context* c) {
        return resources_ ? pdf_copy_dict(c, resources_) : pdf_new_dict(c, doc_, 1);
      }));
      pdf_obj* res = own_resources_.get();
      guard([&] {
        fz_context* c = ctx();
        pdf_obj* x = pdf_dict_get(c, res, PDF_NAME(XObject));
        pdf_dict_put_drop(c, res, PDF_NAME(XObject),
                          x ? pdf_copy_dict(c, x) : pdf_new_dict(c, doc_, 1));
      });
    }
    pdf_obj* res = in_form_ ? own_resources_.get() : resources_;
    pdf_obj* xobjects = nullptr;
    guard([&] {
      fz_context* c = ctx();
      xobjects = pdf_dict_get(c, res, PDF_NAME(XObject));
      if (!xobjects) xobjects = pdf_dict_put_dict(c, res, PDF_NAME(XObject), 1);
    });
    for (int k = 1;; ++k) {
      const std::string name = "XovArt" + std::to_string(k);
      const char* key = name.c_str();
      bool taken = true;
      guard([&] { taken = pdf_dict_gets(ctx(), xobjects, key) != nullptr; });
      if (taken) continue;
      guard([&] { pdf_dict_puts(ctx(), xobjects, key, obj); });
      return name;
    }
  }

  const Page& page_;
  pdf_document* doc_;
  pdf_obj* resources_;
  bool in_form_;
  ObjHandle own_resources_;
  fz_matrix ctm_;
  std::vector<fz_matrix> saved_;
  const std::vector<fz_rect>& areas_;
  std::vector<int>& chain_;  // the forms being read, outermost first
  float nums_[6] = {};
  int count_ = 0;
  int others_ = 0;
  std::string name_;
  std::vector<Range> ops_;
  std::vector<Subpath> subpaths_;
  std::vector<Range> cuts_;
  bool path_ok_ = true;
  bool broken_ = false;
  int removed_ = 0;
  unsigned tokens_ = 0;
};

}  // namespace

int remove_line_art_under(Page& page, const std::vector<fz_rect>& areas) {
  pdf_page* pp = page.pdf();
  if (!pp || areas.empty()) return 0;
  pdf_obj* contents = nullptr;
  pdf_obj* resources = nullptr;
  fz_matrix page_ctm = fz_identity;
  std::vector<pdf_obj*> streams;
  guard([&] {
    fz_context* c = ctx();
    contents = pdf_page_contents(c, pp);
    resources = pdf_page_resources(c, pp);
    pdf_page_transform(c, pp, nullptr, &page_ctm);
  });
  bool is_array = false;
  int n = 0;
  guard([&] {
    is_array = pdf_is_array(ctx(), contents);
    n = is_array ? pdf_array_len(ctx(), contents) : 1;
  });
  for (int i = 0; i < n; ++i) {
    streams.push_back(
        is_array ? call<pdf_obj*>([&](fz_context* c) { return pdf_array_get(c, contents, i); })
                 : contents);
  }

  std::vector<int> chain;
  Scanner scanner(page, pp->doc, resources, false, page_ctm, areas, chain);
  std::vector<BufferHandle> loaded(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    bool is_stream = false;
    guard([&] { is_stream = pdf_is_stream(ctx(), streams[i]); });
    if (!is_stream) continue;
    loaded[i].reset(
        call<fz_buffer*>([&](fz_context* c) { return pdf_load_stream(c, streams[i]); }));
    scanner.scan(loaded[i].get(), i);
  }
  if (scanner.broken()) return 0;
  const std::vector<Range> cuts = scanner.cuts();
  if (cuts.empty()) return 0;
  std::vector<std::string> rewritten(streams.size());
  std::vector<bool> changed(streams.size(), false);
  for (const Range& r : cuts) {
    if (changed[r.stream]) continue;
    changed[r.stream] = true;
    rewritten[r.stream] = cut(loaded[r.stream].get(), r.stream, cuts);
  }

  // The cut streams become new objects in a new /Contents array: another
  // page that draws the same stream keeps it whole.
  pdf_document* doc = pp->doc;
  const ObjHandle list(call<pdf_obj*>(
      [&](fz_context* c) { return pdf_new_array(c, doc, static_cast<int>(streams.size())); }));
  for (std::size_t i = 0; i < streams.size(); ++i) {
    ObjHandle fresh;
    if (changed[i]) {
      const std::string& bytes = rewritten[i];
      const BufferHandle b(call<fz_buffer*>([&](fz_context* c) {
        return fz_new_buffer_from_copied_data(
            c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      }));
      fresh.reset(call<pdf_obj*>(
          [&](fz_context* c) { return pdf_add_stream(c, doc, b.get(), nullptr, 0); }));
    }
    pdf_obj* entry = changed[i] ? fresh.get() : streams[i];
    guard([&] { pdf_array_push(ctx(), list.get(), entry); });
  }
  guard([&] { pdf_dict_put(ctx(), pp->obj, PDF_NAME(Contents), list.get()); });
  page.forget_text();
  return scanner.removed();
}

}  // namespace xov::pdf
