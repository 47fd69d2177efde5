#pragma once
// JPEG pictures through a redaction. To blank the pixels of a picture under
// a redaction area, MuPDF decodes the picture, blanks the pixels and stores
// the result as a new picture without lossy compression: a scanned page of a
// few hundred kilobytes comes back as several megabytes. The pictures that a
// page's redaction made that way from JPEG pictures are encoded back as JPEG
// here, with the source's sampling and a quality estimated from its
// quantisation table, so that a redacted scan stays about the size of its
// input. The pixels are blanked before encoding, so nothing of what they
// showed reaches the new JPEG.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/output_files.h"
#include "app/pdf_utils.h"

namespace xov::jpeg {

// What the encoder keeps of a source JPEG.
struct Source {
  int width = 0;
  int height = 0;
  int components = 0;
  // Quality estimated from the source's first component's table; sampling
  // factors as the source's.
  output::JpegSettings settings;
};

// The quality on libjpeg's 1-100 scale whose scaled standard luminance table
// is closest (least total difference) to `table`, given in natural order.
int estimate_quality(const std::array<int, 64>& table);

// Reads a JPEG's frame header and quantisation tables, up to the first scan.
// Empty when the data is not a JPEG with a frame header, or the first
// component's table is missing.
std::optional<Source> read_source(const unsigned char* data, std::size_t size);

// `data` without the comment and application segments (COM, APP0 to APP15)
// of its header whose contents `drop` accepts: what scanners, phones and
// document systems write there (EXIF, XMP, comments) is not part of the
// picture. Every other segment and the scans stay byte for byte, so the
// picture decodes to the same pixels. Empty when nothing is dropped or the
// header does not read as JPEG.
std::optional<std::string> without_segments(const unsigned char* data, std::size_t size,
                                            const std::function<bool(std::string_view)>& drop);

// The JPEG sources among pictures (those MuPDF holds as DCT data).
std::vector<Source> sources_of(const std::vector<pdf::ImageHandle>& images);

// A blanked picture to encode back as JPEG: its stream's number, its samples
// (rows of width x components bytes, held by `samples`) and the settings of
// its source.
struct Reencode {
  int num;
  pdf::BufferHandle samples;
  const unsigned char* data;
  int width, height, components;
  output::JpegSettings settings;
};

// The picture streams numbered `first_new` or above (those created since)
// that have 8-bit gray or RGB samples, no decode array, no filter other than
// Flate, and the size and component count of one of `sources`, with their
// samples read and the settings of that source (of the best quality when
// several match). The redaction encodes them back as JPEG; other pictures
// are left alone.
std::vector<Reencode> pictures_to_reencode(pdf_document* doc, int first_new,
                                           const std::vector<Source>& sources);
// One picture's JPEG, or nothing when the encoder refuses its settings (the
// picture is then left as MuPDF wrote it). It makes no MuPDF call, so any
// thread may run it while the document is used elsewhere.
std::optional<output::Jpeg> encode(const Reencode& picture);
// Makes the JPEG the data of stream `num` (DCTDecode).
void store(pdf_document* doc, int num, const output::Jpeg& jpeg);

}  // namespace xov::jpeg
