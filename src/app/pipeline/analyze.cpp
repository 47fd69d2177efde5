// The analysis: every page's text layer and codes read on the worker pool,
// previews, the scanned-document test, and the OCR pass with its join.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/detectors/barcodes.h"
#include "app/detectors/names.h"
#include "app/detectors/ocr_reading.h"
#include "app/detectors/rules.h"
#include "app/ocr/service.h"
#include "app/paths.h"
#include "app/pipeline.h"
#include "app/unicode.h"
#include "app/worker_documents.h"
#include "app/worker_pool.h"

namespace xov {

namespace {

constexpr const char* kScannedWarning =
    "Este documento parece contener im\xC3\xA1genes escaneadas. Se recomienda ejecutar OCR local "
    "para mejorar la detecci\xC3\xB3n.";

Json progress_event(const char* phase, int n, int pages, long long percent,
                    const std::string& message) {
  return {
      {"phase", phase}, {"page", n}, {"pages", pages}, {"percent", percent}, {"message", message}};
}

// What the analysis pass learns from one page.
struct PageAnalysis {
  long long text_length = 0;
  bool unreadable = false;  // see unreadable_text
  bool scanned = false;     // see PageDrawing::looks_scanned
  Json findings = Json::array();
  // How many of them, at the end, come from barcodes.
  std::size_t code_findings = 0;
  std::optional<Json> preview;
  std::string text;  // kept for the names' later mentions
  names::PageWords words;
};

// What the OCR pass learns from one page.
struct PageOcr {
  long long text_length = 0;
  Json findings = Json::array();
  std::vector<OcrRegion> regions;  // kept for the names' later mentions
};

// A text layer that MuPDF cannot map to characters: at least 40 characters
// besides white space, more than half of them U+FFFD. A document printed
// through PostScript often keeps its fonts without any way back to the
// letters; such a page holds text, so the length test takes it for a
// readable one, yet nothing on it can be searched and OCR is what reads it.
bool unreadable_text(const std::u32string& text) {
  long long shown = 0;
  long long unknown = 0;
  for (char32_t c : text) {
    if (text::is_space(c)) continue;
    ++shown;
    if (c == 0xFFFD) ++unknown;
  }
  return shown >= 40 && 2 * unknown > shown;
}

// The findings of an OCR pass, looked up by page, type and key.
class OcrFindingIndex {
 public:
  explicit OcrFindingIndex(const Json& findings) {
    for (const Json& f : findings) areas_[key_of(f)].push_back(area_of(f));
  }

  // Whether one of them stands for the text-layer finding `f`: the same
  // page, type and key, a rectangle that spans the other's width (within
  // the slack) and shares its line.
  bool stands_for(const Json& f) const {
    const auto it = areas_.find(key_of(f));
    if (it == areas_.end()) return false;
    const Area b = area_of(f);
    const double b_mid = (b.y0 + b.y1) / 2;
    return std::any_of(it->second.begin(), it->second.end(), [&](const Area& a) {
      const double a_mid = (a.y0 + a.y1) / 2;
      const bool spans = a.x0 <= b.x0 + kSlack && a.x1 >= b.x1 - kSlack;
      const bool same_line = (b_mid >= a.y0 && b_mid <= a.y1) || (a_mid >= b.y0 && a_mid <= b.y1);
      return spans && same_line;
    });
  }

 private:
  // A point and a half on either side: OCR boxes hug the ink, MuPDF's
  // boxes take in the glyphs' side bearings.
  static constexpr double kSlack = 1.5;

  struct Area {
    double x0, y0, x1, y1;
  };
  static Area area_of(const Json& f) {
    const Json& r = f["rect"];
    const double x = r["x"], y = r["y"], w = r["width"], h = r["height"];
    return {x, y, x + w, y + h};
  }
  static std::string key_of(const Json& f) {
    return std::to_string(f["page"].get<long long>()) + '\n' + f["type"].get<std::string>() + '\n' +
           f["similarKey"].get<std::string>();
  }

