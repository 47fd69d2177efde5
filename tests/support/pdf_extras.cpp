#include "support/pdf_extras.h"

#include "app/pdf_utils.h"

namespace xov::testing {

using pdf::ctx;
using pdf::guard;

namespace {

// The page's /Annots array, created when missing (borrowed).
pdf_obj* annots_of(fz_context* c, pdf_obj* page) {
  pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
  if (!pdf_is_array(c, annots)) annots = pdf_dict_put_array(c, page, PDF_NAME(Annots), 4);
  return annots;
}

// A new indirect annotation dictionary of `subtype` over `rect`, pushed on
// the page's /Annots; the caller gets a new reference.
pdf_obj* new_annot(fz_context* c, pdf_document* doc, pdf_obj* page, pdf_obj* subtype,
                   fz_rect rect) {
  pdf_obj* a = pdf_add_new_dict(c, doc, 8);
  fz_try(c) {
    pdf_dict_put(c, a, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(c, a, PDF_NAME(Subtype), subtype);
    pdf_dict_put_rect(c, a, PDF_NAME(Rect), rect);
    pdf_dict_put(c, a, PDF_NAME(P), page);
    pdf_array_push(c, annots_of(c, page), a);
  }
  fz_catch(c) {
    pdf_drop_obj(c, a);
    fz_rethrow(c);
  }
  return a;
}

}  // namespace

void add_annotations(pdf_document* doc, int page, int count) {
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* pobj = pdf_lookup_page_obj(c, doc, page);
    for (int i = 0; i < count; ++i) {
      const float y = 100.0f + 60.0f * static_cast<float>(i);
      const fz_rect r = fz_make_rect(400, y, 480, y + 40);
      pdf_obj* a = nullptr;
      pdf_obj* popup = nullptr;
      fz_var(a);
      fz_var(popup);
      fz_try(c) {
        switch (i % 3) {
          case 0:
            a = new_annot(c, doc, pobj, PDF_NAME(Text), r);
            popup = new_annot(c, doc, pobj, PDF_NAME(Popup), fz_make_rect(480, y, 600, y + 60));
            pdf_dict_put(c, popup, PDF_NAME(Parent), a);
            pdf_dict_put(c, a, PDF_NAME(Popup), popup);
            break;
          case 1:
            a = new_annot(c, doc, pobj, PDF_NAME(Square), r);
            break;
          default:
            a = new_annot(c, doc, pobj, PDF_NAME(FreeText), r);
            pdf_dict_put_text_string(c, a, PDF_NAME(DA), "/Helv 10 Tf 0 g");
            break;
        }
        pdf_dict_put_text_string(c, a, PDF_NAME(Contents), "nota 12.345.678-5");
      }
      fz_always(c) {
        pdf_drop_obj(c, popup);
        pdf_drop_obj(c, a);
      }
      fz_catch(c) { fz_rethrow(c); }
    }
  });
}

void add_orphan_popup(pdf_document* doc, int page, const std::string& contents) {
  const char* text = contents.c_str();
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* pobj = pdf_lookup_page_obj(c, doc, page);
    pdf_obj* parent = nullptr;
    pdf_obj* popup = nullptr;
    fz_var(parent);
    fz_var(popup);
    fz_try(c) {
      parent = new_annot(c, doc, pobj, PDF_NAME(Text), fz_make_rect(300, 500, 320, 520));
      pdf_dict_put_text_string(c, parent, PDF_NAME(Contents), text);
      popup = new_annot(c, doc, pobj, PDF_NAME(Popup), fz_make_rect(320, 500, 480, 560));
      pdf_dict_put(c, popup, PDF_NAME(Parent), parent);
      pdf_dict_put_text_string(c, popup, PDF_NAME(Contents), text);
    }
    fz_always(c) {
      pdf_drop_obj(c, popup);
      pdf_drop_obj(c, parent);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

void add_links(pdf_document* doc, int page, int count) {
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* pobj = pdf_lookup_page_obj(c, doc, page);
    for (int i = 0; i < count; ++i) {
      const float y = 100.0f + 30.0f * static_cast<float>(i);
      pdf_obj* a = new_annot(c, doc, pobj, PDF_NAME(Link), fz_make_rect(72, y, 200, y + 20));
      fz_try(c) {
        pdf_obj* border = pdf_dict_put_array(c, a, PDF_NAME(Border), 3);
        pdf_array_push_int(c, border, 0);
        pdf_array_push_int(c, border, 0);
        pdf_array_push_int(c, border, 0);
        pdf_obj* action = pdf_dict_put_dict(c, a, PDF_NAME(A), 2);
        pdf_dict_put(c, action, PDF_NAME(S), PDF_NAME(URI));
        pdf_dict_put_string(c, action, PDF_NAME(URI), "https://example.org/", 20);
      }
      fz_always(c) { pdf_drop_obj(c, a); }
      fz_catch(c) { fz_rethrow(c); }
    }
  });
}

