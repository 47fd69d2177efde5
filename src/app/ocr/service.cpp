#include "app/ocr/service.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/ocr/internal.h"
#include "app/paths.h"
#include "app/process.h"
#include "app/termination.h"

namespace xov {

namespace {

// ---- The temporary page folder ----

constexpr std::string_view kFolderPrefix = "xov-qel-ocr-";
// A folder this young may belong to a run that has made it and not yet
// locked it.
constexpr auto kOrphanAge = std::chrono::minutes(1);

// Removes the page folders that a killed run left in `temp`: this user's
// folders of that name, older than a minute, that no live run holds locked
// (the lock goes with its process, however that process ends).
void remove_orphan_folders(const std::filesystem::path& temp) {
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& e : std::filesystem::directory_iterator(temp, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() != kFolderPrefix.size() + 6 || name.rfind(kFolderPrefix, 0) != 0) continue;
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    std::error_code age_ec;
    const auto written = std::filesystem::last_write_time(e.path(), age_ec);
    if (age_ec || now - written < kOrphanAge) continue;
    const process::Fd fd(::open(e.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      std::error_code rm_ec;
      std::filesystem::remove_all(e.path(), rm_ec);
    }
  }
}

// A private directory "xov-qel-ocr-XXXXXX" under the system's temporary
// folder, locked while it lives and removed if a signal ends the run.
// remove() deletes it and reports a failure; the destructor removes it
// quietly when an earlier failure is already on its way out.
class ScratchDir {
 public:
  ScratchDir() {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    static std::once_flag swept;
    std::call_once(swept, [&] { remove_orphan_folders(temp); });
    held_ = termination::hold_path([&] {
      std::string tmpl = (temp / (std::string(kFolderPrefix) + "XXXXXX")).string();
      if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), tmpl);
      }
      path_ = tmpl;
      return tmpl;
    });
    lock_ = process::Fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock_.get() >= 0) ::flock(lock_.get(), LOCK_EX);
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
    held_.release();
  }

 private:
  std::string path_;
  process::Fd lock_;  // held while the folder lives
  termination::Hold held_;
};

}  // namespace

OcrPage extract_ocr_page(pdf::Page& page, double zoom) {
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
      // The picture says how many pixels it has per inch: Tesseract sizes
      // its page segmentation and its noise filter by that figure, and
      // without it MuPDF writes 96, which makes every letter of a
      // two-pixels-a-point picture half as tall again as Tesseract expects
      // (a RUT in a table cell then reads at confidence 4 instead of 90).
      const int dpi = static_cast<int>(std::lround(zoom * 72));
      pdf::guard([&] {
        fz_set_pixmap_resolution(pdf::ctx(), pm, dpi, dpi);
        fz_save_pixmap_as_png(pdf::ctx(), pm, path);
      });
    }
    output = _run_tesseract(*binary, image);
    dir.remove();
  }
  OcrPage out;
  out.regions = _tsv_to_regions(output, page.number(), zoom);
  out.faint = _tsv_faint_words(output, page.number(), zoom);
  return out;
}

std::vector<OcrRegion> extract_ocr_regions(pdf::Page& page, double zoom) {
  return extract_ocr_page(page, zoom).regions;
}

}  // namespace xov
