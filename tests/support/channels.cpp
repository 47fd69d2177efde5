/*
 * Builds PDF test documents that carry text and structure mostly outside the visible page content,
 * such as outlines, name trees, forms, metadata and private data, and reads some of it back for
 * comparison. The builders edit an open document in place and reach the catalogue through root_of;
 * add_trailer_stream instead takes a path, opens the file and saves it. Shared containers like the
 * AcroForm and the name trees are created on first use, so most builders can run in any order, but
 * a field group must exist before its fields. Object pointers returned to callers are borrowed:
 * the document holds the reference, so callers must not drop them.
 */
#include "support/channels.h"

#include <zlib.h>

#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/pdf_utils.h"
#include "support/support.h"

namespace xov::testing {

using pdf::ctx;
using pdf::guard;

namespace {

// Returns the catalogue as a borrowed pointer; nothing here drops it.
pdf_obj* root_of(fz_context* c, pdf_document* d) {
  return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root));
}

// Returns the flat /Names array of the tree `which` under the catalogue's /Names, making each
// missing level on the way. The array alternates key and value, so a caller pushes a text string
// and then its object.
pdf_obj* names_tree(fz_context* c, pdf_document* d, const char* which) {
  pdf_obj* root = root_of(c, d);
  pdf_obj* names = pdf_dict_get(c, root, PDF_NAME(Names));
  if (!names) names = pdf_dict_put_dict(c, root, PDF_NAME(Names), 2);
  pdf_obj* tree = pdf_dict_gets(c, names, which);
  if (!tree) {
    tree = pdf_new_dict(c, d, 1);
    // The names dictionary takes over the reference here, yet `tree` stays usable below because
    // that dictionary keeps it alive.
    pdf_dict_puts_drop(c, names, which, tree);
    pdf_dict_put_array(c, tree, PDF_NAME(Names), 2);
  }
  return pdf_dict_get(c, tree, PDF_NAME(Names));
}

// The caller owns the returned reference, which is why the calls below hand it over with the _drop
// variants.
pdf_obj* js_action(fz_context* c, pdf_document* d, const char* script) {
  pdf_obj* a = pdf_add_new_dict(c, d, 2);
  pdf_dict_put(c, a, PDF_NAME(S), PDF_NAME(JavaScript));
  pdf_dict_put_text_string(c, a, PDF_NAME(JS), script);
  return a;
}

