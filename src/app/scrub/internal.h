#pragma once
// What the files of this folder share: the steps `scrub_document` takes,
// each defined in the file named after its job, and the helpers more than
// one of them uses. Every step changes the document in memory only and
// throws pdf::PdfError when MuPDF fails.

#include <set>

#include "app/scrub.h"

namespace xov::scrub::detail {

// fields.cpp: removes whole, as `remove_overlapping_fields` does, every form
// field whose value, default value, options or rich value holds a text.
void remove_fields_holding(pdf_document* d, const TextMatcher& m);

// outline.cpp: removes outline items whose title holds a text, with their
// subtree, and relinks and recounts the rest.
void prune_outline(pdf_document* d, const TextMatcher& m);

// page_labels.cpp: removes the page-label prefixes that hold a text.
void scrub_page_labels(pdf_document* d, const TextMatcher& m);

// inline_properties.cpp: removes replacement texts (/ActualText, /Alt, /E)
// that hold a text from the property lists written inline in content
// streams, rewriting those streams.
void scrub_inline_properties(pdf_document* d, const TextMatcher& m);

// actions.cpp: removes from `dict` the actions that run script, launch,
// submit or import data, as its /OpenAction, /A, entries of its /AA, and,
// when `dict` is an action itself, its /Next chain.
void remove_harmful_actions(pdf_obj* dict);

// annotations.cpp: the entries of every page's /Annots, resolved.
std::set<pdf_obj*> annotations_on_pages(pdf_document* d);
// annotations.cpp: whether a dictionary is an annotation of a known type.
bool is_annotation(pdf_obj* o);

// pictures.cpp: removes from object `num` (`obj`), when it is a JPEG
// picture, the comment and application segments that hold a text.
void scrub_jpeg_segments(pdf_document* d, int num, pdf_obj* obj, const TextMatcher& m);

// walk.cpp: the last step, over every object of the file.
void scrub_every_object(pdf_document* d, const TextMatcher& m);

}  // namespace xov::scrub::detail
