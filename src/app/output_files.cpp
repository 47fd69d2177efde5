#include "app/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// jpeglib.h needs <cstdio> first.
#include <jerror.h>
#include <jpeglib.h>

#include <cstdio>

// qpdf's headers ask their users to state which PointerHolder API they use;
// the engine uses none.
#define POINTERHOLDER_TRANSITION 4
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csetjmp>
#include <cstring>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>
#include <system_error>

#include "app/deflate.h"
#include "app/paths.h"
#include "app/pdf_utils.h"
#include "app/phases.h"
#include "app/worker_pool.h"

namespace xov::output {

namespace {

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

mode_t new_file_mode() {
  // The engine runs one thread, so reading the umask by setting it back is
  // safe here.
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

// ---- Scratch files ---------------------------------------------------------

namespace {

constexpr std::string_view kScratchPrefix = ".xov-qel-";

// The process id in a scratch file's name, or 0 when the name is not one of
// this writer's (older names carried no process id and are left alone).
long scratch_owner(std::string_view name) {
  if (name.substr(0, kScratchPrefix.size()) != kScratchPrefix) return 0;
  name.remove_prefix(kScratchPrefix.size());
  long pid = 0;
  const auto res = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (res.ec != std::errc() || res.ptr == name.data() || *res.ptr != '-') return 0;
  // The random part of mkstemps follows: six characters.
  if (static_cast<std::size_t>(name.data() + name.size() - res.ptr) < 7) return 0;
  return pid;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& dir, const std::string& suffix) {
  held_ = termination::hold_path([&] {
    std::string tmpl = paths::join(
        dir, std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX" + suffix);
    const int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
    if (fd < 0) fail_errno("No se pudo crear un archivo temporal en '" + paths::normal(dir) + "'");
    ::close(fd);
    path_ = tmpl;
    return tmpl;
  });
}

ScratchFile::~ScratchFile() {
  if (!committed_) ::unlink(path_.c_str());
}

void ScratchFile::commit(const std::string& target) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_errno("No se pudo abrir '" + path_ + "'");
  const bool synced = ::fsync(fd) == 0 && ::fchmod(fd, new_file_mode()) == 0;
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    errno = synced ? errno : err;
    fail_errno("No se pudo completar la escritura de '" + target + "'");
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    fail_errno("No se pudo escribir '" + target + "'");
  }
  committed_ = true;
  held_.release();
  // The rename itself reaches the disk with the directory. Some file systems
  // cannot sync a directory (EINVAL); the file is in place all the same.
  const int dfd = ::open(paths::parent(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void remove_orphan_scratch_files(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const long self = static_cast<long>(::getpid());
  while (const dirent* e = ::readdir(d)) {
    const long pid = scratch_owner(e->d_name);
    if (pid <= 0 || pid == self) continue;
    // ESRCH: no such process. EPERM means it lives under another user.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

void write_file(const std::string& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail_errno("No se pudo escribir '" + path + "'");
  const bool written =
      std::fwrite(data.data(), 1, data.size(), f) == data.size() && std::fflush(f) == 0;
  const int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    if (!written) errno = err;
    fail_errno("No se pudo escribir '" + path + "'");
  }
}

void write_file_atomically(const std::string& path, std::string_view data,
                           const std::string& suffix,
                           const std::function<void(const std::string&)>& check) {
  ScratchFile scratch(paths::parent(path), suffix);
  write_file(scratch.path(), data);
  if (check) check(scratch.path());
  scratch.commit(path);
}

// ---- qpdf rewrite ----------------------------------------------------------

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

// ---- JPEG ------------------------------------------------------------------

namespace {

struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

// A destination that grows one malloc'd block; `data` is always the live
// block, so the caller can free it on every path.
struct JpegSink {
  jpeg_destination_mgr pub;
  unsigned char* data;
  std::size_t capacity;
};

void sink_init(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
  sink->pub.next_output_byte = sink->data;
  sink->pub.free_in_buffer = sink->capacity;
}

boolean sink_grow(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
  const std::size_t bigger = sink->capacity * 2;
  auto* p = static_cast<unsigned char*>(std::realloc(sink->data, bigger));
  if (!p) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  sink->data = p;
  // Called when the whole block is full.
  sink->pub.next_output_byte = p + sink->capacity;
  sink->pub.free_in_buffer = bigger - sink->capacity;
  sink->capacity = bigger;
  return TRUE;
}

void sink_term(j_compress_ptr) {}

// Plain C-style body: libjpeg reports errors by longjmp, so nothing here has
// a destructor. Returns the encoded size, or 0 with `message` set.
std::size_t encode_rows(const unsigned char* samples, int width, int height, int components,
                        std::ptrdiff_t stride, const JpegSettings* settings, JpegSink* sink,
                        char* message) {
  jpeg_compress_struct cinfo;
  JpegFailure failure;
  cinfo.err = jpeg_std_error(&failure.mgr);
  failure.mgr.error_exit = on_jpeg_error;
  if (setjmp(failure.jump)) {
    std::memcpy(message, failure.message, sizeof failure.message);
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  sink->pub.init_destination = sink_init;
  sink->pub.empty_output_buffer = sink_grow;
  sink->pub.term_destination = sink_term;
  cinfo.dest = &sink->pub;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, settings->quality, TRUE);
  for (int k = 0; k < components && k < 3; ++k) {
    if (settings->sampling[k][0] > 0 && settings->sampling[k][1] > 0) {
      cinfo.comp_info[k].h_samp_factor = settings->sampling[k][0];
      cinfo.comp_info[k].v_samp_factor = settings->sampling[k][1];
    }
  }
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[32];
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION first = cinfo.next_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(32, cinfo.image_height - first);
    for (JDIMENSION k = 0; k < count; ++k) {
      // libjpeg's row type is not const, but compression only reads rows.
      rows[k] = const_cast<JSAMPROW>(samples + static_cast<std::ptrdiff_t>(first + k) * stride);
    }
    jpeg_write_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_compress(&cinfo);
  const std::size_t size = sink->capacity - sink->pub.free_in_buffer;
  jpeg_destroy_compress(&cinfo);
  return size;
}

}  // namespace

Jpeg encode_jpeg_samples(const unsigned char* samples, int width, int height, int components,
                         std::ptrdiff_t stride, const JpegSettings& settings) {
  if (components != 1 && components != 3) {
    throw std::runtime_error("JPEG encoding needs gray or RGB samples");
  }
  if (width <= 0 || height <= 0) throw std::runtime_error("cannot encode an empty picture as JPEG");
  JpegSink sink{};
  // A page picture compresses to well under a tenth of its raw size.
  sink.capacity = std::max<std::size_t>(16384, static_cast<std::size_t>(width) *
                                                   static_cast<std::size_t>(height) *
                                                   static_cast<std::size_t>(components) / 16);
  sink.data = static_cast<unsigned char*>(std::malloc(sink.capacity));
  if (!sink.data) throw std::bad_alloc();
  char message[JMSG_LENGTH_MAX] = {0};
  const std::size_t size =
      encode_rows(samples, width, height, components, stride, &settings, &sink, message);
  Jpeg out;
  out.data.reset(sink.data);  // the block may have moved while growing
  if (size == 0) throw std::runtime_error(std::string("JPEG encoding failed: ") + message);
  out.size = size;
  out.width = width;
  out.height = height;
  return out;
}

Jpeg encode_jpeg(fz_pixmap* pix, int quality) {
  fz_context* c = pdf::ctx();
  if (fz_pixmap_components(c, pix) != 3 || fz_pixmap_alpha(c, pix) != 0) {
    throw std::runtime_error("JPEG encoding needs an RGB pixmap without alpha");
  }
  JpegSettings settings;
  settings.quality = quality;
  return encode_jpeg_samples(fz_pixmap_samples(c, pix), fz_pixmap_width(c, pix),
                             fz_pixmap_height(c, pix), 3, fz_pixmap_stride(c, pix), settings);
}

// ---- Raster PDF writer -----------------------------------------------------

namespace {

// A PDF number: the shortest fixed-point text that reads back as `v`.
std::string number(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string sha256(const unsigned char* data, std::size_t size) {
  fz_sha256 state;
  unsigned char digest[32];
  fz_sha256_init(&state);
  fz_sha256_update(&state, data, size);
  fz_sha256_final(&state, digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

constexpr int kCatalog = 1;
constexpr int kPages = 2;
constexpr int kInfo = 3;

}  // namespace

RasterPdfWriter::RasterPdfWriter(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) fail_errno("No se pudo escribir '" + path + "'");
  offsets_.assign(4, -1);  // 1-3 are written last
  write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

RasterPdfWriter::~RasterPdfWriter() {
  if (file_) std::fclose(file_);
}

void RasterPdfWriter::write(std::string_view s) {
  write(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

void RasterPdfWriter::write(const unsigned char* data, std::size_t size) {
  if (std::fwrite(data, 1, size, file_) != size) fail_errno("No se pudo escribir '" + path_ + "'");
  offset_ += static_cast<long long>(size);
}

int RasterPdfWriter::begin_object() {
  offsets_.push_back(offset_);
  const int num = static_cast<int>(offsets_.size()) - 1;
  write(std::to_string(num) + " 0 obj\n");
  return num;
}

void RasterPdfWriter::add_page(double width, double height, const Jpeg& jpeg) {
  const std::string key = sha256(jpeg.data.get(), jpeg.size);
  int image = 0;
  if (const auto it = images_.find(key); it != images_.end()) {
    image = it->second;
  } else {
    image = begin_object();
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
  const std::string ops = "q " + number(w) + " 0 0 " + number(h) + " " + number((width - w) / 2) +
                          " " + number((height - h) / 2) + " cm /Im0 Do Q\n";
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

void RasterPdfWriter::finish() {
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
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", offsets_[i]);
    table += entry;
  }
  write(table);
  write("trailer\n<</Size " + std::to_string(offsets_.size()) + "/Root " +
        std::to_string(kCatalog) + " 0 R/Info " + std::to_string(kInfo) + " 0 R>>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n");
  std::FILE* f = std::exchange(file_, nullptr);
  if (std::fclose(f) != 0) fail_errno("No se pudo escribir '" + path_ + "'");
}

}  // namespace xov::output