// Returns the document's AcroForm, borrowed from the catalogue. On first use it also gets a
// Helvetica font under /DR as /Helv, the name used by the default appearance and by the content
// add_field writes. A form that already exists is returned unchanged.
pdf_obj* acroform(fz_context* c, pdf_document* d) {
  pdf_obj* root = root_of(c, d);
  pdf_obj* form = pdf_dict_get(c, root, PDF_NAME(AcroForm));
  if (!form) {
    form = pdf_add_new_dict(c, d, 3);
    pdf_dict_put_drop(c, root, PDF_NAME(AcroForm), form);
    pdf_dict_put_array(c, form, PDF_NAME(Fields), 2);
    pdf_obj* font = pdf_add_new_dict(c, d, 4);
    pdf_dict_put(c, font, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(c, font, PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(c, font, PDF_NAME(BaseFont), "Helvetica");
    pdf_dict_put(c, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
    pdf_obj* dr = pdf_dict_put_dict(c, form, PDF_NAME(DR), 1);
    pdf_obj* fonts = pdf_dict_put_dict(c, dr, PDF_NAME(Font), 1);
    pdf_dict_puts_drop(c, fonts, "Helv", font);
    pdf_dict_put_text_string(c, form, PDF_NAME(DA), "/Helv 10 Tf 0 g");
  }
  return form;
}

// Appends to the page's own /Annots, creating it when missing. The array takes its own reference,
// so the caller still has to drop the one it holds.
void push_annot(fz_context* c, pdf_obj* page, pdf_obj* annot) {
  pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
  if (!annots) annots = pdf_dict_put_array(c, page, PDF_NAME(Annots), 2);
  pdf_array_push(c, annots, annot);
}

std::string text_value(fz_context* c, pdf_obj* o) {
  const char* s = pdf_to_text_string(c, o);
  return s ? s : "";
}

}  // namespace

// GoogleTest picks this overload up when it prints a failed comparison. A closed node A with
// leaves B and C prints as "A" (closed) {"B", "C"}, each title in quotes.
void PrintTo(const OutlineNode& n, std::ostream* os) {
  *os << '"' << n.title << '"' << (n.open ? "" : " (closed)");
  if (n.kids.empty()) return;
  *os << " {";
  for (std::size_t i = 0; i < n.kids.size(); ++i) {
    if (i) *os << ", ";
    PrintTo(n.kids[i], os);
  }
  *os << "}";
}

// The text goes between the parentheses unescaped, so it must already be valid inside a PDF string
// literal. The font name /F1 has to exist in the resources of whatever page or form runs these
// operators.
std::string show_text(double x, double y, const std::string& text) {
  std::ostringstream os;
  os << "BT /F1 11 Tf " << x << " " << y << " Td (" << text << ") Tj ET";
  return os.str();
}

// Writes `items` as the document outline, replacing the catalogue's /Outlines entry. Every item
// points to the first page, so the document needs at least one page. read_outline checks the same
// links and counts that are written here.
void add_outline(pdf_document* d, const std::vector<OutlineNode>& items) {
  // Counts the descendants visible when n itself is open; a closed child counts as one and hides
  // what is below it. With a closed child holding 2 items and an open child holding 1, the result
  // is (1 + 0) + (1 + 1) = 3.
  std::function<int(const OutlineNode&)> shown = [&](const OutlineNode& n) {
    int v = 0;
    for (const OutlineNode& k : n.kids) v += 1 + (k.open ? shown(k) : 0);
    return v;
  };
  std::function<void(pdf_obj*, const std::vector<OutlineNode>&)> build;
  build = [&](pdf_obj* parent, const std::vector<OutlineNode>& nodes) {
    // The references are held until the whole level is linked, since /Prev and /Next need both
    // neighbours to exist.
    std::vector<pdf_obj*> made;
    for (const OutlineNode& n : nodes) {
      pdf_obj* it = nullptr;
      const char* title = n.title.c_str();
      guard([&] {
        fz_context* c = ctx();
        it = pdf_add_new_dict(c, d, 6);
        pdf_dict_put_text_string(c, it, PDF_NAME(Title), title);
        pdf_dict_put(c, it, PDF_NAME(Parent), parent);
        pdf_obj* dest = pdf_dict_put_array(c, it, PDF_NAME(Dest), 2);
        pdf_array_push(c, dest, pdf_lookup_page_obj(c, d, 0));
        pdf_array_push(c, dest, PDF_NAME(Fit));
      });
      made.push_back(it);
      // Children are built before this level's siblings are linked; the recursion sets /First and
      // /Last on `it` itself.
      build(it, n.kids);
    }
    guard([&] {
      fz_context* c = ctx();
      for (std::size_t i = 0; i < made.size(); ++i) {
        if (i > 0) pdf_dict_put(c, made[i], PDF_NAME(Prev), made[i - 1]);
        if (i + 1 < made.size()) pdf_dict_put(c, made[i], PDF_NAME(Next), made[i + 1]);
      }
    });
    for (std::size_t i = 0; i < made.size(); ++i) {
      pdf_obj* it = made[i];
      const OutlineNode& n = nodes[i];
      // Leaves get no /Count, in line with read_outline, which rejects a non-zero count on an item
      // without children.
      if (n.kids.empty()) continue;
      const int v = shown(n);
      // The sign carries the open state: 3 visible descendants give 3 for an open item and -3 for
      // a closed one.
      const int count = n.open ? v : -v;
      guard([&] { pdf_dict_put_int(ctx(), it, PDF_NAME(Count), count); });
    }
    // An empty level leaves the parent without /First and /Last, which is how a leaf looks and
    // also how an outline without items looks.
    if (!made.empty()) {
      pdf_obj* first = made.front();
      pdf_obj* last = made.back();
      guard([&] {
        fz_context* c = ctx();
        pdf_dict_put(c, parent, PDF_NAME(First), first);
        pdf_dict_put(c, parent, PDF_NAME(Last), last);
      });
    }
    // The dictionaries hold their own references by now, so only the local ones are released.
    for (pdf_obj* o : made) pdf_drop_obj(ctx(), o);
  };
  pdf_obj* outlines = nullptr;
  guard([&] {
    fz_context* c = ctx();
    outlines = pdf_add_new_dict(c, d, 4);
    pdf_dict_put(c, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
    pdf_dict_put(c, root_of(c, d), PDF_NAME(Outlines), outlines);
  });
  build(outlines, items);
  // The root counts every item visible at the start, top level included. A closed item with 2
  // children followed by a leaf gives 1 + 1 = 2.
  int visible = 0;
  for (const OutlineNode& n : items) visible += 1 + (n.open ? shown(n) : 0);
  guard([&] {
    pdf_dict_put_int(ctx(), outlines, PDF_NAME(Count), visible);
    pdf_drop_obj(ctx(), outlines);
  });
}

// Reads the outline into nodes and checks its structure on the way, throwing std::runtime_error at
// the first broken link or count. A document without an outline gives an empty list.
std::vector<OutlineNode> read_outline(pdf_document* d) {
  fz_context* c = ctx();
  auto fail = [](const std::string& what) { throw std::runtime_error("outline: " + what); };
  // Shared by all levels, so a loop back to an ancestor is caught as well as one among siblings.
  // Items are told apart by object number.
  std::set<int> seen;
  // Returns the children of `node` and their number of items shown when
  // `node` is open.
  std::function<std::vector<OutlineNode>(pdf_obj*, int&)> read = [&](pdf_obj* node, int& visible) {
    std::vector<OutlineNode> out;
    visible = 0;
    pdf_obj* prev = nullptr;
    pdf_obj* it = nullptr;
    guard([&] { it = pdf_dict_get(c, node, PDF_NAME(First)); });
    while (it) {
      // This must come before the recursion below, or a child list that leads back to this item
      // would never end.
      if (!seen.insert(pdf_to_num(c, it)).second) fail("cycle");
      pdf_obj* parent = nullptr;
      pdf_obj* p = nullptr;
      pdf_obj* next = nullptr;
      std::string title;
      int count = 0;
      bool has_count = false;
      guard([&] {
        parent = pdf_dict_get(c, it, PDF_NAME(Parent));
        p = pdf_dict_get(c, it, PDF_NAME(Prev));
        next = pdf_dict_get(c, it, PDF_NAME(Next));
        count = pdf_dict_get_int(c, it, PDF_NAME(Count));
        has_count = pdf_dict_get(c, it, PDF_NAME(Count)) != nullptr;
      });
      title = text_value(c, pdf_dict_get(c, it, PDF_NAME(Title)));
      if (pdf_objcmp(c, parent, node) != 0) fail("bad /Parent of " + title);
      // The first item of a level must have no /Prev; each later one must point to the item just
      // read.
      if (prev ? pdf_objcmp(c, p, prev) != 0 : p != nullptr) fail("bad /Prev of " + title);
      OutlineNode n;
      n.title = title;
      int below = 0;
      n.kids = read(it, below);
      // A leaf counts as open whatever the file says, so expected nodes for leaves must be open
      // too when compared. An item with children is open only for a positive /Count.
      n.open = n.kids.empty() || count > 0;
      if (n.kids.empty()) {
        if (has_count && count != 0) fail("/Count on leaf " + title);
      } else if (count != (n.open ? below : -below)) {
        fail("bad /Count of " + title);
      }
      visible += 1 + (n.open ? below : 0);
      out.push_back(std::move(n));
      // Only the item without a /Next can be the end of the level, so this is where the parent's
      // /Last is compared.
      if (!next) {
        pdf_obj* last = pdf_dict_get(c, node, PDF_NAME(Last));
        if (pdf_objcmp(c, last, it) != 0) fail("bad /Last after " + title);
      }
      prev = it;
      it = next;
    }
    // `prev` is still null only when the level had no items, and then /Last must be absent too.
    if (!prev && pdf_dict_get(c, node, PDF_NAME(Last))) fail("/Last without items");
    return out;
  };
  pdf_obj* outlines = pdf_dict_get(c, root_of(c, d), PDF_NAME(Outlines));
  if (!outlines) return {};
  int visible = 0;
  std::vector<OutlineNode> items = read(outlines, visible);
  // The root count is compared only when there are items; an empty outline passes with any value.
  if (!items.empty() && pdf_dict_get_int(c, outlines, PDF_NAME(Count)) != visible) {
    fail("bad root /Count");
  }
  return items;
}

// Writes a page label range for each pair: the zero-based index of its first page and a prefix,
// with decimal numbering. A pair {2, "A-"} labels the third page A-1 and the next A-2, since no
// start number is set. Pairs are written in the given order, so callers pass them by ascending
// page index.
void set_page_labels(pdf_document* d, const std::vector<std::pair<int, std::string>>& ranges) {
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* labels = pdf_new_dict(c, d, 1);
    pdf_dict_puts_drop(c, root_of(c, d), "PageLabels", labels);
    pdf_obj* nums = pdf_dict_put_array(c, labels, PDF_NAME(Nums), 4);
    for (const auto& r : ranges) {
      pdf_array_push_int(c, nums, r.first);
      pdf_obj* l = pdf_array_push_dict(c, nums, 2);
      pdf_dict_put(c, l, PDF_NAME(S), PDF_NAME(D));
      pdf_dict_put_text_string(c, l, PDF_NAME(P), r.second.c_str());
    }
  });
}

std::vector<std::string> page_label_prefixes(pdf_document* d) {
  fz_context* c = ctx();
  std::vector<std::string> out;
  pdf_obj* nums = pdf_dict_get(c, pdf_dict_gets(c, root_of(c, d), "PageLabels"), PDF_NAME(Nums));
  // The array alternates page index and label dictionary, so the dictionaries sit at the odd
  // positions. A missing /PageLabels has length 0 and gives an empty result.
  for (int i = 1; i < pdf_array_len(c, nums); i += 2) {
    out.push_back(text_value(c, pdf_dict_get(c, pdf_array_get(c, nums, i), PDF_NAME(P))));
  }
  return out;
}

// Takes a page out of the page tree but leaves its object reachable through an outline item, so
// even a save that collects garbage keeps the page and its content. Any earlier /Outlines entry is
// replaced.
void detach_page(pdf_document* d, int page) {
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* obj = pdf_lookup_page_obj(c, d, page);
    pdf_obj* outlines = pdf_add_new_dict(c, d, 4);
    pdf_obj* item = pdf_add_new_dict(c, d, 3);
    pdf_dict_put(c, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
    pdf_dict_put(c, outlines, PDF_NAME(First), item);
    pdf_dict_put(c, outlines, PDF_NAME(Last), item);
    pdf_dict_put_int(c, outlines, PDF_NAME(Count), 1);
    pdf_dict_put_text_string(c, item, PDF_NAME(Title), "Anexo");
    pdf_dict_put(c, item, PDF_NAME(Parent), outlines);
    pdf_obj* dest = pdf_dict_put_array(c, item, PDF_NAME(Dest), 2);
    pdf_array_push(c, dest, obj);
    pdf_array_push(c, dest, PDF_NAME(Fit));
    pdf_dict_put_drop(c, root_of(c, d), PDF_NAME(Outlines), outlines);
    pdf_drop_obj(c, item);
    // Deletion comes last because the page is found by index above, and the destination must
    // already refer to its object.
    pdf_delete_page(c, d, page);
  });
}

