#include "app/scrub.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <set>
#include <utility>

#include "app/unicode.h"

namespace xov::scrub {

using pdf::call;
using pdf::ctx;
using pdf::guard;
using pdf::ObjHandle;
using namespace pdf::obj;

// ---- Matching --------------------------------------------------------------

std::u32string TextMatcher::key(std::string_view utf8) {
  const std::u32string lowered = text::to_u32(text::lower(utf8));
  std::u32string out;
  out.reserve(lowered.size());
  for (char32_t c : lowered) {
    if (c != U'.' && !text::is_space(c)) out.push_back(c);
  }
  return out;
}

TextMatcher::TextMatcher(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    std::u32string k = key(t);
    if (!k.empty()) keys_.push_back(std::move(k));
  }
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  for (const std::u32string& k : keys_) {
    auto group = std::find_if(by_length_.begin(), by_length_.end(),
                              [&](const auto& g) { return g.first == k.size(); });
    if (group == by_length_.end()) {
      by_length_.emplace_back(k.size(), std::unordered_set<std::u32string_view>());
      group = std::prev(by_length_.end());
    }
    group->second.insert(std::u32string_view(k));
  }
}

bool TextMatcher::holds_key(std::u32string_view k) const {
  for (const auto& [length, needles] : by_length_) {
    if (length > k.size()) continue;
    for (std::size_t i = 0; i + length <= k.size(); ++i) {
      if (needles.count(k.substr(i, length))) return true;
    }
  }
  return false;
}

bool TextMatcher::holds(std::string_view utf8) const {
  if (keys_.empty() || utf8.empty()) return false;
  return holds_key(key(utf8));
}

