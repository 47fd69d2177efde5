// The qpdf rewrite of a saved PDF: object streams, unreferenced objects
// dropped, and one compression pass over the streams (bitmaps as CCITT G4,
// the rest with libdeflate on the workers).

#include "app/output_files.h"

// qpdf's headers ask their users to state which PointerHolder API they use;
// the engine uses none.
#define POINTERHOLDER_TRANSITION 4
#include <algorithm>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>

#include "app/deflate.h"
#include "app/mupdf.h"
#include "app/phases.h"
#include "app/worker_pool.h"

namespace xov::output {

namespace {

// How a stream is stored, and so how its bytes reach the compressor.
struct Source {
  enum Kind {
    kPlain,   // no filter: compressed as it is
    kFlate,   // Flate alone, no predictor or PNG rows: inflated by the worker
    kDecode,  // Flate with a TIFF predictor or odd parameters: decoded here by qpdf
    kOther,   // any other filter: left as it is
  } kind;
  std::size_t png_row_bytes = 0;
  std::size_t png_pixel_bytes = 1;
};

// An integer of /DecodeParms, `fallback` when absent, -1 when not an integer.
long parm(QPDFObjectHandle& parms, const char* key, long fallback) {
  QPDFObjectHandle v = parms.getKey(key);
  if (v.isNull()) return fallback;
  return v.isInteger() ? static_cast<long>(v.getIntValue()) : -1;
}

Source source_of(QPDFObjectHandle& dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  if (parms.isArray() && parms.getArrayNItems() == 1) parms = parms.getArrayItem(0);
  if (filter.isNull()) return {Source::kPlain};
  if (!filter.isName() || (filter.getName() != "/FlateDecode" && filter.getName() != "/Fl")) {
    return {Source::kOther};
  }
  if (parms.isNull()) return {Source::kFlate};
  if (!parms.isDictionary()) return {Source::kDecode};
  const long predictor = parm(parms, "/Predictor", 1);
  if (predictor == 1) return {Source::kFlate};
  const long colors = parm(parms, "/Colors", 1);
  const long bpc = parm(parms, "/BitsPerComponent", 8);
  const long columns = parm(parms, "/Columns", 0);
  if (predictor < 10 || predictor > 15 || colors < 1 || colors > 32 ||
      (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) || columns < 1 ||
      columns > (1L << 24)) {
    return {Source::kDecode};
  }
  const auto pixel_bits = static_cast<std::size_t>(colors * bpc);
  const std::size_t row_bytes = (pixel_bits * static_cast<std::size_t>(columns) + 7) / 8;
  // Rows wider than any picture's stay with qpdf.
  if (row_bytes > (std::size_t{1} << 24)) return {Source::kDecode};
  return {Source::kFlate, row_bytes, std::max<std::size_t>(1, (pixel_bits + 7) / 8)};
}

// Whether an unfiltered stream of `size` bytes holds a 1-bit grey picture or
// a stencil mask, row by row, MuPDF's rule for the pictures its compressed
// save writes as CCITT G4 (far smaller than Flate on scanned text); sets
// `width` and `height` when it does.
bool is_bitmap(QPDFObjectHandle& dict, std::size_t size, int& width, int& height) {
  if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return false;
  QPDFObjectHandle w = dict.getKey("/Width");
  QPDFObjectHandle h = dict.getKey("/Height");
  if (!w.isInteger() || !h.isInteger()) return false;
  const long long ww = w.getIntValue();
  const long long hh = h.getIntValue();
  if (ww < 1 || hh < 1 || ww > (1 << 20) || hh > (1 << 20)) return false;
  if (static_cast<std::size_t>((ww + 7) / 8 * hh) != size) return false;
  width = static_cast<int>(ww);
  height = static_cast<int>(hh);
  QPDFObjectHandle mask = dict.getKey("/ImageMask");
  if (mask.isBool() && mask.getBoolValue()) return true;
  QPDFObjectHandle bpc = dict.getKey("/BitsPerComponent");
  return bpc.isInteger() && bpc.getIntValue() == 1 &&
         dict.getKey("/ColorSpace").isNameAndEquals("/DeviceGray");
}

// `rows` (a bitmap of `width` x `height`) as CCITT G4.
std::string g4_of(const std::string& rows, int width, int height) {
  fz_buffer* raw = pdf::call<fz_buffer*>([&](fz_context* c) {
    return fz_compress_ccitt_fax_g4(c, reinterpret_cast<const unsigned char*>(rows.data()), width,
                                    height);
  });
  const pdf::BufferHandle buf(raw);
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(pdf::ctx(), raw, &data);
  return std::string(reinterpret_cast<const char*>(data), len);
}

std::string bytes_of(const std::shared_ptr<Buffer>& b) {
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Compresses, once, every stream of `pdf` that is stored without a filter or
// with Flate alone: an unfiltered bitmap as CCITT G4, the rest with Flate at
// `level` from its decoded bytes (a PNG predictor is undone, and dropped), in
// batches of about `batch_bytes` of input so that only one batch is held.
// The workers encode the bitmaps of a batch, then compress its other streams;
// Flate streams are inflated by the workers that compress them. A stream
// keeps its stored form when compressing does not make it smaller, and when
// its data cannot be decoded. XMP metadata stays readable, as MuPDF writes
// it.
void compress_streams(QPDF& pdf, int level, std::size_t batch_bytes) {
  struct Pending {
    QPDFObjectHandle stream;
    std::string data;
    std::size_t stored_size;
    Source source;
  };
  struct Bitmap {
    Pending pending;
    int width, height;
  };
  std::vector<Pending> batch;
  std::vector<Bitmap> bitmaps;
  std::size_t held = 0;
  const int workers = pool::size();
  auto flush = [&] {
    if (!bitmaps.empty()) {
      // A bitmap that G4 does not shrink (noise) is tried with Flate.
      const phases::Phase phase("save.qpdf.g4");
      pool::run_ordered(
          static_cast<int>(bitmaps.size()), workers,
          [&](int, int i) {
            // A context of its own: the encoder allocates as it goes, and
            // shared contexts take one lock for every allocation.
            const pdf::IsolatedContext own;
            const Bitmap& b = bitmaps[static_cast<std::size_t>(i)];
            return g4_of(b.pending.data, b.width, b.height);
          },
          [&](int i, std::string&& g4) {
            Bitmap& b = bitmaps[static_cast<std::size_t>(i)];
            if (g4.size() >= b.pending.data.size()) {
              batch.push_back(std::move(b.pending));
              return;
            }
            QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
            parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
            parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(b.width));
            b.pending.stream.replaceStreamData(g4, QPDFObjectHandle::newName("/CCITTFaxDecode"),
                                               parms);
          });
      bitmaps.clear();
    }
    std::vector<deflate::Job> jobs;
    jobs.reserve(batch.size());
    for (const Pending& p : batch) {
      jobs.push_back({p.data, p.stored_size, p.source.kind == Source::kFlate,
                      p.source.png_row_bytes, p.source.png_pixel_bytes});
    }
    std::vector<std::string> packed;
    {
      const phases::Phase phase("save.qpdf.deflate");
      packed = deflate::compress_all(jobs, level, workers);
    }
    const QPDFObjectHandle flate = QPDFObjectHandle::newName("/FlateDecode");
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (packed[i].empty()) continue;
      batch[i].stream.replaceStreamData(packed[i], flate, QPDFObjectHandle::newNull());
    }
    batch.clear();
    held = 0;
  };
  for (QPDFObjectHandle& obj : pdf.getAllObjects()) {
    if (!obj.isStream()) continue;
    QPDFObjectHandle dict = obj.getDict();
    if (dict.getKey("/Type").isNameAndEquals("/Metadata")) continue;
    const Source source = source_of(dict);
    if (source.kind == Source::kOther) continue;
    Pending p{obj, {}, 0, source};
    try {
      const std::shared_ptr<Buffer> raw = obj.getRawStreamData();
      p.stored_size = raw->getSize();
      p.data = source.kind == Source::kDecode ? bytes_of(obj.getStreamData(qpdf_dl_generalized))
                                              : bytes_of(raw);
    } catch (const std::exception&) {
      continue;  // damaged data: written as it was read
    }
    int width = 0;
    int height = 0;
    held += p.data.size();
    if (source.kind == Source::kPlain && is_bitmap(dict, p.data.size(), width, height)) {
      bitmaps.push_back({std::move(p), width, height});
    } else {
      batch.push_back(std::move(p));
    }
    if (held >= batch_bytes) flush();
  }
  flush();
}

}  // namespace

void compact_pdf(const std::string& source, const std::string& target) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(source.c_str());
  compress_streams(pdf, deflate::kLevel, std::size_t{32} << 20);
  QPDFWriter writer(pdf, target.c_str());
  writer.setObjectStreamMode(qpdf_o_generate);
  // Streams go out as compress_streams() left them; qpdf compresses only
  // the object and cross-reference streams it builds.
  writer.setCompressStreams(false);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setPreserveUnreferencedObjects(false);
  writer.setPreserveEncryption(false);
  writer.setDeterministicID(true);
  Pl_Flate::setCompressionLevel(9);
  writer.write();
}

}  // namespace xov::output
