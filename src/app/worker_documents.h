#pragma once
// Documents for a read-only page pass of the worker pool: worker 0 reads the
// caller's open document, every other worker opens the same file again
// through pdf::open_pdf on its first page and keeps it for later passes.
// MuPDF lets a document be used by one thread at a time; worker w only ever
// touches its own document, and the caller must not use its document while
// a pass runs.

#include <string>
#include <vector>

#include "app/pdf_utils.h"

namespace xov {

class WorkerDocuments {
 public:
  WorkerDocuments(const pdf::Document& doc, std::string path, int workers)
      : first_(doc), path_(std::move(path)), own_(static_cast<std::size_t>(workers)) {}

  // Worker w's document, opened on first use (by worker w's thread).
  const pdf::Document& operator[](int w) {
    if (w == 0) return first_;
    pdf::Document& d = own_[static_cast<std::size_t>(w)];
    if (!d) d = pdf::open_pdf(path_);
    return d;
  }

 private:
  const pdf::Document& first_;
  std::string path_;
  std::vector<pdf::Document> own_;
};

}  // namespace xov
