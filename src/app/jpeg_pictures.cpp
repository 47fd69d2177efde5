/*
 * Finds the pictures a redaction left as plain samples, matches them to the JPEGs they came from,
 * and writes them back as JPEG. sources_of must read the page's JPEGs before their data goes, and
 * pictures_to_reencode then looks through the object numbers created since. encode turns each
 * result into JPEG bytes and store puts them into the document. Apart from this path,
 * without_segments copies a JPEG without chosen header segments; it walks the marker segments much
 * as read_source does.
 */
#include "app/jpeg_pictures.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace xov::jpeg {

namespace {

// libjpeg's standard luminance table (natural order), which its quality
// setting scales.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Position in natural order of the k-th coefficient of a table as a file
// stores it (zigzag).
constexpr std::array<int, 64> kNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Markers C0 to CF start a frame, except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
// coding conditioning), which share the range. Reading one of those as a frame header would give a
// false size.
bool is_frame_marker(int m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

struct PdfImage {
  int width = 0;
  int height = 0;
  int components = 0;
};

// The layout of object `num` when it is a picture that could be stored as
// JPEG: 8-bit gray or RGB samples, no decode array, no image mask, no filter
// other than Flate (whose parameters MuPDF applies when decoding).
std::optional<PdfImage> plain_picture(pdf_document* doc, int num) {
  // Only `ok` tells whether the picture qualifies: w, h and n may already be filled in for one
  // that is then refused, for example a CMYK picture with n = 4.
  int ok = 0, w = 0, h = 0, n = 0;
  pdf::guard([&] {
    fz_context* c = pdf::ctx();
    if (!pdf_obj_num_is_stream(c, doc, num)) return;
    pdf_obj* obj = pdf_load_object(c, doc, num);
    fz_colorspace* cs = nullptr;
    // `cs` is assigned inside fz_try, which is built on setjmp; without fz_var its value could be
    // lost when an error jumps to fz_always, and the colour space would leak. `obj` is set before
    // the try and needs no such care.
    fz_var(cs);
    fz_try(c) {
      pdf_obj* filter = pdf_dict_get(c, obj, PDF_NAME(Filter));
      // A filter array with one entry means the same as the bare name, so it is unwrapped. An
      // array of two or more stays an array, fails the name comparison below and rules the picture
      // out.
      if (pdf_is_array(c, filter) && pdf_array_len(c, filter) == 1) {
        filter = pdf_array_get(c, filter, 0);
      }
      pdf_obj* csobj = pdf_dict_get(c, obj, PDF_NAME(ColorSpace));
      if (pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Subtype)), PDF_NAME(Image)) &&
          pdf_dict_get_int(c, obj, PDF_NAME(BitsPerComponent)) == 8 &&
          !pdf_dict_get_bool(c, obj, PDF_NAME(ImageMask)) &&
          !pdf_dict_get(c, obj, PDF_NAME(Decode)) &&
          (!filter || pdf_name_eq(c, filter, PDF_NAME(FlateDecode))) && csobj) {
        cs = pdf_load_colorspace(c, csobj);
        const enum fz_colorspace_type t = fz_colorspace_type(c, cs);
        n = fz_colorspace_n(c, cs);
        w = pdf_dict_get_int(c, obj, PDF_NAME(Width));
        h = pdf_dict_get_int(c, obj, PDF_NAME(Height));
        // Both type and count are checked: an Indexed picture also has one component, but its
        // samples are palette positions, which lossy encoding would turn into other colours.
        ok = ((t == FZ_COLORSPACE_GRAY && n == 1) || (t == FZ_COLORSPACE_RGB && n == 3)) && w > 0 &&
             h > 0;
      }
    }
    fz_always(c) {
      fz_drop_colorspace(c, cs);
      pdf_drop_obj(c, obj);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
  if (!ok) return std::nullopt;
  return PdfImage{w, h, n};
}

}  // namespace

// Tries all 100 qualities and keeps the one with the least total difference. The scale is a
// percentage: quality 75 gives 200 - 150 = 50, so the first entry 16 becomes (16 * 50 + 50) / 100
// = 8; quality 25 gives 5000 / 25 = 200 and the entry 32. Entries are held to 1 to 255, as in
// 8-bit tables, so quality 100 (scale 0) is a table of ones.
int estimate_quality(const std::array<int, 64>& table) {
  int best = 1;
  long best_diff = -1;
  for (int q = 1; q <= 100; ++q) {
    const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
    long diff = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      const long v = std::clamp<long>((kLuminance[i] * scale + 50) / 100, 1, 255);
      diff += std::labs(v - table[i]);
    }
    // On a tie the higher quality wins: never encode worse than the source.
    if (best_diff < 0 || diff <= best_diff) {
      best = q;
      best_diff = diff;
    }
  }
  return best;
}