namespace {

// Deletes every entry of a dictionary: an object that something may still
// reference keeps nothing.
void empty_dict(pdf_obj* dict) {
  for (const ObjHandle& k : keys_of(dict)) del(dict, k.get());
}

// Calls `fn` with every object of the document's cross-reference table.
// Objects that cannot be loaded are skipped: they cannot be written either.
void for_each_object(pdf_document* d, const std::function<void(int, pdf_obj*)>& fn) {
  const int n = call<int>([&](fz_context* c) { return pdf_xref_len(c, d); });
  for (int num = 1; num < n; ++num) {
    pdf_obj* raw = nullptr;
    try {
      guard([&] { raw = pdf_load_object(ctx(), d, num); });
    } catch (const pdf::PdfError&) {
      continue;
    }
    ObjHandle obj(raw);
    if (obj) fn(num, obj.get());
  }
}

// The entries of every page's /Annots, resolved.
std::set<pdf_obj*> annotations_on_pages(pdf_document* d) {
  std::set<pdf_obj*> on;
  const int pages = count_pages(d);
  for (int i = 0; i < pages; ++i) {
    pdf_obj* annots = get(page_obj(d, i), PDF_NAME(Annots));
    const int n = array_len(annots);
    for (int k = 0; k < n; ++k) on.insert(resolve(item(annots, k)));
  }
  return on;
}

// Removes from `array` every entry whose resolved object is in `doomed`.
// Returns whether anything was removed.
bool remove_members(pdf_obj* array, const std::set<pdf_obj*>& doomed) {
  bool removed = false;
  for (int i = array_len(array) - 1; i >= 0; --i) {
    if (doomed.count(resolve(item(array, i)))) {
      remove_at(array, i);
      removed = true;
    }
  }
  return removed;
}

// ---- Form fields -------------------------------------------------------------

// The field a widget belongs to: the widget itself when it carries a name
// (a merged field and widget), otherwise its parent.
pdf_obj* terminal_field(pdf_obj* widget) {
  if (get(widget, PDF_NAME(T))) return widget;
  pdf_obj* parent = resolve(get(widget, PDF_NAME(Parent)));
  return is_dict(parent) ? parent : widget;
}

void collect_subtree(pdf_obj* node, std::set<pdf_obj*>& out, int depth) {
  if (depth > 64 || !is_dict(node) || !out.insert(node).second) return;
  pdf_obj* kids = get(node, PDF_NAME(Kids));
  const int n = array_len(kids);
  for (int i = 0; i < n; ++i) collect_subtree(resolve(item(kids, i)), out, depth + 1);
}

// Removes the given fields whole: every widget from every page, the fields
// from the field tree (with parents left without kids) and the calculation
// order, and empties every removed dictionary. Widgets of `loaded` are
// deleted through MuPDF so that the loaded page no longer draws them.
int remove_fields(pdf_document* d, const std::vector<pdf_obj*>& fields, pdf_page* loaded) {
  std::set<pdf_obj*> doomed;
  std::vector<pdf_obj*> roots;
  for (pdf_obj* f : fields) {
    if (doomed.count(f)) continue;
    roots.push_back(f);
    collect_subtree(f, doomed, 0);
  }
  if (roots.empty()) return 0;

  // Detach from the parents; a parent left without kids goes too.
  std::vector<pdf_obj*> work = roots;
  while (!work.empty()) {
    pdf_obj* f = work.back();
    work.pop_back();
    pdf_obj* parent = resolve(get(f, PDF_NAME(Parent)));
    if (!is_dict(parent) || doomed.count(parent)) continue;
    pdf_obj* kids = get(parent, PDF_NAME(Kids));
    if (remove_members(kids, doomed) && array_len(kids) == 0) {
      doomed.insert(parent);
      work.push_back(parent);
    }
  }

  pdf_obj* form = get(catalog(d), PDF_NAME(AcroForm));
  remove_members(get(form, PDF_NAME(Fields)), doomed);
  remove_members(gets(form, "CO"), doomed);

  if (loaded) {
    std::vector<pdf_annot*> gone;
    pdf_annot* w = call<pdf_annot*>([&](fz_context* c) { return pdf_first_widget(c, loaded); });
    while (w) {
      if (doomed.count(call<pdf_obj*>([&](fz_context* c) { return pdf_annot_obj(c, w); }))) {
        gone.push_back(w);
      }
      w = call<pdf_annot*>([&](fz_context* c) { return pdf_next_widget(c, w); });
    }
    for (pdf_annot* a : gone) guard([&] { pdf_delete_annot(ctx(), loaded, a); });
  }
  const int pages = count_pages(d);
  for (int i = 0; i < pages; ++i) remove_members(get(page_obj(d, i), PDF_NAME(Annots)), doomed);

  for (pdf_obj* o : doomed) empty_dict(o);
  return static_cast<int>(roots.size());
}

// True when the string, name or array (of strings or pairs) holds a text.
bool value_holds(pdf_obj* v, const TextMatcher& m, int depth = 0) {
  if (depth > 4) return false;
  if (is_array(v)) {
    const int n = array_len(v);
    for (int i = 0; i < n; ++i) {
      if (value_holds(item(v, i), m, depth + 1)) return true;
    }
    return false;
  }
  return m.holds(text_of(v));
}

void fields_holding(pdf_obj* node, const TextMatcher& m, std::set<pdf_obj*>& seen,
                    std::vector<pdf_obj*>& out, int depth) {
  if (depth > 64 || !is_dict(node) || !seen.insert(node).second) return;
  for (const char* key : {"V", "DV", "RV", "Opt"}) {
    if (value_holds(gets(node, key), m)) {
      out.push_back(node);
      return;
    }
  }
  pdf_obj* kids = get(node, PDF_NAME(Kids));
  const int n = array_len(kids);
  for (int i = 0; i < n; ++i) fields_holding(resolve(item(kids, i)), m, seen, out, depth + 1);
}

// ---- Outline -----------------------------------------------------------------

struct OutlinePrune {
  const TextMatcher& matcher;
  std::set<pdf_obj*> seen;
  std::set<pdf_obj*> doomed;
};

bool is_open(pdf_obj* item) {
  return call<int>([&](fz_context* c) { return pdf_dict_get_int(c, item, PDF_NAME(Count)); }) > 0;
}

void put_int(pdf_obj* dict, pdf_obj* key, int v) {
  guard([&] { pdf_dict_put_int(ctx(), dict, key, v); });
}

// Removes the children of `node` whose title holds an approved text, and
// their subtrees, below `node` as well. `visible` becomes the number of
// items shown under `node` when it is open. Returns whether anything under
// `node` changed; only then are links and counts written.
bool prune_outline(pdf_obj* node, bool is_root, OutlinePrune& st, int& visible, int depth) {
  visible = 0;
  if (depth > 64) return false;
  struct Child {
    pdf_obj* ref;
    pdf_obj* item;
  };
  std::vector<Child> children;
  for (pdf_obj* ref = get(node, PDF_NAME(First)); ref; ref = get(resolve(ref), PDF_NAME(Next))) {
    pdf_obj* it = resolve(ref);
    if (!is_dict(it) || !st.seen.insert(it).second) break;
    children.push_back({ref, it});
  }

  bool changed = false;
  std::vector<Child> kept;
  for (const Child& ch : children) {
    if (st.matcher.holds(text_of(get(ch.item, PDF_NAME(Title))))) {
      std::set<pdf_obj*> sub;
      std::function<void(pdf_obj*, int)> take = [&](pdf_obj* it, int dd) {
        if (dd > 64 || !is_dict(it) || !sub.insert(it).second) return;
        for (pdf_obj* r = get(it, PDF_NAME(First)); r; r = get(resolve(r), PDF_NAME(Next))) {
          pdf_obj* k = resolve(r);
          if (!is_dict(k) || sub.count(k)) break;
          take(k, dd + 1);
        }
      };
      take(ch.item, 0);
      st.doomed.insert(sub.begin(), sub.end());
      changed = true;
      continue;
    }
    int below = 0;
    if (prune_outline(ch.item, false, st, below, depth + 1)) changed = true;
    visible += 1 + (is_open(ch.item) ? below : 0);
    kept.push_back(ch);
  }
  if (!changed) return false;

  for (std::size_t i = 0; i < kept.size(); ++i) {
    pdf_obj* it = kept[i].item;
    if (i == 0) {
      del(it, PDF_NAME(Prev));
    } else {
      put(it, PDF_NAME(Prev), kept[i - 1].ref);
    }
    if (i + 1 == kept.size()) {
      del(it, PDF_NAME(Next));
    } else {
      put(it, PDF_NAME(Next), kept[i + 1].ref);
    }
  }
  if (kept.empty()) {
    del(node, PDF_NAME(First));
    del(node, PDF_NAME(Last));
    if (is_root) {
      put_int(node, PDF_NAME(Count), 0);
    } else {
      del(node, PDF_NAME(Count));
    }
  } else {
    put(node, PDF_NAME(First), kept.front().ref);
    put(node, PDF_NAME(Last), kept.back().ref);
    put_int(node, PDF_NAME(Count), is_root || is_open(node) ? visible : -visible);
  }
  return true;
}

void scrub_outline(pdf_document* d, const TextMatcher& m) {
  pdf_obj* root = catalog(d);
  pdf_obj* outlines = resolve(get(root, PDF_NAME(Outlines)));
  if (!is_dict(outlines)) return;
  OutlinePrune st{m, {}, {}};
  st.seen.insert(outlines);
  int visible = 0;
  if (!prune_outline(outlines, true, st, visible, 0)) return;
  for (pdf_obj* o : st.doomed) empty_dict(o);
  if (!get(outlines, PDF_NAME(First))) del(root, PDF_NAME(Outlines));
}

// ---- Page labels -------------------------------------------------------------

void scrub_labels(pdf_obj* node, const TextMatcher& m, std::set<pdf_obj*>& seen, int depth) {
  if (depth > 64 || !is_dict(node) || !seen.insert(node).second) return;
  pdf_obj* nums = get(node, PDF_NAME(Nums));
  const int n = array_len(nums);
  for (int i = 1; i < n; i += 2) {
    pdf_obj* label = resolve(item(nums, i));
    if (is_dict(label) && m.holds(text_of(get(label, PDF_NAME(P))))) del(label, PDF_NAME(P));
  }
  pdf_obj* kids = get(node, PDF_NAME(Kids));
  const int k = array_len(kids);
  for (int i = 0; i < k; ++i) scrub_labels(resolve(item(kids, i)), m, seen, depth + 1);
}

// ---- Content streams: inline property lists ----------------------------------
// The content is run through MuPDF's interpreter into its buffer processor,
// whose marked-content operators are wrapped to drop the replacement texts
// from inline property lists first. The wrappers run inside MuPDF's own
// fz_try, so they make plain C calls only; the matching is a noexcept step.

struct InlineRewrite {
  const TextMatcher* matcher = nullptr;
  bool changed = false;
  void (*bdc)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
  void (*dp)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
};

// The one rewrite in progress; the engine runs on one thread.
InlineRewrite* g_rewrite = nullptr;

bool inline_text_holds(const char* s) noexcept {
  try {
    return s && g_rewrite->matcher->holds(s);
  } catch (...) {
    return true;  // when in doubt, the entry goes
  }
}

void strip_inline_dict(fz_context* c, pdf_obj* raw) {
  if (!pdf_is_dict(c, raw)) return;
  pdf_obj* keys[3] = {PDF_NAME(ActualText), PDF_NAME(Alt), PDF_NAME(E)};
  for (pdf_obj* key : keys) {
    pdf_obj* v = pdf_dict_get(c, raw, key);
    if (pdf_is_string(c, v) && inline_text_holds(pdf_to_text_string(c, v))) {
      pdf_dict_del(c, raw, key);
      g_rewrite->changed = true;
    }
  }
}

void hook_bdc(fz_context* c, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
  strip_inline_dict(c, raw);
  g_rewrite->bdc(c, proc, tag, raw, cooked);
}

void hook_dp(fz_context* c, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
  strip_inline_dict(c, raw);
  g_rewrite->dp(c, proc, tag, raw, cooked);
}

bool contains(const fz_buffer* buf, std::string_view needle) {
  const std::string_view hay(reinterpret_cast<const char*>(buf->data), buf->len);
  return hay.find(needle) != std::string_view::npos;
}

// The decoded bytes of a content stream (or of an array of them, joined).
pdf::BufferHandle load_content(pdf_obj* contents) {
  fz_buffer* out = nullptr;
  guard([&] {
    fz_context* c = ctx();
    if (pdf_is_array(c, contents)) {
      out = fz_new_buffer(c, 1024);
      fz_try(c) {
        const int n = pdf_array_len(c, contents);
        for (int i = 0; i < n; ++i) {
          pdf_obj* s = pdf_array_get(c, contents, i);
          if (!pdf_is_stream(c, s)) continue;
          fz_buffer* part = pdf_load_stream(c, s);
          fz_append_buffer(c, out, part);
          fz_append_byte(c, out, '\n');
          fz_drop_buffer(c, part);
        }
      }
      fz_catch(c) {
        fz_drop_buffer(c, out);
        fz_rethrow(c);
      }
    } else if (pdf_is_stream(c, contents)) {
      out = pdf_load_stream(c, contents);
    }
  });
  return pdf::BufferHandle(out);
}

// The content rewritten without the replacement texts that hold an approved
// text, or null when it holds none (the stream then stays as it is).
pdf::BufferHandle rewrite_marked_content(pdf_document* d, pdf_obj* res, pdf_obj* contents,
                                         const TextMatcher& m) {
  {
    pdf::BufferHandle bytes = load_content(contents);
    // Only a property list written inline ("<<...>> BDC", "<<...>> DP") can
    // hold a text in a content stream.
    if (!bytes || !contains(bytes.get(), "<<") ||
        (!contains(bytes.get(), "BDC") && !contains(bytes.get(), "DP"))) {
      return {};
    }
  }
  InlineRewrite state;
  state.matcher = &m;
  struct Reset {
    ~Reset() { g_rewrite = nullptr; }
  } reset;
  g_rewrite = &state;
  fz_buffer* out = nullptr;
  guard([&] {
    fz_context* c = ctx();
    pdf_processor* proc = nullptr;
    out = fz_new_buffer(c, 1024);
    fz_var(proc);
    fz_try(c) {
      proc = pdf_new_buffer_processor(c, out, 0);
      state.bdc = proc->op_BDC;
      state.dp = proc->op_DP;
      proc->op_BDC = hook_bdc;
      proc->op_DP = hook_dp;
      pdf_process_contents(c, proc, d, res, contents, nullptr);
      pdf_close_processor(c, proc);
    }
    fz_always(c) { pdf_drop_processor(c, proc); }
    fz_catch(c) {
      fz_drop_buffer(c, out);
      out = nullptr;
      fz_rethrow(c);
    }
  });
  pdf::BufferHandle result(out);
  if (!state.changed) return {};
  return result;
}

void scrub_inline_properties(pdf_document* d, const TextMatcher& m) {
  const int pages = count_pages(d);
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = page_obj(d, i);
    pdf_obj* res = call<pdf_obj*>(
        [&](fz_context* c) { return pdf_dict_get_inheritable(c, page, PDF_NAME(Resources)); });
    pdf::BufferHandle buf = rewrite_marked_content(d, res, get(page, PDF_NAME(Contents)), m);
    if (!buf) continue;
    fz_buffer* b = buf.get();
    guard([&] {
      fz_context* c = ctx();
      pdf_obj* stm = pdf_add_stream(c, d, b, nullptr, 0);
      pdf_dict_put_drop(c, page, PDF_NAME(Contents), stm);
    });
  }
  // Form XObjects (annotation appearances among them) and tiling patterns.
  for_each_object(d, [&](int num, pdf_obj* obj) {
    if (!call<int>([&](fz_context* c) { return pdf_obj_num_is_stream(c, d, num); })) return;
    const bool form = name_is(get(obj, PDF_NAME(Subtype)), PDF_NAME(Form));
    const bool tiling = call<int>([&](fz_context* c) {
                          return pdf_dict_get_int(c, obj, PDF_NAME(PatternType));
                        }) == 1;
    if (!form && !tiling) return;
    ObjHandle ref(call<pdf_obj*>([&](fz_context* c) { return pdf_new_indirect(c, d, num, 0); }));
    pdf::BufferHandle buf = rewrite_marked_content(d, get(obj, PDF_NAME(Resources)), ref.get(), m);
    if (!buf) return;
    fz_buffer* b = buf.get();
    pdf_obj* r = ref.get();
    guard([&] {
      fz_context* c = ctx();
      pdf_dict_del(c, obj, PDF_NAME(Filter));
      pdf_dict_del(c, obj, PDF_NAME(DecodeParms));
      pdf_update_stream(c, d, r, b, 0);
    });
  });
}

