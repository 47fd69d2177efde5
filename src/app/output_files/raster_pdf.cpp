// The streaming writer of a PDF made of one JPEG picture per page.

#include <charconv>
#include <cstdio>
#include <utility>

#include "app/output_files.h"
#include "app/output_files/internal.h"

namespace xov::output {

namespace {

// A PDF number: the shortest fixed-point text that reads back as `v`.
std::string number(double v) {
  char buf[64];
  // to_chars ignores the locale, so the decimal mark is a point whatever the system settings. It
  // writes no terminating NUL, so the text ends at `res.ptr`.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string sha256(const unsigned char* data, std::size_t size) {
  fz_sha256 state;
  unsigned char digest[32];
  fz_sha256_init(&state);
  fz_sha256_update(&state, data, size);
  fz_sha256_final(&state, digest);
  // The digest is raw bytes and may contain NULs, hence the explicit length.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Fixed numbers let each page name its /Parent before the page tree itself is written.
constexpr int kCatalog = 1;
constexpr int kPages = 2;
constexpr int kInfo = 3;

}  // namespace

RasterPdfWriter::RasterPdfWriter(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) fail_errno("No se pudo escribir '" + path + "'");
  // The index is the object number, and slot 0 stands for the table's free entry. With four slots
  // taken, the first begin_object() returns 4.
  offsets_.assign(4, -1);  // 1-3 are written last
  write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

RasterPdfWriter::~RasterPdfWriter() {
  // Still open only when finish() did not get as far as closing it; the file then stays on disk as
  // it is.
  if (file_) std::fclose(file_);
}

void RasterPdfWriter::write(std::string_view s) {
  write(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

void RasterPdfWriter::write(const unsigned char* data, std::size_t size) {
  if (std::fwrite(data, 1, size, file_) != size) fail_errno("No se pudo escribir '" + path_ + "'");
  // Kept equal to the file position, since the cross-reference table is built from it: all output
  // has to go through here.
  offset_ += static_cast<long long>(size);
}

int RasterPdfWriter::begin_object() {
  // Recorded before the header goes out, so the offset points at the object's number. The 15-byte
  // file header puts object 4 at 15.
  offsets_.push_back(offset_);
  const int num = static_cast<int>(offsets_.size()) - 1;
  write(std::to_string(num) + " 0 obj\n");
  return num;
}

// Pages with the same picture and size share objects: a first page writes 4 (picture), 5
// (contents) and 6 (page), an identical second one only 7. Each object is complete before the next
// begins.
void RasterPdfWriter::add_page(double width, double height, const Jpeg& jpeg) {
  const std::string key = sha256(jpeg.data.get(), jpeg.size);
  int image = 0;
  if (const auto it = images_.find(key); it != images_.end()) {
    image = it->second;
  } else {
    image = begin_object();
    // The colour space is fixed, so the JPEG must hold RGB samples. /Length leaves out the newline
    // before "endstream".
    write("<</Type/XObject/Subtype/Image/Width " + std::to_string(jpeg.width) + "/Height " +
          std::to_string(jpeg.height) +
          "/ColorSpace/DeviceRGB/BitsPerComponent 8/Filter/DCTDecode/Length " +
          std::to_string(jpeg.size) + ">>\nstream\n");
    write(jpeg.data.get(), jpeg.size);
    write("\nendstream\nendobj\n");
    images_.emplace(key, image);
  }

  // The picture over the whole page, proportions kept, centred.
  const double scale = std::min(width / jpeg.width, height / jpeg.height);
  const double w = jpeg.width * scale;
  const double h = jpeg.height * scale;
  // An image fills the unit square, so `cm` sizes and places it. A 1200 x 1200 picture on a 600 x
  // 800 page has scale 0.5 and gives "600 0 0 600 0 100 cm".
  const std::string ops = "q " + number(w) + " 0 0 " + number(h) + " " + number((width - w) / 2) +
                          " " + number((height - h) / 2) + " cm /Im0 Do Q\n";
  // The operators say /Im0 for any picture, so the object number keeps pages with different
  // pictures apart.
  const std::string content_key = ops + "/" + std::to_string(image);
  int contents = 0;
  if (const auto it = contents_.find(content_key); it != contents_.end()) {
    contents = it->second;
  } else {
    contents = begin_object();
    write("<</Length " + std::to_string(ops.size()) + ">>\nstream\n" + ops +
          "\nendstream\nendobj\n");
    contents_.emplace(content_key, contents);
  }

  const int page = begin_object();
  write("<</Type/Page/Parent " + std::to_string(kPages) + " 0 R/MediaBox[0 0 " + number(width) +
        " " + number(height) + "]/Resources<</XObject<</Im0 " + std::to_string(image) +
        " 0 R>>>>/Contents " + std::to_string(contents) + " 0 R>>\nendobj\n");
  pages_.push_back(page);
}

// Call once, after the last page: it closes the file, and nothing can be written afterwards.
void RasterPdfWriter::finish() {
  // Set by hand, because begin_object() would hand out a new number.
  offsets_[kPages] = offset_;
  std::string kids;
  for (const int p : pages_) kids += std::to_string(p) + " 0 R ";
  write(std::to_string(kPages) + " 0 obj\n<</Type/Pages/Count " + std::to_string(pages_.size()) +
        "/Kids[" + kids + "]>>\nendobj\n");
  offsets_[kCatalog] = offset_;
  write(std::to_string(kCatalog) + " 0 obj\n<</Type/Catalog/Pages " + std::to_string(kPages) +
        " 0 R>>\nendobj\n");
  offsets_[kInfo] = offset_;
  write(std::to_string(kInfo) +
        " 0 obj\n<</Title()/Author()/Subject()/Keywords()/Creator()/Producer()"
        "/CreationDate()/ModDate()/Trapped()>>\nendobj\n");

  const long long xref = offset_;
  std::string table = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
  char entry[32];
  for (std::size_t i = 1; i < offsets_.size(); ++i) {
    // Readers find entries by position, so each takes exactly 20 bytes: offset 15 becomes
    // "0000000015 00000 n" plus a space and a newline.
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", offsets_[i]);
    table += entry;
  }
  write(table);
  write("trailer\n<</Size " + std::to_string(offsets_.size()) + "/Root " +
        std::to_string(kCatalog) + " 0 R/Info " + std::to_string(kInfo) + " 0 R>>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n");
  // Cleared first, so that the destructor does not close the file again if this throws. Closing
  // flushes buffered bytes, so a full disk may show only here.
  std::FILE* f = std::exchange(file_, nullptr);
  if (std::fclose(f) != 0) fail_errno("No se pudo escribir '" + path_ + "'");
}

}  // namespace xov::output