std::optional<std::string> without_segments(const unsigned char* data, std::size_t size,
                                            const std::function<bool(std::string_view)>& drop) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(data), 2);
  bool dropped = false;
  std::size_t i = 2;
  while (i + 4 <= size) {
    if (data[i] != 0xFF) return std::nullopt;
    const int marker = data[i + 1];
    // Fill bytes, TEM (01) and the restart markers (D0 to D7) carry no length. After a fill byte
    // only one byte is passed, because the second FF may itself start the marker.
    if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      const std::size_t step = marker == 0xFF ? 1 : 2;
      out.append(reinterpret_cast<const char*>(data + i), step);
      i += step;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the scans: kept whole
    // The length is big-endian and counts its own two bytes but not the marker. For FF FE 00 05
    // followed by three bytes it is 5: `drop` sees 5 - 2 = 3 bytes and the walk moves on by 2 + 5
    // = 7. A length below 2 would make that subtraction wrap around.
    const std::size_t length = (static_cast<std::size_t>(data[i + 2]) << 8) | data[i + 3];
    if (length < 2 || i + 2 + length > size) return std::nullopt;
    const bool metadata = marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
    if (metadata &&
        drop(std::string_view(reinterpret_cast<const char*>(data + i + 4), length - 2))) {
      dropped = true;
    } else {
      out.append(reinterpret_cast<const char*>(data + i), 2 + length);
    }
    i += 2 + length;
  }
  if (!dropped) return std::nullopt;
  // Copies the rest from the first scan on, or the last few bytes when the loop ran out of data.
  // No step goes past `size`, so the subtraction cannot wrap.
  out.append(reinterpret_cast<const char*>(data + i), size - i);
  return out;
}