// ---- Actions -----------------------------------------------------------------

bool is_action(pdf_obj* o) { return is_dict(o) && is_name(get(o, PDF_NAME(S))); }

// Actions that run script, start programs, send form data away or import it.
bool is_harmful_action(pdf_obj* a) {
  if (!is_action(a)) return false;
  if (get(a, PDF_NAME(JS))) return true;
  static const char* const kHarmful[] = {"JavaScript", "Launch", "SubmitForm", "ImportData",
                                         "RichMediaExecute"};
  const std::string s = name_of(get(a, PDF_NAME(S)));
  return std::find(std::begin(kHarmful), std::end(kHarmful), s) != std::end(kHarmful);
}

void scrub_actions(pdf_obj* dict) {
  for (const char* key : {"OpenAction", "A"}) {
    if (is_harmful_action(gets(dict, key))) dels(dict, key);
  }
  pdf_obj* aa = get(dict, PDF_NAME(AA));
  if (is_dict(aa)) {
    bool removed = false;
    for (const ObjHandle& k : keys_of(aa)) {
      if (is_harmful_action(get(aa, k.get()))) {
        del(aa, k.get());
        removed = true;
      }
    }
    if (removed && dict_len(aa) == 0) del(dict, PDF_NAME(AA));
  }
  if (is_action(dict)) {
    pdf_obj* next = get(dict, PDF_NAME(Next));
    if (is_harmful_action(next)) {
      del(dict, PDF_NAME(Next));
    } else if (is_array(next)) {
      for (int i = array_len(next) - 1; i >= 0; --i) {
        if (is_harmful_action(item(next, i))) remove_at(next, i);
      }
    }
  }
}

