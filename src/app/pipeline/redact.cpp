// The redaction: approved areas applied page by page with every hidden
// channel scrubbed, the three save modes, validation and the audit report.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "app/invisible_text.h"
#include "app/jpeg_pictures.h"
#include "app/output_files.h"
#include "app/paths.h"
#include "app/phases.h"
#include "app/pipeline/internal.h"
#include "app/printed_ink.h"
#include "app/reports/audit.h"
#include "app/scrub.h"
#include "app/security.h"
#include "app/validation.h"
#include "app/version.h"
#include "app/worker_pool.h"

namespace xov {

namespace {

enum class SaveMode { kEstandar, kCompacta, kMaxima };

SaveMode save_mode(const std::string& optimization) {
  if (optimization == "maxima") return SaveMode::kMaxima;
  if (optimization == "compacta") return SaveMode::kCompacta;
  return SaveMode::kEstandar;
}

// 150 pixels per inch.
constexpr double kRasterZoom = 150.0 / 72.0;
constexpr int kRasterJpegQuality = 68;
// Redaction areas are clipped to this many points around the page origin, far
// beyond any real page, so that every coordinate stays a plain PDF number.
constexpr double kAreaLimit = 1e6;

// Halves MuPDF's cache of decoded resources, so that the pictures of pages
// already done do not pile up to the cache's 256 MB ceiling, while resources
// shared by every page stay warm. Called after a page whose pictures were
// decoded; fonts alone stay cached, since loading them again for every page
// costs more than the whole text extraction.
void trim_cache() { fz_shrink_store(pdf::ctx(), 50); }

// The findings the redaction applies, in list order: approved, with a
// rectangle.
std::vector<ReviewedFinding> applied_findings(const std::vector<ReviewedFinding>& findings) {
  std::vector<ReviewedFinding> applied;
  for (const ReviewedFinding& f : findings) {
    if (f.applied()) applied.push_back(f);
  }
  return applied;
}

// The redaction area of a finding, in MuPDF's page space: from (x, y) to
// (x + width, y + height), corners put in order so that a negative extent
// still covers what it describes.
fz_rect redaction_area(const ReviewedFinding& f) {
  if (!f.rect_error.empty()) throw std::runtime_error(f.rect_error);
  const PdfRect& r = f.rect;
  auto clip = [](double v) { return static_cast<float>(std::clamp(v, -kAreaLimit, kAreaLimit)); };
  const float x0 = clip(r.x), x1 = clip(r.x + r.width), y0 = clip(r.y), y1 = clip(r.y + r.height);
  return fz_rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// The redaction areas of every page, by 0-based page index, each page's in
// list order. Every page of the document reads every applied finding's page
// number, so a malformed one fails even when it matches no page; rectangles
// are read for the findings that land on a page.
std::vector<std::vector<fz_rect>> areas_by_page(const std::vector<ReviewedFinding>& applied,
                                                int pages) {
  std::vector<std::vector<fz_rect>> areas(static_cast<std::size_t>(std::max(pages, 0)));
  if (pages <= 0) return areas;
  for (const ReviewedFinding& f : applied) {
    if (!f.page_error.empty()) throw std::runtime_error(f.page_error);
    const long long n = f.page_number;
    if (n >= 1 && n <= pages) {
      areas[static_cast<std::size_t>(n - 1)].push_back(redaction_area(f));
    }
  }
  return areas;
}

// Up to this many areas a page's areas are applied as they are. MuPDF's
// redaction compares every character of the page with every area, so beyond
// it areas are merged: a page with thousands of them takes minutes otherwise.
constexpr std::size_t kManyAreas = 500;

fz_rect union_of(const fz_rect& a, const fz_rect& b) {
  return fz_rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                 std::max(a.y1, b.y1)};
}

// Merges the areas of one band (areas whose vertical extents chain together)
// whose horizontal extents overlap or touch into one area each, the band's
// height high.
void merge_band(std::vector<fz_rect>& band, std::vector<fz_rect>& out) {
  std::sort(band.begin(), band.end(),
            [](const fz_rect& a, const fz_rect& b) { return a.x0 < b.x0; });
  float top = band.front().y0, bottom = band.front().y1;
  for (const fz_rect& r : band) top = std::min(top, r.y0), bottom = std::max(bottom, r.y1);
  fz_rect run = band.front();
  for (const fz_rect& r : band) {
    if (r.x0 <= run.x1) {
      run.x1 = std::max(run.x1, r.x1);
    } else {
      out.push_back(fz_rect{run.x0, top, run.x1, bottom});
      run = r;
    }
  }
  out.push_back(fz_rect{run.x0, top, run.x1, bottom});
}

// Cuts a page's areas down to a number MuPDF applies quickly, covering at
// least what they cover. Exact duplicates always go. Past kManyAreas, in
// steps that stop as soon as few enough remain: the areas wholly beside the
// page (text drawn where it is never shown) become one area per side, which
// stays off the page; areas whose extents chain into bands merge where they
// overlap in a band; each band becomes one area; finally one area covers all.
std::vector<fz_rect> merge_areas(std::vector<fz_rect> areas, const fz_rect& page) {
  auto less = [](const fz_rect& a, const fz_rect& b) {
    return std::tie(a.y0, a.x0, a.y1, a.x1) < std::tie(b.y0, b.x0, b.y1, b.x1);
  };
  auto same = [](const fz_rect& a, const fz_rect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
  };
  if (areas.size() <= 1) return areas;
  if (areas.size() <= kManyAreas) {
    // Few areas: keep them in their order, without exact repeats.
    std::vector<fz_rect> kept;
    for (const fz_rect& r : areas) {
      if (std::none_of(kept.begin(), kept.end(), [&](const fz_rect& k) { return same(k, r); })) {
        kept.push_back(r);
      }
    }
    return kept;
  }
  std::sort(areas.begin(), areas.end(), less);
  areas.erase(std::unique(areas.begin(), areas.end(), same), areas.end());
  if (areas.size() <= kManyAreas) return areas;

  std::vector<fz_rect> kept;
  std::optional<fz_rect> side[4];
  for (const fz_rect& r : areas) {
    const int s = r.x1 <= page.x0   ? 0
                  : r.x0 >= page.x1 ? 1
                  : r.y1 <= page.y0 ? 2
                  : r.y0 >= page.y1 ? 3
                                    : -1;
    if (s < 0) {
      kept.push_back(r);
    } else {
      side[s] = side[s] ? union_of(*side[s], r) : r;
    }
  }
  for (const auto& s : side) {
    if (s) kept.push_back(*s);
  }
  if (kept.size() <= kManyAreas) return kept;

  std::sort(kept.begin(), kept.end(), less);
  std::vector<std::vector<fz_rect>> bands;
  float band_bottom = 0;
  for (const fz_rect& r : kept) {
    if (bands.empty() || r.y0 > band_bottom) {
      bands.emplace_back();
      band_bottom = r.y1;
    }
    bands.back().push_back(r);
    band_bottom = std::max(band_bottom, r.y1);
  }
  std::vector<fz_rect> merged;
  for (auto& band : bands) merge_band(band, merged);
  if (merged.size() <= kManyAreas) return merged;

  merged.clear();
  for (const auto& band : bands) {
    fz_rect all = band.front();
    for (const fz_rect& r : band) all = union_of(all, r);
    merged.push_back(all);
  }
  if (merged.size() <= kManyAreas) return merged;
  fz_rect all = merged.front();
  for (const fz_rect& r : merged) all = union_of(all, r);
  return {all};
}

// Encodes the blanked JPEG pictures of one page on a thread of its own while
// the next page is redacted, and stores them in the document on the calling
// thread. One page's pictures at most wait: each is held uncompressed until
// it is stored. With one worker (XOV_QEL_THREADS=1) they are encoded at
// once, on the calling thread. The bytes written are the same either way.
class JpegHandOff {
 public:
  explicit JpegHandOff(pdf_document* doc) : doc_(doc), background_(pool::size() > 1) {}
  ~JpegHandOff() {
    if (worker_.joinable()) worker_.join();  // a failure elsewhere: nothing is stored
  }
  JpegHandOff(const JpegHandOff&) = delete;
  JpegHandOff& operator=(const JpegHandOff&) = delete;