// Walks the header segments, collecting tables and the frame, and picks the table only after the
// loop, so a table may stand before or after the frame header that refers to it.
std::optional<Source> read_source(const unsigned char* data, std::size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  std::array<std::optional<std::array<int, 64>>, 4> tables;
  Source src;
  int first_table = -1;
  std::size_t i = 2;
  while (i + 4 <= size) {
    if (data[i] != 0xFF) return std::nullopt;
    const int marker = data[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    const std::size_t length = (static_cast<std::size_t>(data[i + 2]) << 8) | data[i + 3];
    if (length < 2 || i + 2 + length > size) return std::nullopt;
    const unsigned char* seg = data + i + 4;
    const std::size_t seg_size = length - 2;
    if (marker == 0xDA || marker == 0xD9) break;  // first scan: the header is over
    if (marker == 0xDB) {
      // One DQT segment may hold several tables, each a byte with precision and id followed by 64
      // entries of one or two bytes: 65 or 129 bytes in all. A later table with the same id
      // replaces the earlier one.
      std::size_t k = 0;
      while (k < seg_size) {
        const int precision = seg[k] >> 4;
        const int id = seg[k] & 15;
        const std::size_t entry = precision ? 2 : 1;
        if (id > 3 || k + 1 + 64 * entry > seg_size) return std::nullopt;
        std::array<int, 64> t{};
        for (std::size_t z = 0; z < 64; ++z) {
          const unsigned char* v = seg + k + 1 + z * entry;
          // Entries come in zigzag order and are put in natural order, as estimate_quality
          // expects: the third one (z = 2) goes to position 8, the start of the second row.
          t[static_cast<std::size_t>(kNatural[z])] = precision ? (v[0] << 8) | v[1] : v[0];
        }
        tables[static_cast<std::size_t>(id)] = t;
        k += 1 + 64 * entry;
      }
    } else if (is_frame_marker(marker)) {
      // The fixed part is one byte of precision, two each of height and width, and the component
      // count; three bytes per component follow. A colour frame therefore needs 6 + 3 * 3 = 15
      // bytes.
      if (seg_size < 6) return std::nullopt;
      src.height = (seg[1] << 8) | seg[2];
      src.width = (seg[3] << 8) | seg[4];
      src.components = seg[5];
      if (seg_size < 6 + 3 * static_cast<std::size_t>(src.components)) return std::nullopt;
      for (int c = 0; c < src.components; ++c) {
        const unsigned char* comp = seg + 6 + 3 * c;
        // The mask keeps the index within the four tables whatever the byte holds.
        if (c == 0) first_table = comp[2] & 3;
        // The high half is the horizontal factor and the low half the vertical one: 0x22 gives 2
        // and 2. Only the first three components are stored, but the factors of every one must be
        // 1 to 4.
        const int h = comp[1] >> 4;
        const int v = comp[1] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return std::nullopt;
        if (c < 3) {
          src.settings.sampling[c][0] = h;
          src.settings.sampling[c][1] = v;
        }
      }
    }
    i += 2 + length;
  }
  if (src.components == 0 || first_table < 0 || !tables[static_cast<std::size_t>(first_table)]) {
    return std::nullopt;
  }
  src.settings.quality = estimate_quality(*tables[static_cast<std::size_t>(first_table)]);
  return src;
}

std::vector<Source> sources_of(const std::vector<pdf::ImageHandle>& images) {
  std::vector<Source> sources;
  for (const pdf::ImageHandle& image : images) {
    fz_image* im = image.get();
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    pdf::guard([&] {
      fz_context* c = pdf::ctx();
      fz_compressed_buffer* cb = fz_compressed_image_buffer(c, im);
      if (cb && cb->params.type == FZ_IMAGE_JPEG && cb->buffer) {
        size = fz_buffer_storage(c, cb->buffer, const_cast<unsigned char**>(&data));
      }
    });
    if (!data) continue;
    // The data the image holds, which stays alive with the image.
    if (std::optional<Source> s = read_source(data, size)) {
      // Later matching goes by size, so a JPEG whose own header disagrees with the size MuPDF
      // reports for the image is not used as a source.
      if (s->width == im->w && s->height == im->h) sources.push_back(*s);
    }
  }
  return sources;
}

std::vector<Reencode> pictures_to_reencode(pdf_document* doc, int first_new,
                                           const std::vector<Source>& sources) {
  std::vector<Reencode> out;
  if (sources.empty()) return out;
  const int len = pdf::call<int>([&](fz_context* c) { return pdf_xref_len(c, doc); });
  // Numbering starts at 1 at the lowest, since object 0 is the head of the free list and never a
  // picture.
  for (int num = std::max(first_new, 1); num < len; ++num) {
    const std::optional<PdfImage> picture = plain_picture(doc, num);
    if (!picture) continue;
    // Pictures are matched by size and component count alone. With two fitting sources of quality
    // 75 and 90, the settings of the 90 one are taken whole, sampling included; on equal quality
    // the first stays.
    const Source* match = nullptr;
    for (const Source& s : sources) {
      if (s.width == picture->width && s.height == picture->height &&
          s.components == picture->components &&
          (!match || s.settings.quality > match->settings.quality)) {
        match = &s;
      }
    }
    if (!match) continue;

    pdf::BufferHandle samples(
        pdf::call<fz_buffer*>([&](fz_context* c) { return pdf_load_stream_number(c, doc, num); }));
    unsigned char* data = nullptr;
    const std::size_t size = pdf::call<std::size_t>(
        [&](fz_context* c) { return fz_buffer_storage(c, samples.get(), &data); });
    const auto stride = static_cast<std::ptrdiff_t>(picture->width) * picture->components;
    // The encoder reads height rows of `stride` bytes, so a shorter buffer would be read past its
    // end. A 1000 x 800 RGB picture needs 3000 * 800 = 2,400,000 bytes.
    if (size < static_cast<std::size_t>(stride) * static_cast<std::size_t>(picture->height)) {
      continue;  // short data: left as MuPDF wrote it
    }
    // `data` points into the buffer that `samples` holds, so it is valid only as long as this
    // entry keeps its handle.
    out.push_back({num, std::move(samples), data, picture->width, picture->height,
                   picture->components, match->settings});
  }
  return out;
}

// Only std::runtime_error counts as a refusal; any other exception reaches the caller.
std::optional<output::Jpeg> encode(const Reencode& r) {
  try {
    return output::encode_jpeg_samples(r.data, r.width, r.height, r.components,
                                       static_cast<std::ptrdiff_t>(r.width) * r.components,
                                       r.settings);
  } catch (const std::runtime_error&) {
    return std::nullopt;  // the encoder refused the settings: left as MuPDF wrote it
  }
}

void store(pdf_document* doc, int num, const output::Jpeg& jpeg) {
  const unsigned char* bytes = jpeg.data.get();
  const std::size_t n = jpeg.size;
  pdf::guard([&] {
    fz_context* c = pdf::ctx();
    fz_buffer* buf = fz_new_buffer_from_copied_data(c, bytes, n);
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(c) {
      obj = pdf_load_object(c, doc, num);
      // The last argument says the data is already encoded, so MuPDF leaves the filter entries
      // alone and they have to be set here. Width, Height and ColorSpace still hold, as encoding
      // does not change them.
      pdf_update_stream(c, doc, obj, buf, 1);
      pdf_dict_put(c, obj, PDF_NAME(Filter), PDF_NAME(DCTDecode));
      // These parameters belonged to the Flate filter (a predictor, for instance) and would
      // otherwise be taken as DCTDecode's.
      pdf_dict_del(c, obj, PDF_NAME(DecodeParms));
    }
    fz_always(c) {
      pdf_drop_obj(c, obj);
      fz_drop_buffer(c, buf);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

}  // namespace xov::jpeg