// Embeds `data` as a text file and lists it in the EmbeddedFiles name tree under `name`. The name
// thus ends up both in the file specification and as the tree's key.
void add_attachment(pdf_document* d, const std::string& name, const std::string& data) {
  guard([&] {
    fz_context* c = ctx();
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    pdf_obj* fs = nullptr;
    fz_try(c) {
      // The two -1 values leave out the creation and modification dates, and the final 0 leaves
      // out the checksum.
      fs = pdf_add_embedded_file(c, d, name.c_str(), "text/plain", buf, -1, -1, 0);
      pdf_obj* list = names_tree(c, d, "EmbeddedFiles");
      pdf_array_push_text_string(c, list, name.c_str());
      pdf_array_push(c, list, fs);
    }
    fz_always(c) {
      fz_drop_buffer(c, buf);
      pdf_drop_obj(c, fs);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

// Hangs a stream from the file trailer instead of the catalogue, so code that walks only from
// /Root never meets it. The file at `path` is opened and then saved over itself.
void add_trailer_stream(const std::string& path, const std::string& data) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf_document* d = doc.pdf();
  guard([&] {
    fz_context* c = ctx();
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    pdf_obj* stream = nullptr;
    fz_try(c) {
      stream = pdf_add_stream(c, d, buf, nullptr, 0);
      pdf_obj* list = pdf_new_array(c, d, 2);
      pdf_dict_puts_drop(c, pdf_trailer(c, d), "AdditionalStreams", list);
      pdf_array_push_name(c, list, "application/vnd.oasis.opendocument.text");
      pdf_array_push(c, list, stream);
      pdf_write_options opts = pdf_default_write_options;
      // An incremental save appends the new objects and trailer after the existing bytes, which
      // stay as they were.
      opts.do_incremental = 1;
      pdf_save_document(c, d, path.c_str(), &opts);
    }
    fz_always(c) {
      fz_drop_buffer(c, buf);
      pdf_drop_obj(c, stream);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

// Puts the same script in three places: the JavaScript name tree, an action chained after the one
// run on opening, and the first page's open action. A test can then tell whether each one is
// handled.
void add_scripts(pdf_document* d, const std::string& script) {
  guard([&] {
    fz_context* c = ctx();
    const char* s = script.c_str();
    pdf_obj* root = root_of(c, d);
    pdf_obj* list = names_tree(c, d, "JavaScript");
    pdf_array_push_text_string(c, list, "inicio");
    pdf_array_push_drop(c, list, js_action(c, d, s));

    pdf_obj* go = pdf_add_new_dict(c, d, 3);
    pdf_dict_puts_drop(c, root, "OpenAction", go);
    pdf_dict_put(c, go, PDF_NAME(S), PDF_NAME(GoTo));
    pdf_obj* dest = pdf_dict_put_array(c, go, PDF_NAME(D), 2);
    pdf_array_push(c, dest, pdf_lookup_page_obj(c, d, 0));
    pdf_array_push(c, dest, PDF_NAME(Fit));
    // The opening action itself is a plain jump to the first page; the script is reachable only by
    // following /Next.
    pdf_dict_put_drop(c, go, PDF_NAME(Next), js_action(c, d, s));

    pdf_obj* page = pdf_lookup_page_obj(c, d, 0);
    pdf_obj* aa = pdf_dict_put_dict(c, page, PDF_NAME(AA), 1);
    pdf_dict_put_drop(c, aa, PDF_NAME(O), js_action(c, d, s));
  });
}

// Adds a top-level field with a name and an empty /Kids, meant as the `parent` of add_field, which
// pushes into that array.
pdf_obj* add_field_group(pdf_document* d, const std::string& name) {
  pdf_obj* group = nullptr;
  guard([&] {
    fz_context* c = ctx();
    group = pdf_add_new_dict(c, d, 2);
    pdf_dict_put_text_string(c, group, PDF_NAME(T), name.c_str());
    pdf_dict_put_array(c, group, PDF_NAME(Kids), 1);
    pdf_array_push(c, pdf_dict_get(c, acroform(c, d), PDF_NAME(Fields)), group);
    // /Fields already holds a reference, so the pointer returned below stays valid as long as the
    // group remains there.
    pdf_drop_obj(c, group);
  });
  return group;
}

// Adds a signature field whose /Contents holds the given bytes as they are, not a real signature.
// The same bytes also go, deflated, into a certificate stream under the catalogue's /DSS, so
// `contents` can be looked for both in the clear and after decoding.
void add_signature(pdf_document* d, WidgetPlace w, const std::string& contents,
                   const std::string& reason) {
  // compressBound gives the worst-case size for the output buffer; compress then stores the real
  // length in packed_len, and the string is cut to it.
  uLongf packed_len = compressBound(static_cast<uLong>(contents.size()));
  std::string packed(packed_len, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_len,
           reinterpret_cast<const Bytef*>(contents.data()), static_cast<uLong>(contents.size()));
  packed.resize(packed_len);
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* form = acroform(c, d);
    // The value 3 sets both flag bits: signatures exist (1) and the file should only be appended
    // to (2).
    pdf_dict_put_int(c, form, PDF_NAME(SigFlags), 3);
    pdf_obj* sig = pdf_add_new_dict(c, d, 5);
    pdf_dict_put(c, sig, PDF_NAME(Type), PDF_NAME(Sig));
    pdf_dict_put(c, sig, PDF_NAME(Filter), PDF_NAME(Adobe_PPKLite));
    pdf_dict_put_string(c, sig, PDF_NAME(Contents), contents.data(), contents.size());
    pdf_dict_put_string(c, sig, PDF_NAME(Reason), reason.data(), reason.size());
    pdf_obj* page = pdf_lookup_page_obj(c, d, w.page);
    pdf_obj* field = pdf_add_new_dict(c, d, 8);
    pdf_dict_put(c, field, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(c, field, PDF_NAME(Subtype), PDF_NAME(Widget));
    pdf_dict_put(c, field, PDF_NAME(FT), PDF_NAME(Sig));
    pdf_dict_put_text_string(c, field, PDF_NAME(T), "Firma1");
    pdf_dict_put_drop(c, field, PDF_NAME(V), sig);
    pdf_dict_put_rect(c, field, PDF_NAME(Rect), to_user_space(c, page, w.rect));
    pdf_dict_put_int(c, field, PDF_NAME(F), 4);
    pdf_dict_put(c, field, PDF_NAME(P), page);
    // Field and widget are one object here, so it goes both into the form's /Fields and into the
    // page's /Annots. The second push hands over the local reference.
    pdf_array_push(c, pdf_dict_get(c, form, PDF_NAME(Fields)), field);
    pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
    if (!annots) annots = pdf_dict_put_array(c, page, PDF_NAME(Annots), 1);
    pdf_array_push_drop(c, annots, field);
    fz_buffer* der = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
    pdf_obj* cert = nullptr;
    // `cert` changes inside fz_try and is read in fz_always; without fz_var its value could be
    // lost when an error jumps out.
    fz_var(cert);
    fz_try(c) {
      pdf_obj* filter = pdf_new_dict(c, d, 1);
      pdf_dict_put(c, filter, PDF_NAME(Filter), PDF_NAME(FlateDecode));
      // The final 1 says the data is already encoded, so it is stored as it is and the /Filter
      // given above must describe it.
      cert = pdf_add_stream(c, d, der, filter, 1);
      pdf_drop_obj(c, filter);
      pdf_obj* dss = pdf_dict_puts_dict(c, root_of(c, d), "DSS", 1);
      pdf_obj* certs = pdf_new_array(c, d, 1);
      pdf_dict_puts_drop(c, dss, "Certs", certs);
      pdf_array_push(c, certs, cert);
    }
    fz_always(c) {
      fz_drop_buffer(c, der);
      pdf_drop_obj(c, cert);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

// Adds a text field under `parent`, or at the top level when that is null, with a widget at each
// given place. All widgets show the same value, so it is stored in /V and again in each appearance
// stream. The value is put into the content unescaped, so it must be valid inside a PDF string
// literal.
pdf_obj* add_field(pdf_document* d, const std::string& name, const std::string& value,
                   const std::vector<WidgetPlace>& widgets, pdf_obj* parent) {
  pdf_obj* field = nullptr;
  const std::string ops = "/Tx BMC q BT /Helv 10 Tf 2 4 Td (" + value + ") Tj ET Q EMC";
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* form = acroform(c, d);
    pdf_obj* helv = pdf_dict_gets(
        c, pdf_dict_get(c, pdf_dict_get(c, form, PDF_NAME(DR)), PDF_NAME(Font)), "Helv");
    field = pdf_add_new_dict(c, d, 8);
    pdf_dict_put(c, field, PDF_NAME(FT), PDF_NAME(Tx));
    pdf_dict_put_text_string(c, field, PDF_NAME(T), name.c_str());
    pdf_dict_put_text_string(c, field, PDF_NAME(V), value.c_str());
    pdf_dict_put_text_string(c, field, PDF_NAME(DA), "/Helv 10 Tf 0 g");
    if (parent) {
      pdf_dict_put(c, field, PDF_NAME(Parent), parent);
      pdf_array_push(c, pdf_dict_get(c, parent, PDF_NAME(Kids)), field);
    } else {
      pdf_array_push(c, pdf_dict_get(c, form, PDF_NAME(Fields)), field);
    }
    // A single widget is merged into the field's own dictionary. With two or more, or none, the
    // field gets a /Kids array and each widget is a separate object pointing back to it.
    const bool merged = widgets.size() == 1;
    pdf_obj* kids = merged ? nullptr : pdf_dict_put_array(c, field, PDF_NAME(Kids), 2);
    for (const WidgetPlace& w : widgets) {
      pdf_obj* page = pdf_lookup_page_obj(c, d, w.page);
      const fz_rect r = to_user_space(c, page, w.rect);
      // The extra reference in the merged case balances the drop at the end of the loop, so both
      // cases release `widget` the same way.
      pdf_obj* widget = merged ? pdf_keep_obj(c, field) : pdf_add_new_dict(c, d, 6);
      pdf_dict_put(c, widget, PDF_NAME(Type), PDF_NAME(Annot));
      pdf_dict_put(c, widget, PDF_NAME(Subtype), PDF_NAME(Widget));
      pdf_dict_put_rect(c, widget, PDF_NAME(Rect), r);
      pdf_dict_put_int(c, widget, PDF_NAME(F), 4);
      pdf_dict_put(c, widget, PDF_NAME(P), page);
      if (!merged) {
        pdf_dict_put(c, widget, PDF_NAME(Parent), field);
        pdf_array_push(c, kids, widget);
      }
      // The appearance shows the value, as a viewer's would.
      pdf_obj* res = pdf_new_dict(c, d, 1);
      pdf_obj* fonts = pdf_dict_put_dict(c, res, PDF_NAME(Font), 1);
      pdf_dict_puts(c, fonts, "Helv", helv);
      fz_buffer* buf = fz_new_buffer_from_copied_data(
          c, reinterpret_cast<const unsigned char*>(ops.data()), ops.size());
      // The appearance box starts at the origin and has the widget's size: a rectangle from (100,
      // 700) to (200, 720) gives a box of 100 by 20.
      pdf_obj* ap = pdf_new_xobject(c, d, fz_make_rect(0, 0, r.x1 - r.x0, r.y1 - r.y0), fz_identity,
                                    res, buf);
      fz_drop_buffer(c, buf);
      pdf_drop_obj(c, res);
      pdf_obj* apd = pdf_dict_put_dict(c, widget, PDF_NAME(AP), 1);
      pdf_dict_put_drop(c, apd, PDF_NAME(N), ap);
      push_annot(c, page, widget);
      pdf_drop_obj(c, widget);
    }
    pdf_drop_obj(c, field);
  });
  return field;
}

// Lists the terminal fields as "full.name=value", with partial names joined by dots. A field "rut"
// with value "1" inside a group "datos" gives "datos.rut=1".
std::vector<std::string> field_names(pdf_document* d) {
  fz_context* c = ctx();
  std::vector<std::string> out;
  std::function<void(pdf_obj*, const std::string&)> walk = [&](pdf_obj* f,
                                                               const std::string& prefix) {
    const std::string t = text_value(c, pdf_dict_get(c, f, PDF_NAME(T)));
    const std::string full = prefix.empty() ? t : prefix + "." + t;
    pdf_obj* kids = pdf_dict_get(c, f, PDF_NAME(Kids));
    // Only kids with a /T are fields of their own. Kids without one are widgets of this field, so
    // the walk stops here and reports it once, however many widgets it has.
    bool has_named_kids = false;
    for (int i = 0; i < pdf_array_len(c, kids); ++i) {
      if (pdf_dict_get(c, pdf_array_get(c, kids, i), PDF_NAME(T))) has_named_kids = true;
    }
    if (!has_named_kids) {
      out.push_back(full + "=" + text_value(c, pdf_dict_get(c, f, PDF_NAME(V))));
      return;
    }
    for (int i = 0; i < pdf_array_len(c, kids); ++i) walk(pdf_array_get(c, kids, i), full);
  };
  pdf_obj* fields =
      pdf_dict_get(c, pdf_dict_get(c, root_of(c, d), PDF_NAME(AcroForm)), PDF_NAME(Fields));
  for (int i = 0; i < pdf_array_len(c, fields); ++i) walk(pdf_array_get(c, fields, i), "");
  return out;
}

// Adds a text note and its popup to the page, both holding `text` in /Contents, so removing only
// one of them leaves a copy behind. The returned note is kept alive by the page's /Annots.
pdf_obj* add_note_with_popup(pdf_document* d, int page_index, const std::string& text,
                             fz_rect rect) {
  pdf_obj* note = nullptr;
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* page = pdf_lookup_page_obj(c, d, page_index);
    const fz_rect r = to_user_space(c, page, rect);
    note = pdf_add_new_dict(c, d, 6);
    pdf_dict_put(c, note, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(c, note, PDF_NAME(Subtype), PDF_NAME(Text));
    pdf_dict_put_rect(c, note, PDF_NAME(Rect), r);
    pdf_dict_put_text_string(c, note, PDF_NAME(Contents), text.c_str());
    pdf_dict_put(c, note, PDF_NAME(P), page);
    pdf_obj* popup = pdf_add_new_dict(c, d, 6);
    pdf_dict_put(c, popup, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(c, popup, PDF_NAME(Subtype), PDF_NAME(Popup));
    // User space has y going up, so the popup hangs below and to the right of the note. For a note
    // from (100, 700) to (120, 720) it spans (120, 620) to (280, 700).
    pdf_dict_put_rect(c, popup, PDF_NAME(Rect), fz_make_rect(r.x1, r.y0 - 80, r.x1 + 160, r.y0));
    pdf_dict_put(c, popup, PDF_NAME(Parent), note);
    pdf_dict_put_text_string(c, popup, PDF_NAME(Contents), text.c_str());
    push_annot(c, page, note);
    push_annot(c, page, popup);
    pdf_drop_obj(c, popup);
    pdf_drop_obj(c, note);
  });
  return note;
}

void add_web_link(pdf_document* d, int page_index, fz_rect rect, const std::string& uri) {
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* page = pdf_lookup_page_obj(c, d, page_index);
    pdf_obj* link = pdf_add_new_dict(c, d, 4);
    pdf_dict_put(c, link, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(c, link, PDF_NAME(Subtype), PDF_NAME(Link));
    pdf_dict_put_rect(c, link, PDF_NAME(Rect), to_user_space(c, page, rect));
    pdf_obj* a = pdf_dict_put_dict(c, link, PDF_NAME(A), 2);
    pdf_dict_put(c, a, PDF_NAME(S), PDF_NAME(URI));
    // The address is written as a byte string with its explicit length, not converted as a text
    // string.
    pdf_dict_put_string(c, a, PDF_NAME(URI), uri.c_str(), uri.size());
    push_annot(c, page, link);
    pdf_drop_obj(c, link);
  });
}

// Adds an optional content group that is hidden by default and names it `resource` in the page's
// /Properties, so page content can mark a section with that name. The page must have its own
// /Resources. The returned group can be passed to add_form_text as `oc`.
pdf_obj* add_off_layer(pdf_document* d, int page_index, const std::string& resource,
                       const std::string& layer) {
  pdf_obj* group = nullptr;
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* ocg = pdf_add_new_dict(c, d, 2);
    pdf_dict_put(c, ocg, PDF_NAME(Type), PDF_NAME(OCG));
    pdf_dict_put_text_string(c, ocg, PDF_NAME(Name), layer.c_str());
    pdf_obj* root = root_of(c, d);
    pdf_obj* ocp = pdf_dict_get(c, root, PDF_NAME(OCProperties));
    // This block runs only for the first layer; later ones join the same /OCGs and /OFF lists. An
    // existing /OCProperties is taken to have both.
    if (!ocp) {
      ocp = pdf_dict_put_dict(c, root, PDF_NAME(OCProperties), 2);
      pdf_dict_put_array(c, ocp, PDF_NAME(OCGs), 1);
      pdf_obj* dflt = pdf_dict_put_dict(c, ocp, PDF_NAME(D), 2);
      pdf_dict_put_array(c, dflt, PDF_NAME(OFF), 1);
    }
    pdf_array_push(c, pdf_dict_get(c, ocp, PDF_NAME(OCGs)), ocg);
    pdf_array_push(c, pdf_dict_get(c, pdf_dict_get(c, ocp, PDF_NAME(D)), PDF_NAME(OFF)), ocg);
    pdf_obj* res = pdf_dict_get(c, pdf_lookup_page_obj(c, d, page_index), PDF_NAME(Resources));
    pdf_obj* props = pdf_dict_get(c, res, PDF_NAME(Properties));
    if (!props) props = pdf_dict_put_dict(c, res, PDF_NAME(Properties), 1);
    pdf_dict_puts(c, props, resource.c_str(), ocg);
    // The lists and the page's properties hold references by now, so the borrowed pointer stays
    // valid after this drop.
    pdf_drop_obj(c, ocg);
    group = ocg;
  });
  return group;
}

// Puts text in a form XObject that borrows the page's fonts, and draws it at (x, y) in user space.
// With `drawn` false the form stays in the page's resources but no operator draws it. A non-null
// `oc` ties the whole form to that layer.
void add_form_text(pdf_document* d, int page_index, double x, double y, const std::string& text,
                   pdf_obj* oc, bool drawn) {
  const std::string ops = show_text(0, 0, text);
  // The counter runs for the whole process, so repeated calls never reuse a name and overwrite an
  // earlier form.
  static int count = 0;
  const std::string name = "Fx" + std::to_string(++count);
  std::ostringstream draw;
  // The translation is enclosed in q and Q so it does not leak into later content, and the leading
  // newline keeps it apart from the last operator already there.
  draw << "\nq 1 0 0 1 " << x << " " << y << " cm /" << name << " Do Q\n";
  const std::string place = draw.str();
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* page = pdf_lookup_page_obj(c, d, page_index);
    pdf_obj* page_res = pdf_dict_get(c, page, PDF_NAME(Resources));
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(ops.data()), ops.size());
    pdf_obj* res = pdf_new_dict(c, d, 1);
    pdf_dict_put(c, res, PDF_NAME(Font), pdf_dict_get(c, page_res, PDF_NAME(Font)));
    // The text baseline is at y 0, so the box reaches down to -5 to keep descenders from being
    // clipped.
    pdf_obj* form = pdf_new_xobject(c, d, fz_make_rect(0, -5, 300, 20), fz_identity, res, buf);
    fz_drop_buffer(c, buf);
    pdf_drop_obj(c, res);
    if (oc) pdf_dict_put(c, form, PDF_NAME(OC), oc);
    pdf_obj* xobjs = pdf_dict_get(c, page_res, PDF_NAME(XObject));
    if (!xobjs) xobjs = pdf_dict_put_dict(c, page_res, PDF_NAME(XObject), 1);
    pdf_dict_puts_drop(c, xobjs, name.c_str(), form);
    if (drawn) {
      pdf_obj* contents = pdf_dict_get(c, page, PDF_NAME(Contents));
      // The content is loaded decoded, extended and written back with 0 for uncompressed, which
      // also removes the old /Filter so that the bytes and the dictionary agree. /Contents must be
      // a single stream, not an array.
      fz_buffer* old = pdf_load_stream(c, contents);
      fz_append_string(c, old, place.c_str());
      pdf_update_stream(c, d, contents, old, 0);
      fz_drop_buffer(c, old);
    }
  });
}

// Sets an entry of the information dictionary, creating the dictionary when the trailer has none.
// An existing value under the same key is replaced.
void put_info(pdf_document* d, const char* key, const std::string& value) {
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* trailer = pdf_trailer(c, d);
    pdf_obj* info = pdf_dict_get(c, trailer, PDF_NAME(Info));
    if (!info) {
      info = pdf_add_new_dict(c, d, 2);
      pdf_dict_put_drop(c, trailer, PDF_NAME(Info), info);
    }
    pdf_dict_puts_drop(c, info, key, pdf_new_text_string(c, value.c_str()));
  });
}