// ---- The final walk ----------------------------------------------------------

bool is_annotation(pdf_obj* o) {
  pdf_obj* subtype = get(o, PDF_NAME(Subtype));
  if (!is_name(subtype) || !is_array(get(o, PDF_NAME(Rect)))) return false;
  const std::string s = name_of(subtype);
  const enum pdf_annot_type t = call<enum pdf_annot_type>(
      [&](fz_context* c) { return pdf_annot_type_from_string(c, s.c_str()); });
  return t != PDF_ANNOT_UNKNOWN;
}

bool is_replacement_key(pdf_obj* key) {
  return name_is(key, PDF_NAME(ActualText)) || name_is(key, PDF_NAME(Alt)) ||
         name_is(key, PDF_NAME(E));
}

pdf_obj* empty_string() {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_new_string(c, "", 0); });
}

// Applies the per-dictionary rules to a direct object and to every direct
// object inside it; indirect ones are visited by themselves.
void walk(pdf_obj* o, const TextMatcher& m, int depth) {
  if (depth > 64) return;
  if (is_dict(o)) {
    if (name_is(get(o, PDF_NAME(Type)), PDF_NAME(XRef))) return;
    for (const char* key : {"Metadata", "PieceInfo", "Thumb", "EF", "AF"}) {
      if (gets(o, key)) dels(o, key);
    }
    scrub_actions(o);
    for (const ObjHandle& k : keys_of(o)) {
      pdf_obj* key = k.get();
      pdf_obj* v = get(o, key);
      if (!v || is_indirect(v) || name_is(key, PDF_NAME(ID))) continue;
      if (is_string(v)) {
        if (!m.holds(text_of(v))) continue;
        if (is_replacement_key(key)) {
          del(o, key);
        } else {
          ObjHandle e(empty_string());
          put(o, key, e.get());
        }
      } else if (is_dict(v) || is_array(v)) {
        walk(v, m, depth + 1);
      }
    }
  } else if (is_array(o)) {
    const int n = array_len(o);
    for (int i = 0; i < n; ++i) {
      pdf_obj* v = item(o, i);
      if (is_indirect(v)) continue;
      if (is_string(v)) {
        if (!m.holds(text_of(v))) continue;
        ObjHandle e(empty_string());
        pdf_obj* ep = e.get();
        guard([&] { pdf_array_put(ctx(), o, i, ep); });
      } else if (is_dict(v) || is_array(v)) {
        walk(v, m, depth + 1);
      }
    }
  }
}