  std::unordered_map<std::string, std::vector<Area>> areas_;
};

// Later mentions of the names found in a document (names::Known): a pass
// over the pages' texts once every page has been read, since a name found
// on page 9 is mentioned on page 2 too. A new mention is boxed on the words
// its page kept, or on the page loaded again. Each page's new findings go right
// after its own text-layer findings ("nombre" runs last), before those of
// its codes, so the order of the findings stays that of a page-by-page run.
void add_later_mentions(WorkerDocuments& readers, int pages, int workers,
                        const std::vector<std::string>& texts,
                        const std::vector<names::PageWords>& words,
                        const std::vector<std::size_t>& page_start,
                        const std::vector<std::size_t>& text_end, Json& findings,
                        std::vector<bool>& from_code) {
  names::Known known;
  for (const Json& f : findings) {
    if (f["type"] == types::kNombre) known.add(f["text"].get<std::string>());
  }
  if (known.empty()) return;
  std::vector<Json> more(static_cast<std::size_t>(pages));
  bool any = false;
  pool::run_ordered(
      pages, workers,
      [&](int, int i) {
        Json r = Json::array();
        const std::u32string text = text::to_u32(texts[static_cast<std::size_t>(i)]);
        const names::PageWords& kept = words[static_cast<std::size_t>(i)];
        const std::vector<names::Name> mentions = known.mentions(text, kept.taken);
        if (mentions.empty()) return r;
        if (kept.placeable) {
          if (auto placed = names::place_words(i + 1, kept, mentions)) {
            for (const Finding& f : *placed) r.push_back(f.to_dict());
            return r;
          }
        }
        pdf::Page page = readers.here().load_page_without_links(i);
        for (const Finding& f : names::place(page, text, mentions)) r.push_back(f.to_dict());
        return r;
      },
      [&](int i, Json&& r) {
        any = any || !r.empty();
        more[static_cast<std::size_t>(i)] = std::move(r);
      });
  if (!any) return;
  Json merged = Json::array();
  std::vector<bool> merged_code;
  for (std::size_t i = 0; i < more.size(); ++i) {
    const std::size_t end = i + 1 < page_start.size() ? page_start[i + 1] : findings.size();
    for (std::size_t k = page_start[i]; k < end; ++k) {
      if (k == text_end[i]) {
        for (Json& f : more[i]) {
          merged.push_back(std::move(f));
          merged_code.push_back(false);
        }
      }
      merged.push_back(std::move(findings[k]));
      merged_code.push_back(from_code[k]);
    }
    if (text_end[i] == end) {
      for (Json& f : more[i]) {
        merged.push_back(std::move(f));
        merged_code.push_back(false);
      }
    }
  }
  findings = std::move(merged);
  from_code = std::move(merged_code);
}

// The same over the lines that OCR read: the names of the text layer and
// of the OCR pass are known, and each page's mentions in its lines follow
// its OCR findings.
void add_later_ocr_mentions(const Json& text_findings,
                            const std::vector<std::vector<OcrRegion>>& page_regions,
                            const std::vector<std::size_t>& page_end, Json& findings) {
  names::Known known;
  for (const Json* list : {&text_findings, static_cast<const Json*>(&findings)}) {
    for (const Json& f : *list) {
      if (f["type"] == types::kNombre) known.add(f["text"].get<std::string>());
    }
  }
  if (known.empty()) return;
  Json merged = Json::array();
  std::size_t k = 0;
  for (std::size_t i = 0; i < page_regions.size(); ++i) {
    for (; k < page_end[i]; ++k) merged.push_back(std::move(findings[k]));
    const int page_number = static_cast<int>(i) + 1;
    for (const Finding& f : names::region_mentions(known, page_number, page_regions[i])) {
      merged.push_back(f.to_dict());
    }
  }
  findings = std::move(merged);
}

}  // namespace

Json analyze_pdf(const std::string& path, std::int64_t max_preview_pages, bool use_ocr,
                 const TypeSet* enabled_types, bool natural_person_rut_only,
                 const ProgressCallback& progress) {
  pdf::Document doc = pdf::open_pdf(path);
  const int pages = doc.page_count();
  const double divisor = pages > 0 ? pages : 1;
  // Pages are read by the pool, each worker from a document of its own;
  // results are taken in page order, so findings, previews and progress
  // come as a one-page-at-a-time run gives them.
  const int workers = pool::size();
  WorkerDocuments readers(doc, path);

  // Findings are kept in their JSON form from the page that found them on,
  // so a page's records are not held twice.
  Json findings = Json::array();
  // Which of them come from barcodes in the pages' pictures.
  std::vector<bool> from_code;
  Json previews = Json::array();
  long long text_length = 0;
  bool unreadable = false;
  bool scanned = false;
  const bool names_on = enabled_types && enabled_types->count(types::kNombre);
  // Where each page's findings start, and where its text-layer ones end.
  std::vector<std::size_t> page_start;
  std::vector<std::size_t> text_end;
  std::vector<std::string> texts;
  std::vector<names::PageWords> words;

  pool::run_ordered(
      pages, workers,
      [&](int, int i) {
        PageAnalysis r;
        // Links play no part in the analysis, and loading them costs.
        pdf::Page page = readers.here().load_page_without_links(i);
        const std::string& text = page.text();
        {
          const std::u32string u = text::to_u32(text);
          r.text_length = static_cast<long long>(text::trim(std::u32string_view(u)).size());
          r.unreadable = unreadable_text(u);
        }
        for (const Finding& f : detect_findings(page, text, enabled_types, natural_person_rut_only,
                                                names_on ? &r.words : nullptr)) {
          r.findings.push_back(f.to_dict());
        }
        const pdf::PageDrawing drawing = pdf::page_drawing(page);
        r.scanned = drawing.looks_scanned();
        // Words under an OCR text layer are boxed over the print: such a
        // page is loaded again for its later mentions.
        if (!drawing.pictures.empty()) r.words.placeable = false;
        for (const Finding& f :
             detect_code_findings(page.number(), drawing, enabled_types, natural_person_rut_only)) {
          r.findings.push_back(f.to_dict());
          ++r.code_findings;
        }
        if (i < max_preview_pages) r.preview = pdf::page_preview(page);
        if (names_on) r.text = text;
        return r;
      },
      [&](int i, PageAnalysis&& r) {
        const int n = i + 1;
        text_length += r.text_length;
        unreadable = unreadable || r.unreadable;
        scanned = scanned || r.scanned;
        page_start.push_back(findings.size());
        text_end.push_back(findings.size() + r.findings.size() - r.code_findings);
        from_code.resize(from_code.size() + r.findings.size() - r.code_findings, false);
        from_code.resize(from_code.size() + r.code_findings, true);
        if (names_on) {
          texts.push_back(std::move(r.text));
          words.push_back(std::move(r.words));
        }
        for (Json& f : r.findings) findings.push_back(std::move(f));
        if (r.preview) previews.push_back(std::move(*r.preview));
        if (progress) {
          const auto pct =
              std::min(82LL, static_cast<long long>(round_half_even(n / divisor * 82)));
          progress(progress_event(
              "analysis", n, pages, pct,
              "Analizando p\xC3\xA1gina " + std::to_string(n) + " de " + std::to_string(pages)));
        }
      });

  if (names_on) {
    add_later_mentions(readers, pages, workers, texts, words, page_start, text_end, findings,
                       from_code);
    texts.clear();
    words.clear();
  }

  // A page whose text cannot be read needs OCR as a scanned one does, and
  // so does a scanned page among text pages, or under a copier's OCR text.
  bool needs_ocr = text_length < std::max<long long>(80, 40LL * pages) || unreadable || scanned;
  Json warnings = Json::array();
  if (needs_ocr) warnings.push_back(kScannedWarning);
  bool ocr_applied = false;
  Json ocr_warnings = Json::array();

  if (use_ocr) {
    try {
      Json ocr_findings = Json::array();
      long long ocr_length = 0;
      // Addresses the text layer reads confirm their domains on every page
      // for the OCR reading's confusions.
      ocr_reading::Domains domains;
      for (const Json& f : findings) {
        if (f["type"] == types::kCorreo) domains.add(f["text"].get<std::string>());
      }
      std::vector<std::size_t> ocr_page_end;  // where each page's findings end
      std::vector<std::vector<OcrRegion>> page_regions;
      // Up to one Tesseract child per worker; the first page that fails, in
      // page order, ends the pass, and the children of later pages are
      // killed with it.
      pool::run_ordered(
          pages, workers,
          [&](int, int i) {
            PageOcr r;
            pdf::Page page = readers.here().load_page_without_links(i);
            const OcrPage read = extract_ocr_page(page);
            const std::vector<OcrRegion>& regions = read.regions;
            for (const OcrRegion& region : regions) {
              r.text_length += static_cast<long long>(text::length(region.text));
            }
            // On a copier's copy, each box goes onto the words of its text
            // layer, so that it covers the value's words and no others.
            for (const Finding& f : ocr_reading::on_layer_words(
                     page, detect_ocr_findings(i + 1, regions, enabled_types,
                                               natural_person_rut_only, &domains, &read.faint))) {
              r.findings.push_back(f.to_dict());
            }
            if (names_on) r.regions = regions;
            return r;
          },
          [&](int i, PageOcr&& r) {
            const int n = i + 1;
            ocr_length += r.text_length;
            for (Json& f : r.findings) ocr_findings.push_back(std::move(f));
            if (names_on) {
              ocr_page_end.push_back(ocr_findings.size());
              page_regions.push_back(std::move(r.regions));
            }
            if (progress) {
              const auto pct =
                  std::min(96LL, 4 + static_cast<long long>(round_half_even(n / divisor * 92)));
              progress(progress_event("ocr", n, pages, pct,
                                      "OCR local en p\xC3\xA1gina " + std::to_string(n) + " de " +
                                          std::to_string(pages)));
            }
          });
      if (names_on) add_later_ocr_mentions(findings, page_regions, ocr_page_end, ocr_findings);
      // OCR findings come first. A text-layer finding stays after them
      // unless one of them stands for it: OCR of a rendering misses values
      // that the text layer holds (the "@" of an address, digits in a
      // narrow table cell), and a value dropped here would be left readable
      // in the redacted output. OCR does not read codes, so those stay.
      if (!ocr_findings.empty()) {
        const OcrFindingIndex by_ocr(ocr_findings);
        for (std::size_t k = 0; k < findings.size(); ++k) {
          Json& f = findings[k];
          if (from_code[k] || !by_ocr.stands_for(f)) ocr_findings.push_back(std::move(f));
        }
        findings = std::move(ocr_findings);
      }
      text_length = std::max(text_length, ocr_length);
      ocr_applied = true;
      needs_ocr = false;
      warnings = Json::array();
    } catch (const OcrUnavailableError& e) {
      ocr_warnings.push_back(e.what());
    } catch (const std::exception& e) {
      ocr_warnings.push_back(std::string("No se pudo completar el OCR local: ") + e.what());
    } catch (...) {
      // Whatever a callback throws ends the pass the same way; a failure
      // that carries no text leaves the detail empty.
      ocr_warnings.push_back("No se pudo completar el OCR local: ");
    }
  }
  for (const Json& w : ocr_warnings) warnings.push_back(w);

  Json result = Json::object();
  result["ok"] = true;
  result["filePath"] = paths::normal(path);
  result["pages"] = pages;
  result["textLength"] = text_length;
  result["needsOcr"] = needs_ocr;
  result["ocrApplied"] = ocr_applied;
  result["warnings"] = std::move(warnings);
  result["findings"] = std::move(findings);
  result["pagePreviews"] = std::move(previews);
  doc.close();
  return result;
}

}  // namespace xov