// Attaches one metadata stream to both the catalogue and the page, so clearing just one of the two
// entries leaves the stream reachable. The text goes into the XML unescaped.
void add_page_xmp(pdf_document* d, int page_index, const std::string& text) {
  const std::string xml = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'><dc:creator>" +
                          text + "</dc:creator></x:xmpmeta><?xpacket end='w'?>";
  guard([&] {
    fz_context* c = ctx();
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
    pdf_obj* stm = nullptr;
    fz_try(c) {
      stm = pdf_add_stream(c, d, buf, nullptr, 0);
      pdf_dict_put(c, stm, PDF_NAME(Type), PDF_NAME(Metadata));
      pdf_dict_put(c, stm, PDF_NAME(Subtype), PDF_NAME(XML));
      pdf_dict_put(c, root_of(c, d), PDF_NAME(Metadata), stm);
      pdf_dict_put(c, pdf_lookup_page_obj(c, d, page_index), PDF_NAME(Metadata), stm);
    }
    fz_always(c) {
      fz_drop_buffer(c, buf);
      pdf_drop_obj(c, stm);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

// Builds a new structure tree holding a figure for the page, with `text` as its alternate text,
// actual text and title. When `annot` is given, a second element refers to it, which keeps the
// annotation reachable even after it leaves the page's /Annots. An earlier tree is replaced in the
// catalogue.
void add_structure(pdf_document* d, int page_index, const std::string& text, pdf_obj* annot) {
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* root = root_of(c, d);
    pdf_obj* tree = pdf_add_new_dict(c, d, 2);
    pdf_dict_puts_drop(c, root, "StructTreeRoot", tree);
    pdf_dict_put_name(c, tree, PDF_NAME(Type), "StructTreeRoot");
    pdf_obj* k = pdf_dict_put_array(c, tree, PDF_NAME(K), 2);
    pdf_obj* fig = pdf_add_new_dict(c, d, 6);
    pdf_dict_put_name(c, fig, PDF_NAME(Type), "StructElem");
    pdf_dict_put_name(c, fig, PDF_NAME(S), "Figure");
    pdf_dict_put(c, fig, PDF_NAME(P), tree);
    pdf_dict_puts(c, fig, "Pg", pdf_lookup_page_obj(c, d, page_index));
    pdf_dict_put_text_string(c, fig, PDF_NAME(Alt), text.c_str());
    pdf_dict_put_text_string(c, fig, PDF_NAME(ActualText), text.c_str());
    pdf_dict_put_text_string(c, fig, PDF_NAME(T), text.c_str());
    pdf_array_push_drop(c, k, fig);
    if (annot) {
      pdf_obj* el = pdf_add_new_dict(c, d, 4);
      pdf_dict_put_name(c, el, PDF_NAME(Type), "StructElem");
      pdf_dict_put_name(c, el, PDF_NAME(S), "Annot");
      pdf_dict_put(c, el, PDF_NAME(P), tree);
      // An object reference is how a structure element points to a whole object such as an
      // annotation, instead of to marked content.
      pdf_obj* objr = pdf_dict_put_dict(c, el, PDF_NAME(K), 3);
      pdf_dict_put_name(c, objr, PDF_NAME(Type), "OBJR");
      pdf_dict_puts(c, objr, "Obj", annot);
      pdf_dict_puts(c, objr, "Pg", pdf_lookup_page_obj(c, d, page_index));
      pdf_array_push_drop(c, k, el);
    }
  });
}

// Draws a form whose glyphs say `shown` while its marked content declares `text` as the actual
// text, so extraction may give a different string from the one seen. Both strings are inserted
// unescaped.
void add_marked_form(pdf_document* d, int page_index, const std::string& shown,
                     const std::string& text) {
  const std::string ops =
      "/Span <</ActualText (" + text + ")>> BDC BT /F1 11 Tf 0 0 Td (" + shown + ") Tj ET EMC";
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* page = pdf_lookup_page_obj(c, d, page_index);
    pdf_obj* page_res = pdf_dict_get(c, page, PDF_NAME(Resources));
    pdf_obj* fonts = pdf_dict_get(c, page_res, PDF_NAME(Font));
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(ops.data()), ops.size());
    pdf_obj* res = pdf_new_dict(c, d, 1);
    pdf_dict_put(c, res, PDF_NAME(Font), fonts);
    pdf_obj* form = pdf_new_xobject(c, d, fz_make_rect(0, 0, 300, 20), fz_identity, res, buf);
    fz_drop_buffer(c, buf);
    pdf_drop_obj(c, res);
    pdf_obj* xobjs = pdf_dict_get(c, page_res, PDF_NAME(XObject));
    if (!xobjs) xobjs = pdf_dict_put_dict(c, page_res, PDF_NAME(XObject), 1);
    // The resource name is fixed, so a second call on the same page would replace the first form,
    // and both draw operators would show the new one.
    pdf_dict_puts_drop(c, xobjs, "Fm9", form);
    // Draw it: append to the page's content.
    pdf_obj* contents = pdf_dict_get(c, page, PDF_NAME(Contents));
    fz_buffer* old = pdf_load_stream(c, contents);
    fz_append_string(c, old, "\nq 1 0 0 1 72 100 cm /Fm9 Do Q\n");
    pdf_update_stream(c, d, contents, old, 0);
    fz_drop_buffer(c, old);
  });
}

