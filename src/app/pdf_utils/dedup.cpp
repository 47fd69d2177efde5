// Merging objects whose content is the same, before a save.
//
// MuPDF's save merges duplicates itself (garbage level 3 and 4) by comparing
// every object with every object before it: on a document of 50,000
// objects that is a billion comparisons and most of the save. Here each
// object is keyed by its written form (and a stream by its dictionary and
// stored bytes) and looked up in a hash table, which finds the same pairs in
// one pass; the save then runs at garbage level 2, which drops the objects no
// reference reaches any more and renumbers the rest.
//
// The pass takes the objects children first, and keys each by its content
// with every reference written as the object it will name once merged: two
// pictures whose soft masks (or colour spaces) are equal copies are equal
// too, although they name different mask objects. A redaction that blanks
// the same picture on several pages makes such copies, picture and mask
// alike.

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

// Makes the reference at `key` of a dictionary, or at `i` of an array when
// `key` is null, name object `to`.
void point_at(pdf_document* d, pdf_obj* container, int i, pdf_obj* key, int to) {
  ObjHandle target(call<pdf_obj*>([&](fz_context* c) { return pdf_new_indirect(c, d, to, 0); }));
  if (key) {
    obj::put(container, key, target.get());
  } else {
    pdf_obj* t = target.get();
    guard([&] { pdf_array_put(ctx(), container, i, t); });
  }
}

int number_of_ref(pdf_obj* ref) {
  return call<int>([&](fz_context* c) { return pdf_to_num(c, ref); });
}

// `o` as written with each reference to an object that `label` gives
// another number (a copy of that one) written as that number instead.
template <class Label>
std::string canonical_form(pdf_obj* o, Label&& label) {
  bool renamed = false;
  each_ref(o, [&](pdf_obj*, int, pdf_obj*, pdf_obj* ref) {
    renamed = renamed || label(number_of_ref(ref)) != number_of_ref(ref);
  });
  if (!renamed) return written(o);
  pdf_document* d = nullptr;
  pdf_obj* copy = nullptr;
  guard([&] {
    d = pdf_get_bound_document(ctx(), o);
    copy = pdf_deep_copy_obj(ctx(), o);
  });
  const ObjHandle owner(copy);
  each_ref(copy, [&](pdf_obj* container, int i, pdf_obj* key, pdf_obj* ref) {
    const int to = label(number_of_ref(ref));
    if (to == number_of_ref(ref)) return;
    point_at(d, container, i, key, to);
  });
  return written(copy);
}

std::string key_or_throw(pdf_document* d, int num, const std::string& form) {
  const bool stream = is_stream(d, num);
  std::string key(1, stream ? 's' : 'o');
  key += form;
  if (!stream) return key;
  key += '\0';
  BufferHandle raw(
      call<fz_buffer*>([&](fz_context* c) { return pdf_load_raw_stream_number(c, d, num); }));
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), raw.get(), &data);
  key.append(reinterpret_cast<const char*>(data), len);
  return key;
}

// An object's key: its kind, its canonical form and, for a stream, the
// bytes as stored (still encoded), which is what the save writes. Empty
// when a stream's bytes cannot be read: such an object is not merged.
template <class Label>
std::string key_of(pdf_document* d, int num, pdf_obj* o, Label&& label) {
  try {
    return key_or_throw(d, num, canonical_form(o, label));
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

}  // namespace

int merge_duplicate_objects(const Document& doc) {
  pdf_document* d = doc.pdf();
  if (!d) return 0;
  const int count = obj::xref_length(d);
  pdf_obj* trailer = obj::trailer(d);

  // The objects a save writes are those reached from the trailer; each is
  // keyed once the objects it refers to are, its references written as the
  // first object of the content each of those turned out to have (its
  // label). A reference back to an object still being walked (a cycle, as
  // from a page to its parent) is written as that object's own number.
  // Keys are held as hashes, so that the stored bytes of every stream are
  // not all in memory at once; a hash met again is checked against the
  // whole key of each earlier object that has it.
  const auto at = [](int num) { return static_cast<std::size_t>(num); };
  std::vector<char> reached(at(count), 0);
  std::vector<int> label(at(count), 0);
  auto label_of = [&](int num) {
    return num > 0 && num < count && label[at(num)] ? label[at(num)] : num;
  };
  std::unordered_map<std::size_t, std::vector<int>> seen;
  auto key_object = [&](int num) {
    label[at(num)] = num;
    const ObjHandle o = load(d, num);
    if (!o) return;
    // Two pages may draw the same, but a page object must never stand
    // twice in the page tree.
    if (obj::is_dict(o.get()) && obj::name_is(obj::get(o.get(), PDF_NAME(Type)), PDF_NAME(Page))) {
      return;
    }
    const std::string key = key_of(d, num, o.get(), label_of);
    if (key.empty()) return;
    std::vector<int>& same_hash = seen[std::hash<std::string_view>{}(key)];
    for (const int earlier : same_hash) {
      const ObjHandle e = load(d, earlier);
      if (e && key_of(d, earlier, e.get(), label_of) == key) {
        label[at(num)] = earlier;
        return;
      }
    }
    same_hash.push_back(num);
  };
  struct Walk {
    int num;
    std::vector<int> refs;
    std::size_t next = 0;
  };
  std::vector<Walk> stack;
  auto enter = [&](int num) {
    if (num <= 0 || num >= count || reached[at(num)]) return;
    reached[at(num)] = 1;
    Walk w{num, {}};
    const ObjHandle o = load(d, num);
    each_ref(o.get(),
             [&](pdf_obj*, int, pdf_obj*, pdf_obj* ref) { w.refs.push_back(number_of_ref(ref)); });
    stack.push_back(std::move(w));
  };
  std::vector<int> roots;
  each_ref(trailer,
           [&](pdf_obj*, int, pdf_obj*, pdf_obj* ref) { roots.push_back(number_of_ref(ref)); });
  for (const int root : roots) {
    enter(root);
    while (!stack.empty()) {
      Walk& top = stack.back();
      if (top.next < top.refs.size()) {
        enter(top.refs[top.next++]);  // may move `top`
        continue;
      }
      const int num = top.num;
      stack.pop_back();
      key_object(num);
    }
  }

  // Each object of a content is kept as the lowest-numbered one of it, as
  // MuPDF's own merge keeps it.
  std::vector<int> lowest(at(count), 0);
  for (int num = 1; num < count; ++num) {
    if (reached[at(num)] && !lowest[at(label[at(num)])]) lowest[at(label[at(num)])] = num;
  }
  std::vector<int> kept(at(count), 0);
  int merged = 0;
  for (int num = 1; num < count; ++num) {
    if (!reached[at(num)]) continue;
    const int to = lowest[at(label[at(num)])];
    if (to != num) {
      kept[at(num)] = to;
      ++merged;
    }
  }
  if (merged == 0) return 0;

  // Every reference to a merged object now names the one kept.
  auto redirect = [&](pdf_obj* container, int i, pdf_obj* key, pdf_obj* ref) {
    const int num = number_of_ref(ref);
    if (num <= 0 || num >= count) return;
    const int to = kept[static_cast<std::size_t>(num)];
    if (to == 0) return;
    point_at(d, container, i, key, to);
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
