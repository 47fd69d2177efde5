/*
 * Searches a saved PDF for one value in two passes: first over the raw file, with whatever
 * inflates after each "stream" keyword, then over the opened document's objects, decoded streams,
 * trailer and page text. A Needle built once from the value answers each of these checks, either
 * by exact bytes or by a normalised reading form. Findings collect in one list of place
 * descriptions, and a hit does not end the search. An object or stream that cannot be read is
 * listed too, so an incomplete search never passes as an empty result.
 */
#include "support/leakcheck.h"

#include <zlib.h>

#include <functional>
#include <string_view>

#include "app/pdf_utils.h"
#include "app/unicode.h"
#include "support/support.h"

namespace xov::testing {

using pdf::ctx;
using pdf::guard;

namespace {

// "12.345.678-5" becomes "12345678-5": dots and white space go, the hyphen stays. Because line
// breaks go as well, a value wrapped over two lines still matches.
std::u32string reading_key(std::string_view utf8) {
  std::u32string out;
  for (char32_t c : text::to_u32(text::lower(utf8))) {
    if (c != U'.' && !text::is_space(c)) out.push_back(c);
  }
  return out;
}

// Latin-1 codes equal the first 256 code points, so each byte converts by itself and no input is
// invalid.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) out += text::to_utf8(static_cast<char32_t>(b));
  return out;
}

struct Needle {
  std::vector<std::string> encodings;  // exact byte forms
  std::u32string key;                  // reading key

  // For "é" the forms are C3 A9 (UTF-8), E9 (Latin-1), 00 E9 and E9 00 (the two UTF-16 orders).
  explicit Needle(const std::string& value) : key(reading_key(value)) {
    const std::u32string u = text::to_u32(value);
    encodings.push_back(value);
    std::string latin1, be, le;
    bool fits = true;
    for (char32_t c : u) {
      // A single character above 0xFF leaves a truncated byte in latin1, so the whole Latin-1 form
      // is then discarded below.
      if (c > 0xFF) fits = false;
      latin1 += static_cast<char>(c & 0xFF);
      if (c > 0xFFFF) continue;  // the test values stay in the BMP
      be += static_cast<char>((c >> 8) & 0xFF);
      be += static_cast<char>(c & 0xFF);
      le += static_cast<char>(c & 0xFF);
      le += static_cast<char>((c >> 8) & 0xFF);
    }
    // A pure ASCII value has the same bytes in Latin-1 and UTF-8, so it is not listed twice.
    if (fits && latin1 != value) encodings.push_back(latin1);
    encodings.push_back(be);
    encodings.push_back(le);
  }

  bool in_bytes(std::string_view bytes) const {
    for (const std::string& e : encodings) {
      // An empty form would be found at position 0 of any data, hence the test before the search.
      if (!e.empty() && bytes.find(e) != std::string_view::npos) return true;
    }
    return false;
  }
  bool in_text(std::string_view utf8) const {
    // The same holds for a key left empty by a value made only of dots and spaces: it matches
    // nothing.
    return !key.empty() && reading_key(utf8).find(key) != std::u32string::npos;
  }
  // Bytes of unknown encoding: exact forms, then read as UTF-8 and as Latin-1,
  // the latter also with NULs and other control bytes left out (UTF-16
  // without a byte-order mark, text inside binary data).
  bool in_any(std::string_view bytes) const {
    if (in_bytes(bytes)) return true;
    if (text::is_valid_utf8(bytes) && in_text(bytes)) return true;
    const std::string latin1 = latin1_to_utf8(bytes);
    if (in_text(latin1)) return true;
    std::string printable;
    for (unsigned char b : bytes) {
      // UTF-16BE "12" is 00 31 00 32; without the control bytes it reads "12". If nothing was left
      // out, the search above has already covered the same bytes.
      if (b >= 0x20 && b != 0x7F) printable += static_cast<char>(b);
    }
    return printable.size() != bytes.size() && in_text(latin1_to_utf8(printable));
  }
};

// Inflates a zlib stream starting at `from`; whatever decodes before an
// error is kept.
std::string inflate_at(std::string_view data, std::size_t from) {
  std::string out;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return out;
  // zlib's input pointer is not const by default, but inflate only reads through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + from));
  zs.avail_in = static_cast<uInt>(data.size() - from);
  char chunk[16384];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
    // The chunk is appended before this test, so the output of the final or failing call is kept.
    // Truncated input ends the loop too, as inflate reports an error once it can make no progress.
    // The 64 MiB limit stops a stream that expands enormously.
    if (rc != Z_OK || out.size() > (64u << 20)) break;
  }
  inflateEnd(&zs);
  return out;
}

