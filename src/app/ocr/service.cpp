#include "app/ocr/service.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/ocr/internal.h"
#include "app/paths.h"

namespace xov {

namespace {

// ---- The temporary page folder ----

// A private directory "xov-qel-ocr-XXXXXX" under the system's temporary
// folder. remove() deletes it and reports a failure; the destructor removes
// it quietly when an earlier failure is already on its way out.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "xov-qel-ocr-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), tmpl);
    }
    path_ = std::move(tmpl);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  void remove() {
    const std::string p = std::exchange(path_, std::string());
    std::filesystem::remove_all(p);
  }

 private:
  std::string path_;
};

}  // namespace

std::vector<OcrRegion> extract_ocr_regions(pdf::Page& page, double zoom) {
  const std::optional<std::string> binary = tesseract_path();
  if (!binary) throw OcrUnavailableError(ocr::kNotAvailable);
  std::string output;
  {
    ScratchDir dir;
    const std::string image =
        paths::join(dir.path(), "page-" + std::to_string(page.number()) + ".png");
    {
      pdf::PixmapHandle pix = pdf::render_rgb(page, zoom);
      fz_pixmap* pm = pix.get();
      const char* path = image.c_str();
      pdf::guard([&] { fz_save_pixmap_as_png(pdf::ctx(), pm, path); });
    }
    output = _run_tesseract(*binary, image);
    dir.remove();
  }
  return _tsv_to_regions(output, page.number(), zoom);
}

}  // namespace xov
