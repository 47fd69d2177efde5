#pragma once
// Documents for a read-only page pass of the worker pool. The thread that
// made the WorkerDocuments (the pass's caller, which also works the items
// itself when the pass runs on one thread) reads the caller's open document;
// every worker thread opens the same file again through pdf::open_pdf under
// a MuPDF context of its own (pdf::IsolatedContext), kept until the thread
// ends. Workers then share no MuPDF state at all: no allocation lock, no
// store, no glyph cache, so two of them never wait on each other. The
// caller must not use its document while a pass runs.

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/pdf_utils.h"

namespace xov {

class WorkerDocuments {
 public:
  WorkerDocuments(const pdf::Document& doc, std::string path)
      : first_(doc), path_(std::move(path)), owner_(std::this_thread::get_id()) {}

  // The calling thread's document, opened on first use.
  const pdf::Document& here() const {
    if (std::this_thread::get_id() == owner_) return first_;
    // Pool threads live for one pass, so a thread meets one file; the
    // path check only guards against a thread being kept for longer.
    thread_local std::optional<Own> own;
    if (own && own->path != path_) own.reset();
    if (!own) {
      own.emplace();
      own->path = path_;
      try {
        own->doc = pdf::open_pdf(path_);
      } catch (...) {
        own.reset();
        throw;
      }
    }
    return own->doc;
  }

 private:
  // Declared so that the document is dropped before its context.
  struct Own {
    pdf::IsolatedContext context;
    std::string path;
    pdf::Document doc;
  };

  const pdf::Document& first_;
  std::string path_;
  std::thread::id owner_;
};

}  // namespace xov