void scrub_info(pdf_document* d) {
  pdf_obj* info = resolve(call<pdf_obj*>(
      [&](fz_context* c) { return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Info)); }));
  if (!is_dict(info)) return;
  static const char* const kStandard[] = {"Title",        "Author",  "Subject",
                                          "Keywords",     "Creator", "Producer",
                                          "CreationDate", "ModDate", "Trapped"};
  for (const ObjHandle& k : keys_of(info)) {
    pdf_obj* key = k.get();
    const std::string name = name_of(key);
    const bool is_standard =
        std::find(std::begin(kStandard), std::end(kStandard), name) != std::end(kStandard);
    if (!is_standard) {
      del(info, key);
      continue;
    }
    pdf_obj* v = get(info, key);
    const bool empty_text =
        is_string(v) && call<std::size_t>([&](fz_context* c) { return pdf_to_str_len(c, v); }) == 0;
    if (!empty_text && !is_name(v)) {
      ObjHandle e(empty_string());
      put(info, key, e.get());
    }
  }
}

void scrub_catalog(pdf_document* d) {
  pdf_obj* root = catalog(d);
  pdf_obj* names = get(root, PDF_NAME(Names));
  for (const char* key : {"EmbeddedFiles", "JavaScript", "Templates"}) {
    if (gets(names, key)) dels(names, key);
  }
  if (get(root, PDF_NAME(Collection))) del(root, PDF_NAME(Collection));
  pdf_obj* form = get(root, PDF_NAME(AcroForm));
  if (get(form, PDF_NAME(XFA))) del(form, PDF_NAME(XFA));
}

}  // namespace