std::string buffer_string(fz_buffer* b) {
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), b, &data);
  return std::string(reinterpret_cast<const char*>(data), len);
}

// The string operands of the content operators in `bytes`.
std::vector<std::string> content_strings(const std::string& bytes) {
  std::vector<std::string> out;
  fz_stream* stm = nullptr;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  // The stream reads directly from `bytes` without copying, so it must be dropped while that
  // string is alive.
  guard([&] { stm = fz_open_memory(ctx(), data, size); });
  pdf_lexbuf lb;
  pdf_lexbuf_init(ctx(), &lb, PDF_LEXBUF_SMALL);
  try {
    for (int guard_tokens = 0; guard_tokens < 10000000; ++guard_tokens) {
      pdf_token tok = PDF_TOK_EOF;
      guard([&] { tok = pdf_lex(ctx(), stm, &lb); });
      if (tok == PDF_TOK_EOF || tok == PDF_TOK_ERROR) break;
      // The lexer has already resolved escapes and hex: both (1\062) and <3132> arrive as "12",
      // which a search of the raw bytes would miss. The length is passed because a string may
      // contain NULs.
      if (tok == PDF_TOK_STRING) out.emplace_back(lb.scratch, lb.len);
    }
  } catch (const pdf::PdfError&) {
    // Binary data is no content stream; what was read so far counts.
  }
  pdf_lexbuf_fin(ctx(), &lb);
  fz_drop_stream(ctx(), stm);
  return out;
}

// `where` grows along the path, giving descriptions such as "object 12 /Kids[0] /T string".
void walk_object(pdf_obj* o, const std::string& where, const Needle& n,
                 std::vector<std::string>& places, int depth) {
  if (depth > 64) return;
  fz_context* c = ctx();
  // References are not followed: leak_places visits the numbered objects itself, so each is
  // reported under its own number and reference cycles cannot trap the walk.
  if (pdf_is_indirect(c, o)) return;
  if (pdf_is_string(c, o)) {
    const std::string raw(pdf_to_str_buf(c, o), pdf_to_str_len(c, o));
    const char* t = nullptr;
    guard([&] { t = pdf_to_text_string(c, o); });
    if (n.in_any(raw) || (t && n.in_text(t))) places.push_back(where + " string");
  } else if (pdf_is_name(c, o)) {
    if (n.in_text(pdf_to_name(c, o))) places.push_back(where + " name");
  } else if (pdf_is_dict(c, o)) {
    for (int i = 0; i < pdf_dict_len(c, o); ++i) {
      pdf_obj* k = pdf_dict_get_key(c, o, i);
      const std::string at = where + " /" + pdf_to_name(c, k);
      if (n.in_text(pdf_to_name(c, k))) places.push_back(at + " key");
      walk_object(pdf_dict_get_val(c, o, i), at, n, places, depth + 1);
    }
  } else if (pdf_is_array(c, o)) {
    for (int i = 0; i < pdf_array_len(c, o); ++i) {
      walk_object(pdf_array_get(c, o, i), where + "[" + std::to_string(i) + "]", n, places,
                  depth + 1);
    }
  }
}

