// Merging objects whose content is the same, before a save.
//
// MuPDF's save merges duplicates itself (garbage level 3 and 4) by comparing
// every object with every object before it: on a document of 50,000
// objects that is a billion comparisons and most of the save. Here each
// object is keyed by its written form (and a stream by its dictionary and
// stored bytes) and looked up in a hash table, which finds the same pairs in
// one pass; the save then runs at garbage level 2, which drops the objects no
// reference reaches any more and renumbers the rest.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/pdf_utils.h"

namespace xov::pdf {

namespace {

// The written form of a direct object (tight, binary strings as they are).
std::string written(pdf_obj* o) {
  char small[256];
  char* text = nullptr;
  std::size_t len = 0;
  guard([&] { text = pdf_sprint_obj(ctx(), small, sizeof small, &len, o, 1, 0); });
  std::string out(text, len);
  if (text != small) fz_free(ctx(), text);
  return out;
}

bool is_stream(pdf_document* d, int num) {
  return call<int>([&](fz_context* c) { return pdf_obj_num_is_stream(c, d, num); }) != 0;
}

std::string key_or_throw(pdf_document* d, int num, pdf_obj* o) {
  const bool stream = is_stream(d, num);
  std::string key(1, stream ? 's' : 'o');
  key += written(o);
  if (!stream) return key;
  key += '\0';
  BufferHandle raw(
      call<fz_buffer*>([&](fz_context* c) { return pdf_load_raw_stream_number(c, d, num); }));
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), raw.get(), &data);
  key.append(reinterpret_cast<const char*>(data), len);
  return key;
}

// An object's key: its kind, its written form and, for a stream, the bytes
// as stored (still encoded), which is what the save writes. Empty when a
// stream's bytes cannot be read: such an object is not merged.
std::string key_of(pdf_document* d, int num, pdf_obj* o) {
  try {
    return key_or_throw(d, num, o);
  } catch (const PdfError&) {
    return std::string();
  }
}

// Object `num`, or none when it cannot be loaded (a damaged file): such an
// object is neither merged nor walked, and the save deals with it as before.
ObjHandle load(pdf_document* d, int num) {
  try {
    return ObjHandle(call<pdf_obj*>([&](fz_context* c) { return pdf_load_object(c, d, num); }));
  } catch (const PdfError&) {
    return ObjHandle();
  }
}

// Calls `on_ref(container, index or key, ref)` for every indirect reference
// held directly or in nested direct arrays and dictionaries of `o`.
template <class OnRef>
void each_ref(pdf_obj* o, OnRef&& on_ref) {
  if (obj::is_indirect(o)) return;
  if (obj::is_array(o)) {
    const int n = obj::array_len(o);
    for (int i = 0; i < n; ++i) {
      pdf_obj* item = obj::item(o, i);
      if (obj::is_indirect(item)) {
        on_ref(o, i, nullptr, item);
      } else {
        each_ref(item, on_ref);
      }
    }
  } else if (obj::is_dict(o)) {
    const int n = obj::dict_len(o);
    for (int i = 0; i < n; ++i) {
      pdf_obj* value = obj::value_at(o, i);
      if (obj::is_indirect(value)) {
        on_ref(o, i, obj::key_at(o, i), value);
      } else {
        each_ref(value, on_ref);
      }
    }
  }
}

int number_of(pdf_obj* ref) {
  return call<int>([&](fz_context* c) { return pdf_to_num(c, ref); });
}

}  // namespace

int merge_duplicate_objects(const Document& doc) {
  pdf_document* d = doc.pdf();
  if (!d) return 0;
  const int count = obj::xref_length(d);
  pdf_obj* trailer = obj::trailer(d);

  // The objects a save writes: those reached from the trailer.
  std::vector<char> reached(static_cast<std::size_t>(count), 0);
  std::vector<int> pending;
  auto reach = [&](pdf_obj*, int, pdf_obj*, pdf_obj* ref) {
    const int num = number_of(ref);
    if (num <= 0 || num >= count || reached[static_cast<std::size_t>(num)]) return;
    reached[static_cast<std::size_t>(num)] = 1;
    pending.push_back(num);
  };
  each_ref(trailer, reach);
  while (!pending.empty()) {
    const int num = pending.back();
    pending.pop_back();
    const ObjHandle o = load(d, num);
    each_ref(o.get(), reach);
  }

  // Each reached object is kept as the lowest-numbered one of the same
  // content, as MuPDF's own merge keeps it.
  // Keys are held as hashes, so that the stored bytes of every stream are
  // not all in memory at once; a hash met again is checked against the
  // whole key of each earlier object that has it.
  std::vector<int> kept(static_cast<std::size_t>(count), 0);
  std::unordered_map<std::size_t, std::vector<int>> seen;
  int merged = 0;
  for (int num = 1; num < count; ++num) {
    if (!reached[static_cast<std::size_t>(num)]) continue;
    const ObjHandle o = load(d, num);
    if (!o) continue;
    // Two pages may draw the same, but a page object must never stand
    // twice in the page tree.
    if (obj::is_dict(o.get()) && obj::name_is(obj::get(o.get(), PDF_NAME(Type)), PDF_NAME(Page))) {
      continue;
    }
    const std::string key = key_of(d, num, o.get());
    if (key.empty()) continue;
    std::vector<int>& same_hash = seen[std::hash<std::string_view>{}(key)];
    for (const int earlier : same_hash) {
      const ObjHandle e = load(d, earlier);
      if (e && key_of(d, earlier, e.get()) == key) {
        kept[static_cast<std::size_t>(num)] = earlier;
        ++merged;
        break;
      }
    }
    if (!kept[static_cast<std::size_t>(num)]) same_hash.push_back(num);
  }
  if (merged == 0) return 0;

  // Every reference to a merged object now names the one kept.
  auto redirect = [&](pdf_obj* container, int i, pdf_obj* key, pdf_obj* ref) {
    const int num = number_of(ref);
    if (num <= 0 || num >= count) return;
    const int to = kept[static_cast<std::size_t>(num)];
    if (to == 0) return;
    ObjHandle target(call<pdf_obj*>([&](fz_context* c) { return pdf_new_indirect(c, d, to, 0); }));
    if (key) {
      obj::put(container, key, target.get());
    } else {
      pdf_obj* t = target.get();
      guard([&] { pdf_array_put(ctx(), container, i, t); });
    }
  };
  each_ref(trailer, redirect);
  for (int num = 1; num < count; ++num) {
    if (!reached[static_cast<std::size_t>(num)] || kept[static_cast<std::size_t>(num)]) continue;
    const ObjHandle o = load(d, num);
    each_ref(o.get(), redirect);
  }
  return merged;
}

}  // namespace xov::pdf