// ---- Public operations -------------------------------------------------------

int remove_overlapping_fields(pdf::Document& doc, pdf::Page& page,
                              const std::vector<fz_rect>& areas) {
  pdf_page* pp = page.pdf();
  pdf_document* d = doc.pdf();
  if (!pp || !d || areas.empty()) return 0;
  fz_matrix ctm = fz_identity;
  guard([&] { pdf_page_transform(ctx(), pp, nullptr, &ctm); });
  pdf_obj* annots = get(pp->obj, PDF_NAME(Annots));
  std::vector<pdf_obj*> fields;
  const int n = array_len(annots);
  for (int i = 0; i < n; ++i) {
    pdf_obj* a = resolve(item(annots, i));
    if (!is_dict(a) || !name_is(get(a, PDF_NAME(Subtype)), PDF_NAME(Widget))) continue;
    const fz_rect box = fz_transform_rect(
        call<fz_rect>([&](fz_context* c) { return pdf_dict_get_rect(c, a, PDF_NAME(Rect)); }), ctm);
    const bool overlaps = std::any_of(areas.begin(), areas.end(), [&](const fz_rect& r) {
      return !fz_is_empty_rect(fz_intersect_rect(box, r));
    });
    if (overlaps) fields.push_back(terminal_field(a));
  }
  const int removed = remove_fields(d, fields, pp);
  if (removed) page.forget_text();
  return removed;
}

int remove_leftover_annotations(pdf::Page& page) {
  pdf_page* pp = page.pdf();
  if (!pp) return 0;
  // Whatever is still in MuPDF's own list goes through MuPDF, so that the
  // loaded page stops drawing it.
  pdf::delete_annotations(page);
  pdf_obj* annots = get(pp->obj, PDF_NAME(Annots));
  int removed = 0;
  for (int i = array_len(annots) - 1; i >= 0; --i) {
    pdf_obj* a = resolve(item(annots, i));
    pdf_obj* subtype = get(a, PDF_NAME(Subtype));
    if (is_dict(a) && (name_is(subtype, PDF_NAME(Link)) || name_is(subtype, PDF_NAME(Widget)))) {
      continue;
    }
    remove_at(annots, i);
    ++removed;
  }
  if (removed) page.forget_text();
  return removed;
}