void add_thumbnail(pdf_document* d, int page_index) {
  guard([&] {
    fz_context* c = ctx();
    // Two by two pixels at 3 bytes each make 12 bytes, with no row padding at 8 bits per
    // component. Each row is black then white.
    unsigned char px[3 * 4] = {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255};
    fz_buffer* buf = fz_new_buffer_from_copied_data(c, px, sizeof px);
    pdf_obj* img = nullptr;
    fz_try(c) {
      img = pdf_add_stream(c, d, buf, nullptr, 0);
      pdf_dict_put_int(c, img, PDF_NAME(Width), 2);
      pdf_dict_put_int(c, img, PDF_NAME(Height), 2);
      pdf_dict_put(c, img, PDF_NAME(ColorSpace), PDF_NAME(DeviceRGB));
      pdf_dict_put_int(c, img, PDF_NAME(BitsPerComponent), 8);
      // The image hangs from the page's /Thumb and not from its resources, so a walk over the
      // page's XObjects does not find it.
      pdf_dict_puts(c, pdf_lookup_page_obj(c, d, page_index), "Thumb", img);
    }
    fz_always(c) {
      fz_drop_buffer(c, buf);
      pdf_drop_obj(c, img);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

// Stores `text` as private application data on the page, replacing any earlier /PieceInfo. Each
// dictionary is attached first and filled afterwards, which works because its parent keeps it
// alive.
void add_piece_info(pdf_document* d, int page_index, const std::string& text) {
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* pi = pdf_new_dict(c, d, 1);
    pdf_dict_puts_drop(c, pdf_lookup_page_obj(c, d, page_index), "PieceInfo", pi);
    pdf_obj* app = pdf_new_dict(c, d, 2);
    pdf_dict_puts_drop(c, pi, "Redactor", app);
    pdf_dict_puts_drop(c, app, "Private", pdf_new_text_string(c, text.c_str()));
    pdf_dict_puts_drop(c, app, "LastModified", pdf_new_text_string(c, "D:20240101000000"));
  });
}

// Adds form data as XML to the AcroForm, apart from any field's /V. The array alternates packet
// names and streams, here a single "datasets" packet.
void add_xfa(pdf_document* d, const std::string& text) {
  const std::string xml = "<xfa:datasets><data><rut>" + text + "</rut></data></xfa:datasets>";
  guard([&] {
    fz_context* c = ctx();
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
    pdf_obj* stm = nullptr;
    fz_try(c) {
      stm = pdf_add_stream(c, d, buf, nullptr, 0);
      pdf_obj* arr = pdf_new_array(c, d, 2);
      pdf_dict_puts_drop(c, acroform(c, d), "XFA", arr);
      pdf_array_push_text_string(c, arr, "datasets");
      pdf_array_push(c, arr, stm);
    }
    fz_always(c) {
      fz_drop_buffer(c, buf);
      pdf_drop_obj(c, stm);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

// Runs the page through MuPDF's text extraction and returns the result as plain text.
std::string drawn_text(fz_page* page) {
  fz_buffer* out = nullptr;
  guard([&] {
    fz_context* c = ctx();
    fz_stext_page* st = fz_new_stext_page(c, fz_bound_page(c, page));
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(c) {
      dev = fz_new_stext_device(c, st, nullptr);
      fz_run_page(c, page, dev, fz_identity, nullptr);
      // Closing the device finishes the text page, so it must happen before the buffer is built
      // from it.
      fz_close_device(c, dev);
      out = fz_new_buffer_from_stext_page(c, st);
    }
    fz_always(c) {
      fz_drop_device(c, dev);
      fz_drop_stext_page(c, st);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
  // The handle takes over the buffer and releases it once its bytes are copied into the returned
  // string.
  pdf::BufferHandle h(out);
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), h.get(), &data);
  return std::string(reinterpret_cast<const char*>(data), len);
}

// Writes every numbered object, its stream data decoded, and then the trailer into one string. A
// plain search in it thus finds text that is compressed in the file, including in objects that no
// page uses.
std::string dump_objects(pdf_document* d) {
  std::string out;
  fz_buffer* buf = nullptr;
  guard([&] {
    fz_context* c = ctx();
    buf = fz_new_buffer(c, 4096);
    fz_output* o = fz_new_output_with_buffer(c, buf);
    fz_try(c) {
      const int n = pdf_xref_len(c, d);
      // Object 0 is the head of the free list, so counting starts at 1.
      for (int i = 1; i < n; ++i) {
        pdf_obj* obj = pdf_load_object(c, d, i);
        fz_write_printf(c, o, "%d: ", i);
        pdf_print_obj(c, o, obj, 0, 1);
        if (pdf_obj_num_is_stream(c, d, i)) {
          fz_buffer* s = pdf_load_stream_number(c, d, i);
          fz_write_string(c, o, "\nstream:");
          fz_write_buffer(c, o, s);
          fz_drop_buffer(c, s);
        }
        fz_write_string(c, o, "\n");
        pdf_drop_obj(c, obj);
      }
      fz_write_string(c, o, "trailer: ");
      pdf_print_obj(c, o, pdf_trailer(c, d), 0, 1);
      // Closing flushes what the output still holds; without it the end of the dump could be
      // missing from the buffer.
      fz_close_output(c, o);
    }
    fz_always(c) { fz_drop_output(c, o); }
    // The buffer is dropped only on failure; on success it outlives this block and passes to the
    // handle below.
    fz_catch(c) {
      fz_drop_buffer(c, buf);
      fz_rethrow(c);
    }
  });
  pdf::BufferHandle h(buf);
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), h.get(), &data);
  out.assign(reinterpret_cast<const char*>(data), len);
  return out;
}

// Saves with full garbage collection and compression. Level 4 drops unreachable objects, renumbers
// the rest and merges duplicates, streams included, so whatever is still in the saved file was
// reachable from the trailer.
void save_collected(pdf_document* d, const std::string& path) {
  pdf_write_options opts = pdf_default_write_options;
  opts.do_garbage = 4;
  opts.do_compress = 1;
  const char* p = path.c_str();
  guard([&] { pdf_save_document(ctx(), d, p, &opts); });
}

}  // namespace xov::testing
