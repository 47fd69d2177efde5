#pragma once
// Writing the redaction's output files so that a failure never leaves a
// half-written file at an output path: everything is written to a scratch
// file in the destination directory and renamed over the destination only
// when complete. Also the pieces of the PDF output that MuPDF does not
// provide here: the object-stream rewrite with its one compression pass
// (qpdf, CCITT G4 and libdeflate), JPEG encoding of a rendered page
// (libjpeg-turbo) and a streaming writer for a PDF made of one JPEG per
// page. The parts live in output_files/, one job a file: scratch.cpp,
// compaction.cpp, jpeg.cpp and raster_pdf.cpp.

#include <mupdf/fitz.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/termination.h"

namespace xov::output {

// A uniquely named file created in `dir`, for writing a destination in the
// same directory. Its name is hidden and carries the writer's process id,
// ".xov-qel-<pid>-XXXXXX" followed by `suffix` (".pdf" lets the engine open
// it as a PDF before it is committed), so that a later run can tell the
// leftovers of a killed writer from the files of a live one
// (remove_orphan_scratch_files). The destructor removes it unless commit()
// moved it into place. Throws std::system_error when it cannot be created.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& dir, const std::string& suffix = "");
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }
  // Flushes the written data to disk, gives the file the permissions of a
  // newly created file (0666 less the umask) and renames it over `target`
  // (which must be in the same directory), replacing any file there
  // atomically; then flushes the directory. Every step's result is checked:
  // a failure throws std::system_error, and the scratch file is then still
  // removed by the destructor.
  void commit(const std::string& target);

 private:
  std::string path_;
  bool committed_ = false;
  termination::Hold held_;  // removed if a signal ends the run
};

// Removes the scratch files in `dir` whose writer process no longer exists
// (a run that was killed). Files of live processes, this one included, and
// every other file stay. Failures are ignored: this is housekeeping.
void remove_orphan_scratch_files(const std::string& dir);

// Writes `data` to `path` (truncating it), checking every write and the
// close. Throws std::system_error.
void write_file(const std::string& path, std::string_view data);

// Writes `data` to `path` through a scratch file in the same directory (its
// name ending in `suffix`), renamed over `path` once complete: readers see
// either the old file or the whole new one. `check`, when given, is called
// with the scratch file's path before the rename; whatever it throws leaves
// `path` as it was and no scratch file behind. Throws std::system_error.
void write_file_atomically(const std::string& path, std::string_view data,
                           const std::string& suffix = "",
                           const std::function<void(const std::string&)>& check = {});

// Rewrites the PDF at `source` into `target` with qpdf: objects packed into
// compressed object streams, unreferenced objects dropped, no encryption and
// a /ID derived from the content. Every stream stored without a filter or
// with Flate alone is compressed once, from its decoded bytes, with
// libdeflate at deflate::kLevel (on several threads), and keeps its stored
// form when that is not smaller; other filters (DCT pictures) are copied as
// they are. So the source should come with its streams uncompressed rather
// than deflated. Throws on failure (qpdf's exceptions or std::runtime_error).
void compact_pdf(const std::string& source, const std::string& target);

// An encoded JPEG in memory.
struct Jpeg {
  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> data;
  std::size_t size = 0;
  int width = 0;
  int height = 0;
};

// How encode_jpeg_samples() encodes a picture.
struct JpegSettings {
  int quality = 75;  // libjpeg's 1-100 scale
  // Horizontal and vertical sampling factors of each component; zeros keep
  // libjpeg's defaults (2x2 for the first of three components, else 1x1).
  int sampling[3][2] = {};
};

// Encodes 8-bit gray (1 component) or RGB (3) samples, rows from top to
// bottom `stride` bytes apart, as a baseline JPEG with optimised Huffman
// tables, reading the rows in place. Throws std::runtime_error on another
// number of components, an empty picture or an encoder failure.
Jpeg encode_jpeg_samples(const unsigned char* samples, int width, int height, int components,
                         std::ptrdiff_t stride, const JpegSettings& settings);

// Encodes an RGB pixmap without alpha as a baseline JPEG with optimised
// Huffman tables at `quality` (libjpeg's 1-100 scale), reading the pixmap's
// rows in place. Throws std::runtime_error on a pixmap of another layout or
// an encoder failure.
Jpeg encode_jpeg(fz_pixmap* pix, int quality);

// Writes a PDF made of pages that each show one JPEG picture, page by page
// to a file, so that only the current picture is held in memory. Pages and
// pictures that repeat byte for byte are stored once. The document
// information holds the nine standard entries, all empty; there is no XMP
// stream, no text and no font. Streams are written uncompressed apart from
// the pictures' own DCT data; compact_pdf() compresses them.
class RasterPdfWriter {
 public:
  // Opens `path` for writing (truncating it). Throws std::system_error.
  explicit RasterPdfWriter(const std::string& path);
  ~RasterPdfWriter();
  RasterPdfWriter(const RasterPdfWriter&) = delete;
  RasterPdfWriter& operator=(const RasterPdfWriter&) = delete;

  // Appends a page of `width` by `height` points showing `jpeg` over the
  // whole page, proportions kept and centred; the JPEG bytes are embedded
  // unchanged.
  void add_page(double width, double height, const Jpeg& jpeg);
  // Writes the page tree, catalogue, information dictionary, cross-reference
  // table and trailer, and closes the file. Throws std::system_error.
  void finish();

 private:
  int begin_object();
  void write(std::string_view s);
  void write(const unsigned char* data, std::size_t size);

  std::FILE* file_ = nullptr;
  std::string path_;
  long long offset_ = 0;
  std::vector<long long> offsets_;  // by object number; [0] unused
  std::vector<int> pages_;
  std::map<std::string, int> images_;    // SHA-256 of the JPEG -> object
  std::map<std::string, int> contents_;  // content stream -> object
};

}  // namespace xov::output
