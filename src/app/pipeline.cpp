/*
 * Walks a PDF's pages in order, gathering findings, previews and the text length, and returns them
 * as one JSON result. When OCR is requested, a second walk over the same open document gathers its
 * own findings, which take over only if that walk completes and finds something. Failures in the
 * first walk reach the caller, while standard exceptions in the OCR walk become warnings.
 */
#include "app/pipeline.h"

#include <cmath>
#include <stdexcept>

#include "app/ocr/service.h"
#include "app/paths.h"
#include "app/unicode.h"

namespace xov {

namespace {

constexpr const char* kScannedWarning =
    "Este documento parece contener im\xC3\xA1genes escaneadas. Se recomienda ejecutar OCR local "
    "para mejorar la detecci\xC3\xB3n.";

// In the default rounding mode ties go to the even neighbour: page 1 of 4 gives 20.5 and so 20,
// page 3 gives 61.5 and so 62.
long long round_half_even(double v) { return static_cast<long long>(std::nearbyint(v)); }

Json progress_event(const char* phase, int n, int pages, long long percent,
                    const std::string& message) {
  Json e = Json::object();
  e["phase"] = phase;
  e["page"] = n;
  e["pages"] = pages;
  e["percent"] = percent;
  e["message"] = message;
  return e;
}

}  // namespace

Json analyze_pdf(const std::string& path, std::int64_t max_preview_pages, bool use_ocr,
                 const TypeSet* enabled_types, bool natural_person_rut_only,
                 const ProgressCallback& progress) {
  pdf::Document doc = pdf::open_pdf(path);
  const int pages = doc.page_count();
  // Held as a double so that n / divisor keeps its fraction; with integers, every page but the
  // last would give 0.
  const double divisor = pages > 0 ? pages : 1;

  std::vector<Finding> findings;
  Json previews = Json::array();
  long long text_length = 0;

  for (int i = 0; i < pages; ++i) {
    const int n = i + 1;
    pdf::Page page = doc.load_page(i);
    const std::string text = page.text();
    {
      const std::u32string u = text::to_u32(text);
      // Each page is trimmed on its own and counted in code points, so a page of white space adds
      // nothing and an accented letter does not count by its bytes.
      text_length += static_cast<long long>(text::trim(std::u32string_view(u)).size());
    }
    std::vector<Finding> found = detect_findings(page, text, enabled_types, natural_person_rut_only);
    findings.insert(findings.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
    // A limit of zero or less gives no previews.
    if (i < max_preview_pages) previews.push_back(pdf::page_preview(page));
    if (progress) {
      const long long pct = std::min<long long>(82, round_half_even(n / divisor * 82));
      progress(progress_event("analysis", n, pages, pct,
                              "Analizando p\xC3\xA1gina " + std::to_string(n) + " de " +
                                  std::to_string(pages)));
    }
  }

  // Five pages need 200 characters in total, one page still needs 80, and a document without pages
  // is flagged too.
  bool needs_ocr = text_length < std::max<long long>(80, 40LL * pages);
  Json warnings = Json::array();
  if (needs_ocr) warnings.push_back(kScannedWarning);
  bool ocr_applied = false;
  Json ocr_warnings = Json::array();

  if (use_ocr) {
    try {
      // Gathered apart from the first walk's results, so a failure halfway leaves those untouched.
      std::vector<Finding> ocr_findings;
      long long ocr_length = 0;
      for (int i = 0; i < pages; ++i) {
        const int n = i + 1;
        pdf::Page page = doc.load_page(i);
        const Json regions = extract_ocr_regions(page);
        for (const Json& region : regions) {
          ocr_length += static_cast<long long>(text::length(region.value("text", std::string())));
        }
        std::vector<Finding> found =
            detect_region_findings(n, regions, enabled_types, natural_person_rut_only);
        ocr_findings.insert(ocr_findings.end(), std::make_move_iterator(found.begin()),
                            std::make_move_iterator(found.end()));
        if (progress) {
          // Page 1 of 4 gives 4 + 23 = 27, and the last page gives 96.
          const long long pct = std::min<long long>(96, 4 + round_half_even(n / divisor * 92));
          progress(progress_event("ocr", n, pages, pct,
                                  "OCR local en p\xC3\xA1gina " + std::to_string(n) + " de " +
                                      std::to_string(pages)));
        }
      }
      // An empty OCR result keeps the text-layer findings; otherwise the whole list is replaced,
      // not merged.
      if (!ocr_findings.empty()) findings = std::move(ocr_findings);
      text_length = std::max(text_length, ocr_length);
      ocr_applied = true;
      needs_ocr = false;
      // Reached only after every page was read, so a failed pass keeps the scanned-document
      // warning and its own message follows it.
      warnings = Json::array();
    } catch (const OcrUnavailableError& e) {
      ocr_warnings.push_back(e.what());
    } catch (const std::exception& e) {
      ocr_warnings.push_back(std::string("No se pudo completar el OCR local: ") + e.what());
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
  Json list = Json::array();
  for (const Finding& f : findings) list.push_back(f.to_dict());
  result["findings"] = std::move(list);
  result["pagePreviews"] = std::move(previews);
  doc.close();
  return result;
}

Json redact_pdf(const std::string&, const std::string&, const Json&, bool, bool,
                const std::string&) {
  throw std::logic_error("not built yet");
}

}  // namespace xov