  // Stores the previous page's pictures, then starts on these.
  void add(std::vector<jpeg::Reencode> pictures) {
    finish();
    if (pictures.empty()) return;
    pictures_ = std::move(pictures);
    encoded_.clear();
    encoded_.resize(pictures_.size());
    if (!background_) {
      encode_all();
      finish();
      return;
    }
    worker_ = std::thread([this] { encode_all(); });
  }

  // Stores what is being encoded; rethrows what the encoding threw.
  void finish() {
    if (worker_.joinable()) worker_.join();
    if (error_) {
      std::exception_ptr e = error_;
      error_ = nullptr;
      pictures_.clear();
      std::rethrow_exception(e);
    }
    for (std::size_t i = 0; i < pictures_.size(); ++i) {
      pictures_[i].samples.reset();
      if (encoded_[i]) jpeg::store(doc_, pictures_[i].num, *encoded_[i]);
    }
    pictures_.clear();
    encoded_.clear();
  }

 private:
  void encode_all() {
    try {
      for (std::size_t i = 0; i < pictures_.size(); ++i) encoded_[i] = jpeg::encode(pictures_[i]);
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  pdf_document* doc_;
  bool background_;
  std::vector<jpeg::Reencode> pictures_;
  std::vector<std::optional<output::Jpeg>> encoded_;
  std::exception_ptr error_;
  std::thread worker_;
};

// Marks `areas` for redaction on the page and applies them: the characters
// that touch an area (but for those of the lines above and below whose box
// only reaches into its edge) and the line art mostly under one leave the
// content,
// the pixels of images under it are handled by `image_method`
// (PDF_REDACT_IMAGE_PIXELS blanks them, and a JPEG picture stays a JPEG),
// each area is painted black and no redaction mark remains. Returns whether
// pictures were decoded for blanking.
bool apply_redaction_areas(pdf::Page& page, const std::vector<fz_rect>& areas, int image_method,
                           JpegHandOff& jpegs_out) {
  if (areas.empty()) return false;
  pdf_page* pp = page.pdf();
  if (!pp) throw std::runtime_error("the page is not a PDF page");
  pdf::pin_text_objects(page);
  {
    const phases::Phase phase("redact.line_art");
    pdf::remove_line_art_under(page, areas);
  }
  // What MuPDF tests the text against: the areas, kept off the words of the
  // lines above and below where no picture lies under what that leaves out.
  std::vector<fz_rect> tested;
  {
    const phases::Phase phase("redact.edges");
    tested = pdf::clear_of_other_lines(page, areas);
  }
  std::vector<fz_rect> left_out;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const fz_rect& a = areas[i];
    const fz_rect& t = tested[i];
    if (t.y0 > a.y0) left_out.push_back(fz_rect{a.x0, a.y0, a.x1, t.y0});
    if (t.y1 < a.y1) left_out.push_back(fz_rect{a.x0, t.y1, a.x1, a.y1});
  }
  pdf_redact_options options{};
  options.black_boxes = 1;
  options.image_method = image_method;
  std::vector<jpeg::Source> jpegs;
  if (image_method == PDF_REDACT_IMAGE_PIXELS) {
    // MuPDF 1.21 keeps a reference to every image its pixel blanking looks
    // at and does not cover, so a page whose areas reach no image is
    // redacted without it: nothing to blank, and nothing held until the
    // process ends.
    std::vector<pdf::ImageHandle> reached;
    if (pdf::images_reach(page, areas, &reached)) {
      jpegs = jpeg::sources_of(reached);
      // A picture's pixels are blanked under the areas MuPDF is given: all
      // of each area wherever a picture reaches what the cut leaves out.
      if (!left_out.empty() && pdf::images_reach(page, left_out)) {
        tested = areas;
        left_out.clear();
      }
    } else {
      options.image_method = PDF_REDACT_IMAGE_NONE;
    }
  }
  pdf::mark_redactions(pp, tested);
  pdf_document* doc = pp->doc;
  // The pictures the blanking makes are the image streams created from here.
  const int first_new = pdf::obj::xref_length(doc);
  {
    const phases::Phase phase("redact.apply.mupdf");
    pdf::apply_redactions(doc, pp, options);
  }
  // MuPDF paints the areas it was given; the strips left out are painted
  // too, so that every area is black to its edges.
  pdf::paint_black_boxes(pp, left_out);
  page.forget_text();
  page.check_deadline();
  if (!jpegs.empty()) {
    const phases::Phase phase("redact.apply.jpeg");
    jpegs_out.add(jpeg::pictures_to_reencode(doc, first_new, jpegs));
  }
  return options.image_method == PDF_REDACT_IMAGE_PIXELS;
}

// The texts of the approved findings, for the places of a document that hold
// text rather than a spot on a page (outline, fields, hidden layers, ...).
std::vector<std::string> approved_texts(const std::vector<ReviewedFinding>& applied) {
  std::vector<std::string> texts;
  for (const ReviewedFinding& f : applied) {
    if (f.text_form == ReviewedFinding::TextForm::kString) texts.push_back(f.text);
  }
  return texts;
}

// One page's redaction: annotations and links go, and what an annotation
// hid (a box drawn over a value, a redaction marked and not applied) is
// redacted with the areas; in the modes that keep the pages' content, the
// parts of pictures that never show are painted white (a cropped picture
// keeps its whole image); an area over a scan's OCR layer (text drawn
// invisibly, or beneath the picture) grows to the whole words the layer
// laid out there, and then over the printed ink that crosses its edges, so
// that the picture under them is blanked to the ends of each printed word;
// the places where an approved text is drawn but not shown (optional
// content switched off, text off the page) join the page's areas, text
// drawn at no size goes when it holds an approved text, and glyphs of no
// advance (which the areas would miss) go near the areas, nowhere else;
// form fields that an area overlaps go whole (other fields stay); then the
// areas are applied. `areas` keeps the widened and added places, so that
// the rasterised page is painted over them too. Returns whether pictures
// were decoded for blanking.
bool redact_page(pdf::Document& doc, pdf::Page& page, std::vector<fz_rect>& areas,
                 const std::vector<std::string>& texts, int image_method, JpegHandOff& jpegs) {
  {
    const phases::Phase phase("redact.extras");
    for (const fz_rect& hidden : scrub::hiding_annotation_areas(page)) areas.push_back(hidden);
    scrub::strip_annotations(page);
  }
  if (image_method == PDF_REDACT_IMAGE_PIXELS) {
    const phases::Phase phase("redact.cropped");
    pdf_document* pdoc = doc.pdf();
    const int first_new = pdf::obj::xref_length(pdoc);
    const std::vector<jpeg::Source> sources =
        jpeg::sources_of(scrub::blank_hidden_picture_parts(page));
    if (!sources.empty()) jpegs.add(jpeg::pictures_to_reencode(pdoc, first_new, sources));
  }
  if (!areas.empty()) {
    const phases::Phase phase("redact.invisible");
    const pdf::InvisibleText invisible = pdf::InvisibleText::of(page);
    std::vector<pdf::InkArea> on_layer;
    for (std::size_t i = 0; i < areas.size() && !invisible.empty(); ++i) {
      bool sideways = false;
      if (const std::optional<fz_rect> widened = invisible.on_layer(areas[i], &sideways)) {
        areas[i] = *widened;
        on_layer.push_back({i, sideways});
      }
    }
    if (!on_layer.empty()) pdf::fit_to_printed_ink(page, areas, on_layer);
  }
  {
    const phases::Phase phase("redact.hidden");
    bool zero_size = false;
    bool thin = false;
    for (const fz_rect& hidden : scrub::hidden_text_areas(
             page, texts, &zero_size, areas.empty() && texts.empty() ? nullptr : &thin)) {
      areas.push_back(hidden);
    }
    if (zero_size || (thin && !areas.empty())) scrub::remove_zero_size_text(page, areas);
  }
  areas = merge_areas(std::move(areas), page.bounds());
  {
    const phases::Phase phase("redact.fields");
    scrub::remove_overlapping_fields(doc, page, areas);
  }
  const phases::Phase phase("redact.apply");
  return apply_redaction_areas(page, areas, image_method, jpegs);
}

pdf_write_options write_options(SaveMode mode) {
  pdf_write_options o = pdf_default_write_options;
  o.do_incremental = 0;
  o.do_encrypt = PDF_ENCRYPT_NONE;
  // Unreferenced objects go and the rest are renumbered; duplicates were
  // merged before (pdf::merge_duplicate_objects), far faster than MuPDF's
  // pairwise merge of levels 3 and 4.
  o.do_garbage = 2;
  o.do_clean = 1;
  o.do_sanitize = 1;
  // "compacta" is compressed once, stream by stream, by the rewrite that
  // packs its object streams; MuPDF writes the streams as they are.
  o.do_compress = mode == SaveMode::kCompacta ? 0 : 1;
  o.do_compress_fonts = mode == SaveMode::kEstandar ? 1 : 0;
  o.do_compress_images = 0;
  return o;
}

// Saves the redacted document to `target` (a scratch file the caller owns)
// in the vector modes: MuPDF's compressed save for "estandar"; for
// "compacta" MuPDF's save with streams as they are, then the rewrite that
// compresses every stream once and packs object streams.
void save_redacted(const pdf::Document& doc, const std::string& target, SaveMode mode) {
  pdf_document* pdoc = doc.pdf();
  if (!pdoc) throw std::runtime_error("the document is not a PDF");
  const pdf_write_options options = write_options(mode);
  {
    const phases::Phase phase("save.merge");
    pdf::merge_duplicate_objects(doc);
  }
  if (mode != SaveMode::kCompacta) {
    const phases::Phase phase("save.mupdf");
    pdf::save_document(pdoc, target, options);
    return;
  }
  output::ScratchFile saved(paths::parent(target));
  {
    const phases::Phase phase("save.mupdf");
    pdf::save_document(pdoc, saved.path(), options);
  }
  const phases::Phase phase("save.qpdf");
  output::compact_pdf(saved.path(), target);
}

// Paints page-space `areas` solid black on an RGB page picture rendered at
// `zoom`, every pixel that an area touches included. (MuPDF's own rectangle
// clearing writes a fake alpha byte into pixmaps without alpha.)
void paint_black(fz_pixmap* pix, const std::vector<fz_rect>& areas, double zoom) {
  fz_context* c = pdf::ctx();
  const float z = static_cast<float>(zoom);
  const fz_irect bounds = fz_pixmap_bbox(c, pix);
  const int n = fz_pixmap_components(c, pix);  // alpha included
  const std::ptrdiff_t stride = fz_pixmap_stride(c, pix);
  unsigned char* samples = fz_pixmap_samples(c, pix);
  for (const fz_rect& area : areas) {
    const fz_irect box =
        fz_intersect_irect(fz_round_rect(fz_transform_rect(area, fz_scale(z, z))), bounds);
    if (fz_is_empty_irect(box)) continue;
    const auto span = static_cast<std::size_t>(box.x1 - box.x0) * static_cast<std::size_t>(n);
    for (int y = box.y0; y < box.y1; ++y) {
      unsigned char* row = samples + static_cast<std::ptrdiff_t>(y - bounds.y0) * stride +
                           static_cast<std::ptrdiff_t>(box.x0 - bounds.x0) * n;
      std::memset(row, 0, span);
    }
  }
}

// A page of "maxima" on its way to the file: recorded, then rendered and
// encoded.
struct RasterInput {
  fz_rect bounds{};
  pdf::DisplayListHandle list;
};
struct RasterPage {
  fz_rect bounds{};
  output::Jpeg jpeg;
};

}  // namespace

void _save_lossy_raster_pdf(const pdf::Document& doc, const std::string& target,
                            const std::vector<std::vector<fz_rect>>& black_areas) {
  output::ScratchFile raster(paths::parent(target));
  {
    output::RasterPdfWriter writer(raster.path());
    const int pages = doc.page_count();
    const int workers = pool::size();
    std::vector<pdf::PixmapHandle> canvases(static_cast<std::size_t>(workers));
    // The redacted document lives only in memory and one thread at a time
    // may use it: each page is recorded into a display list here, and the
    // pool renders, paints and encodes the lists. Pages reach the file in
    // order.
    pool::run_ordered(
        pages, workers,
        [&](int i) {
          RasterInput in;
          pdf::Page page = doc.load_page(i);
          in.bounds = page.bounds();
          in.list = pdf::record_page(page);
          return in;
        },
        [&](int w, int i, RasterInput&& in) {
          RasterPage out;
          out.bounds = in.bounds;
          fz_pixmap* pix = pdf::render_list_rgb(canvases[static_cast<std::size_t>(w)],
                                                in.list.get(), kRasterZoom, i + 1);
          in.list.reset();
          if (static_cast<std::size_t>(i) < black_areas.size()) {
            paint_black(pix, black_areas[static_cast<std::size_t>(i)], kRasterZoom);
          }
          out.jpeg = output::encode_jpeg(pix, kRasterJpegQuality);
          return out;
        },
        [&](int, RasterPage&& page) {
          trim_cache();
          const fz_rect& b = page.bounds;
          writer.add_page(static_cast<double>(b.x1) - b.x0, static_cast<double>(b.y1) - b.y0,
                          page.jpeg);
        });
    writer.finish();
  }
  output::compact_pdf(raster.path(), target);
}

long long _page_count(const std::string& path) {
  pdf::Document doc = pdf::open_pdf(path);
  const int n = doc.page_count();
  doc.close();
  return n;
}

Json _finish_redaction_result(const std::string& input_path, output::ScratchFile& saved,
                              const std::string& output_pdf, const std::string& audit_json,
                              const std::vector<ReviewedFinding>& findings,
                              const std::vector<ReviewedFinding>& applied, bool ocr_applied,
                              bool write_audit_json, long long pages) {
  Json validation;
  {
    const phases::Phase phase("validate");
    validation = validate_redacted_pdf(saved.path(), applied);
  }
  std::optional<output::ScratchFile> audit;
  if (write_audit_json) {
    const phases::Phase phase("audit");
    const Timestamp now =
        std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    const Json report = build_audit_report(input_path, output_pdf, kAppVersion, now, findings,
                                           pages, ocr_applied, validation, audit_key());
    audit.emplace(paths::parent(audit_json));
    output::write_file(audit->path(), dump_report(report));
  }
  saved.commit(output_pdf);
  if (audit) {
    try {
      audit->commit(audit_json);
    } catch (...) {
      // The new PDF must not stand without the report that was asked for.
      ::unlink(output_pdf.c_str());
      throw;
    }
  }
  Json result = Json::object();
  result["ok"] = true;
  result["outputPdf"] = output_pdf;
  result["auditJson"] = audit ? audit_json : std::string();
  result["validation"] = std::move(validation);
  return result;
}

Json redact_pdf(const std::string& input_path, const std::string& output_dir, const Json& findings,
                bool ocr_applied, bool write_audit_json, const std::string& optimization) {
  const std::string dir = paths::normal(output_dir);
  std::filesystem::create_directories(dir);
  output::remove_orphan_scratch_files(dir);

  std::optional<phases::Phase> open_phase(std::in_place, "open");
  pdf::Document doc = pdf::open_pdf(input_path);
  open_phase.reset();
  const std::vector<ReviewedFinding> reviewed = read_reviewed_findings(findings);
  const std::vector<ReviewedFinding> applied = applied_findings(reviewed);
  if (applied.empty()) {
    doc.close();
    raise(errors::kNoRedactions);
  }
  const std::string stem = paths::stem(input_path);
  const std::string output_pdf = paths::join(dir, stem + "_censurado.pdf");
  const std::string audit_json = paths::join(dir, stem + "_censurado_auditoria.json");

  const SaveMode mode = save_mode(optimization);
  // "maxima" never saves this document: its pictures are painted black under
  // the areas after rendering, so blanking them here would only hold a
  // decoded copy of every redacted image in memory until the end.
  const int image_method =
      mode == SaveMode::kMaxima ? PDF_REDACT_IMAGE_NONE : PDF_REDACT_IMAGE_PIXELS;
  const int pages = doc.page_count();
  std::vector<std::vector<fz_rect>> areas = areas_by_page(applied, pages);
  const std::vector<std::string> texts = approved_texts(applied);
  {
    JpegHandOff jpegs(doc.pdf());
    for (int i = 0; i < pages; ++i) {
      std::optional<phases::Phase> load_phase(std::in_place, "redact.load_page");
      // Every page loses its links: loading them would only resolve their
      // destinations first.
      pdf::Page page = doc.load_page_without_links(i);
      load_phase.reset();
      if (redact_page(doc, page, areas[static_cast<std::size_t>(i)], texts, image_method, jpegs)) {
        trim_cache();
      }
    }
    const phases::Phase phase("redact.apply.jpeg");
    jpegs.finish();
  }
  {
    const phases::Phase phase("scrub");
    // What the pages do not show: the document information and its XMP,
    // then the other XMP streams, attachments, scripts, the outline, page
    // labels, fields and replacement texts holding an approved text. Before
    // either save, so that the pictures of "maxima" are drawn without such
    // fields too.
    pdf::clear_metadata(doc);
    scrub::scrub_document(doc, texts);
  }

  // Everything is written to scratch files beside the outputs, checked, and
  // renamed into place only when the validation and the report are done, so
  // that a failure anywhere leaves nothing new at the output names.
  output::ScratchFile saved(dir, ".pdf");
  if (mode == SaveMode::kMaxima) {
    const phases::Phase phase("save.raster");
    _save_lossy_raster_pdf(doc, saved.path(), areas);
  } else {
    save_redacted(doc, saved.path(), mode);
    const phases::Phase phase("close");
    doc.close();
  }
  pdf::verify_saved_pdf(saved.path(), pages);
  Json result = _finish_redaction_result(input_path, saved, output_pdf, audit_json, reviewed,
                                         applied, ocr_applied, write_audit_json, pages);
  doc.close();
  return result;
}

}  // namespace xov
