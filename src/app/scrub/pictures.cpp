// Comment and application segments of JPEG pictures (EXIF, XMP, comments)
// that hold an approved text. The pixels are the redaction's business; these
// bytes are not drawn, but stay in the file as the producer wrote them.

#include "app/jpeg_pictures.h"
#include "app/scrub/internal.h"

namespace xov::scrub::detail {

using namespace pdf::obj;

namespace {

bool is_jpeg(pdf_obj* dict) {
  pdf_obj* filter = get(dict, PDF_NAME(Filter));
  if (is_array(filter)) {
    if (array_len(filter) != 1) return false;
    filter = item(filter, 0);
  }
  return name_is(filter, PDF_NAME(DCTDecode)) || name_is(filter, PDF_NAME(DCT));
}

}  // namespace

void scrub_jpeg_segments(pdf_document* d, int num, pdf_obj* obj, const TextMatcher& m) {
  if (m.empty() || !is_dict(obj) || !is_jpeg(obj) || !num_is_stream(d, num)) return;
  fz_buffer* raw = nullptr;
  try {
    raw =
        pdf::call<fz_buffer*>([&](fz_context* c) { return pdf_load_raw_stream_number(c, d, num); });
  } catch (const pdf::PdfError&) {
    return;  // unreadable: nothing of it can be written either
  }
  const pdf::BufferHandle stored(raw);
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(pdf::ctx(), raw, &data);
  const std::optional<std::string> kept = jpeg::without_segments(
      data, size, [&](std::string_view segment) { return m.holds_bytes(segment); });
  if (!kept) return;
  pdf::guard([&] {
    fz_context* c = pdf::ctx();
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(kept->data()), kept->size());
    pdf_obj* ref = nullptr;
    fz_var(ref);
    fz_try(c) {
      ref = pdf_new_indirect(c, d, num, 0);
      pdf_update_stream(c, d, ref, buf, 1);
    }
    fz_always(c) {
      pdf_drop_obj(c, ref);
      fz_drop_buffer(c, buf);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

}  // namespace xov::scrub::detail