namespace {

// A device that tells whether a glyph of the text it is shown may reach
// outside a rectangle. Each glyph is given a generous box around the one the
// text extraction gives it (its advance by the font's ascender and
// descender, at least one em square, grown by half an em sideways and a
// fifth of an em up and down), so "no" is certain; Type 3 glyphs, vertical
// text and unknown advances answer "maybe".
struct GlyphProbe {
  fz_device super;
  fz_rect bounds;
  int maybe_outside;
};

void probe_glyphs(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  auto* p = reinterpret_cast<GlyphProbe*>(dev);
  for (const fz_text_span* span = text->head; span && !p->maybe_outside; span = span->next) {
    fz_font* font = span->font;
    if (span->wmode || fz_font_t3_procs(c, font)) {
      p->maybe_outside = 1;
      return;
    }
    const float top = fz_max(fz_font_ascender(c, font), 1.0f) + 0.2f;
    const float bottom = fz_min(fz_font_descender(c, font), -0.2f) - 0.2f;
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item& item = span->items[i];
      const float adv = item.gid >= 0 ? fz_advance_glyph(c, font, item.gid, 0) : 0.0f;
      fz_matrix trm = span->trm;
      trm.e = item.x;
      trm.f = item.y;
      const fz_rect box = {fz_min(adv, 0.0f) - 0.5f, bottom, fz_max(adv, 1.0f) + 0.5f, top};
      if (!fz_contains_rect(p->bounds, fz_transform_rect(box, fz_concat(trm, ctm)))) {
        p->maybe_outside = 1;
        return;
      }
    }
  }
}

void probe_fill_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm,
                     fz_colorspace*, const float*, float, fz_color_params) {
  probe_glyphs(c, dev, text, ctm);
}
void probe_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                       fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
  probe_glyphs(c, dev, text, ctm);
}
void probe_clip_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
  probe_glyphs(c, dev, text, ctm);
}
void probe_clip_stroke_text(fz_context* c, fz_device* dev, const fz_text* text,
                            const fz_stroke_state*, fz_matrix ctm, fz_rect) {
  probe_glyphs(c, dev, text, ctm);
}
void probe_ignore_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  probe_glyphs(c, dev, text, ctm);
}

// Whether the page's content (every group shown) may draw text reaching
// outside `bounds`; much cheaper than extracting the text. A failure, or a
// run stopped by the page's deadline, answers "maybe", leaving the decision
// to the extraction (which raises the deadline).
bool text_may_leave(pdf_page* pp, fz_rect bounds, fz_cookie* cookie) {
  int maybe = 1;
  try {
    guard([&] {
      fz_context* c = ctx();
      auto* dev = reinterpret_cast<GlyphProbe*>(fz_new_device_of_size(c, sizeof(GlyphProbe)));
      dev->bounds = bounds;
      dev->maybe_outside = 0;
      dev->super.fill_text = probe_fill_text;
      dev->super.stroke_text = probe_stroke_text;
      dev->super.clip_text = probe_clip_text;
      dev->super.clip_stroke_text = probe_clip_stroke_text;
      dev->super.ignore_text = probe_ignore_text;
      fz_try(c) {
        pdf_run_page_contents_with_usage(c, pp, &dev->super, fz_identity, nullptr, cookie);
        fz_close_device(c, &dev->super);
        maybe = dev->maybe_outside || cookie->abort;
      }
      fz_always(c) { fz_drop_device(c, &dev->super); }
      fz_catch(c) { fz_rethrow(c); }
    });
  } catch (const pdf::PdfError&) {
    return true;
  }
  return maybe != 0;
}

}  // namespace