void add_text_field(pdf_document* doc, int page, const std::string& name,
                    const std::string& value) {
  const char* n = name.c_str();
  const char* v = value.c_str();
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* pobj = pdf_lookup_page_obj(c, doc, page);
    pdf_obj* w = new_annot(c, doc, pobj, PDF_NAME(Widget), fz_make_rect(72, 600, 272, 620));
    fz_try(c) {
      pdf_dict_put(c, w, PDF_NAME(FT), PDF_NAME(Tx));
      pdf_dict_put_text_string(c, w, PDF_NAME(T), n);
      pdf_dict_put_text_string(c, w, PDF_NAME(V), v);
      pdf_dict_put_int(c, w, PDF_NAME(F), 4);
      pdf_dict_put_text_string(c, w, PDF_NAME(DA), "/Helv 10 Tf 0 g");
      pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
      pdf_obj* form = pdf_dict_get(c, root, PDF_NAME(AcroForm));
      if (!pdf_is_dict(c, form)) form = pdf_dict_put_dict(c, root, PDF_NAME(AcroForm), 2);
      pdf_obj* fields = pdf_dict_get(c, form, PDF_NAME(Fields));
      if (!pdf_is_array(c, fields)) fields = pdf_dict_put_array(c, form, PDF_NAME(Fields), 1);
      pdf_array_push(c, fields, w);
    }
    fz_always(c) { pdf_drop_obj(c, w); }
    fz_catch(c) { fz_rethrow(c); }
  });
}

void set_info(pdf_document* doc, const std::map<std::string, std::string>& entries) {
  pdf_obj* info = nullptr;
  guard([&] {
    fz_context* c = ctx();
    info = pdf_add_new_dict(c, doc, 12);
    pdf_dict_put(c, pdf_trailer(c, doc), PDF_NAME(Info), info);
  });
  for (const auto& [key, value] : entries) {
    const char* k = key.c_str();
    const char* v = value.c_str();
    guard([&] { pdf_dict_puts_drop(ctx(), info, k, pdf_new_text_string(ctx(), v)); });
  }
  pdf_drop_obj(ctx(), info);
}

void add_xmp(pdf_document* doc, const std::string& xml) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(xml.data());
  const std::size_t len = xml.size();
  guard([&] {
    fz_context* c = ctx();
    fz_buffer* buf = fz_new_buffer_from_copied_data(c, data, len);
    pdf_obj* dict = nullptr;
    pdf_obj* stream = nullptr;
    fz_var(dict);
    fz_var(stream);
    fz_try(c) {
      dict = pdf_new_dict(c, doc, 2);
      pdf_dict_put(c, dict, PDF_NAME(Type), PDF_NAME(Metadata));
      pdf_dict_put(c, dict, PDF_NAME(Subtype), PDF_NAME(XML));
      stream = pdf_add_stream(c, doc, buf, dict, 0);
      pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
      pdf_dict_put(c, root, PDF_NAME(Metadata), stream);
    }
    fz_always(c) {
      pdf_drop_obj(c, stream);
      pdf_drop_obj(c, dict);
      fz_drop_buffer(c, buf);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

}  // namespace xov::testing