// The page's text with every optional-content group shown, unclipped,
// annotations and widgets included.
std::string full_page_text(pdf_page* page) {
  static const fz_stext_options kOpts = {FZ_STEXT_PRESERVE_WHITESPACE, 0};
  fz_buffer* out = nullptr;
  guard([&] {
    fz_context* c = ctx();
    fz_stext_page* st = fz_new_stext_page(c, fz_infinite_rect);
    fz_device* dev = nullptr;
    // dev changes inside fz_try and is read after a possible longjmp, so fz_var must keep its
    // value from being lost.
    fz_var(dev);
    fz_try(c) {
      dev = fz_new_stext_device(c, st, &kOpts);
      pdf_run_page_contents_with_usage(c, page, dev, fz_identity, nullptr, nullptr);
      pdf_run_page_annots_with_usage(c, page, dev, fz_identity, nullptr, nullptr);
      pdf_run_page_widgets_with_usage(c, page, dev, fz_identity, nullptr, nullptr);
      // Closing flushes text the device still holds, so it has to come before the page is turned
      // into a buffer.
      fz_close_device(c, dev);
      out = fz_new_buffer_from_stext_page(c, st);
    }
    fz_always(c) {
      fz_drop_device(c, dev);
      fz_drop_stext_page(c, st);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
  pdf::BufferHandle h(out);
  return buffer_string(h.get());
}

}  // namespace

std::vector<std::string> leak_places(const std::string& path, const std::string& value) {
  const Needle needle(value);
  std::vector<std::string> places;

  const std::string bytes = read_file(path);
  if (needle.in_bytes(bytes)) places.push_back("file bytes");
  // This also stops at the end of "endstream", where normally nothing inflates. It relies on
  // neither /Length nor the cross-reference table.
  for (std::size_t at = bytes.find("stream"); at != std::string::npos;
       at = bytes.find("stream", at + 6)) {
    std::size_t from = at + 6;
    // The keyword is followed by CR LF or LF: with "stream" at 100 and CR LF after it, the data
    // starts at 108.
    if (from < bytes.size() && bytes[from] == '\r') ++from;
    if (from < bytes.size() && bytes[from] == '\n') ++from;
    if (from >= bytes.size()) break;
    const std::string inflated = inflate_at(bytes, from);
    if (!inflated.empty() && needle.in_any(inflated)) {
      places.push_back("inflated bytes at " + std::to_string(from));
    }
  }

  pdf::Document doc = pdf::open_pdf(path);
  pdf_document* d = doc.pdf();
  fz_context* c = ctx();
  int n = 0;
  guard([&] { n = pdf_xref_len(c, d); });
  // Object 0 is the head of the free list and holds nothing, so counting starts at 1.
  for (int num = 1; num < n; ++num) {
    pdf_obj* raw = nullptr;
    try {
      guard([&] { raw = pdf_load_object(c, d, num); });
    } catch (const pdf::PdfError&) {
      places.push_back("object " + std::to_string(num) + " unreadable");
      continue;
    }
    pdf::ObjHandle obj(raw);
    const std::string where = "object " + std::to_string(num);
    walk_object(obj.get(), where, needle, places, 0);
    if (pdf_obj_num_is_stream(c, d, num)) {
      fz_buffer* sb = nullptr;
      try {
        guard([&] { sb = pdf_load_stream_number(c, d, num); });
      } catch (const pdf::PdfError&) {
        places.push_back(where + " stream undecodable");
        continue;
      }
      pdf::BufferHandle stream(sb);
      const std::string data = buffer_string(stream.get());
      if (needle.in_any(data)) places.push_back(where + " stream");
      // Streams are not sorted by type, so images and fonts are lexed too. One hit is enough to
      // name the stream, hence the break.
      for (const std::string& s : content_strings(data)) {
        if (needle.in_any(s)) {
          places.push_back(where + " stream string operand");
          break;
        }
      }
    }
  }
  // The trailer has no object number, so the loop above does not reach its direct values.
  walk_object(pdf_trailer(c, d), "trailer", needle, places, 0);

  for (int i = 0; i < doc.page_count(); ++i) {
    pdf::Page page = doc.load_page(i);
    // Catches what no single operand shows, such as a value drawn in pieces: (12.345) Tj (.678-5)
    // Tj.
    if (needle.in_text(full_page_text(page.pdf()))) {
      places.push_back("page " + std::to_string(i + 1) + " text");
    }
  }
  return places;
}

// Also true when an object or stream could not be read, since leak_places lists those.
bool file_contains(const std::string& path, const std::string& value) {
  return !leak_places(path, value).empty();
}

}  // namespace xov::testing