std::vector<fz_rect> hidden_text_areas(pdf::Page& page, const std::vector<std::string>& texts) {
  std::vector<fz_rect> areas;
  pdf_page* pp = page.pdf();
  if (!pp || texts.empty()) return areas;
  const bool layers = gets(catalog(pp->doc), "OCProperties") != nullptr;
  // Without optional content, only text outside the page box can be hidden;
  // where the glyphs stand settles most pages without extracting the text.
  if (!layers && !text_may_leave(pp, page.bounds(), page.cookie())) return areas;

  // The page's content (what the text layer and the search read) with every
  // group shown (MuPDF treats content as visible when no usage is given),
  // nothing clipped to the page box.
  static const fz_stext_options kAll = {FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE,
                                        0};
  const fz_rect bounds = page.bounds();
  fz_stext_page* raw = nullptr;
  fz_cookie* cookie = page.cookie();
  guard([&] {
    fz_context* c = ctx();
    fz_device* dev = nullptr;
    fz_var(dev);
    raw = fz_new_stext_page(c, bounds);
    fz_try(c) {
      dev = fz_new_stext_device(c, raw, &kAll);
      pdf_run_page_contents_with_usage(c, pp, dev, fz_identity, nullptr, cookie);
      fz_close_device(c, dev);
    }
    fz_always(c) { fz_drop_device(c, dev); }
    fz_catch(c) {
      fz_drop_stext_page(c, raw);
      raw = nullptr;
      fz_rethrow(c);
    }
  });
  pdf::StextHandle all(raw);
  page.check_deadline();

  auto same = [](const fz_rect& a, const fz_rect& b) {
    return std::fabs(a.x0 - b.x0) < 1 && std::fabs(a.y0 - b.y0) < 1 && std::fabs(a.x1 - b.x1) < 1 &&
           std::fabs(a.y1 - b.y1) < 1;
  };

  // Without optional content, only text outside the page box can be hidden;
  // with none there, the text layer shows everything.
  if (!layers) {
    bool outside = false;
    for (fz_stext_block* b = all.get()->first_block; b && !outside; b = b->next) {
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* l = b->u.t.first_line; l && !outside; l = l->next) {
        outside = !fz_contains_rect(bounds, l->bbox);
      }
    }
    if (!outside) return areas;
  }
  // Nothing drawn beyond what the text layer shows: nothing hidden.
  pdf::TextLayer all_layer(all.get());
  const std::string& all_text = all_layer.text();
  if (all_text == page.text()) return areas;
  const std::u32string all_key = TextMatcher::key(all_text);

  std::set<std::string> seen;
  for (const std::string& t : texts) {
    const std::string needle = text::trim(t);
    if (needle.empty() || !seen.insert(needle).second) continue;
    // MuPDF's search is at least as strict as the reading key.
    const std::u32string k = TextMatcher::key(needle);
    if (k.empty() || all_key.find(k) == std::u32string::npos) continue;
    const std::vector<fz_quad> shown = page.search(needle);
    for (const fz_quad& q : all_layer.search(needle)) {
      const fz_rect r = fz_rect_from_quad(q);
      const bool visible = std::any_of(shown.begin(), shown.end(), [&](const fz_quad& s) {
        return same(fz_rect_from_quad(s), r);
      });
      if (!visible) areas.push_back(r);
    }
  }
  return areas;
}

void scrub_document(pdf::Document& doc, const std::vector<std::string>& approved_texts) {
  pdf_document* d = doc.pdf();
  if (!d) return;
  const TextMatcher matcher(approved_texts);

  scrub_info(d);
  scrub_catalog(d);

  if (!matcher.empty()) {
    pdf_obj* form = get(catalog(d), PDF_NAME(AcroForm));
    pdf_obj* fields = get(form, PDF_NAME(Fields));
    std::set<pdf_obj*> seen;
    std::vector<pdf_obj*> holding;
    const int n = array_len(fields);
    for (int i = 0; i < n; ++i) fields_holding(resolve(item(fields, i)), matcher, seen, holding, 0);
    remove_fields(d, holding, nullptr);

    scrub_outline(d, matcher);
    std::set<pdf_obj*> label_nodes;
    scrub_labels(resolve(gets(catalog(d), "PageLabels")), matcher, label_nodes, 0);
    scrub_inline_properties(d, matcher);
  }

  const std::set<pdf_obj*> on_pages = annotations_on_pages(d);
  for_each_object(d, [&](int num, pdf_obj* obj) {
    if (is_dict(obj) && is_annotation(obj) && !on_pages.count(obj) &&
        !name_is(get(obj, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
      empty_dict(obj);
      return;
    }
    if (is_string(obj)) {
      if (matcher.holds(text_of(obj))) {
        guard([&] {
          fz_context* c = ctx();
          pdf_obj* e = pdf_new_string(c, "", 0);
          fz_try(c) { pdf_update_object(c, d, num, e); }
          fz_always(c) { pdf_drop_obj(c, e); }
          fz_catch(c) { fz_rethrow(c); }
        });
      }
      return;
    }
    walk(obj, matcher, 0);
  });
}

}  // namespace xov::scrub
