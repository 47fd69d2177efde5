#pragma once
// Checks a saved redacted PDF for leftover text of approved findings and for
// descriptive metadata. Leftovers are reported as warnings, never as
// failures: the caller decides what a warning means.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/models.h"

namespace xov {

// {"ok", "warnings", "remainingTextMatches", "metadataClean"}.
//
// The document text is the plain text of every page joined with "\n"; each
// approved finding whose "text", trimmed of white space, occurs in it as an
// exact substring gives one text warning, in list order (two findings with
// the same text give two warnings). So does one that a page draws where the
// text does not show (outside the page box, in an optional-content group
// switched off): the file still holds it. A non-empty descriptive entry of the
// document information (title, author, creator, subject, keywords, producer,
// key compared after lower-casing) gives one metadata warning after them.
//
// Opens the file through pdf::open_pdf and closes it on every path; raises
// its engine errors unchanged. A finding whose "text" is a non-empty value
// other than a string throws std::runtime_error.
//
// Pages are read by the worker pool, each worker from a document of its
// own. `page_count`, when given, receives the file's number of pages.
Json validate_redacted_pdf(const std::string& path,
                           const std::vector<ReviewedFinding>& approved_findings,
                           long long* page_count = nullptr);

// Tells which of a set of byte strings occur in a text, in one pass over the
// text whatever the number of strings (Aho-Corasick). Matching is exact and
// byte-wise, which for well-formed UTF-8 on both sides is matching code point
// by code point. An empty needle occurs in every text.
class MultiSearch {
 public:
  explicit MultiSearch(const std::vector<std::string>& needles);
  // found[i] tells whether needles[i] occurs in `haystack`.
  std::vector<bool> find_in(std::string_view haystack) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> next;  // sorted by byte
    int fail = 0;
    int out = -1;        // needle ending exactly here, or -1
    int dict_link = -1;  // nearest node on the fail chain with out >= 0
  };
  int child(int node, unsigned char byte) const;

  std::vector<Node> nodes_;
  std::vector<int> needle_node_;  // node at which each needle ends
  std::size_t needle_count_ = 0;
};

}  // namespace xov
