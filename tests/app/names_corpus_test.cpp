// The names corpus (tests/data/names): every listed name of its nine text
// PDFs is found, and no trap (a street, place, institution, law, company,
// month or heading) is boxed as a name. The same rules as
// bench/names_bench.py, which measures the scans too.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/detectors/names.h"
#include "app/pipeline.h"
#include "app/unicode.h"

namespace xov {
namespace {

// One line of names.tsv, its members in column order. A kind of "nombre" marks a name that must be
// found, and the test takes every other kind as a trap. The form "mencion" asks for a stricter
// match.
struct Row {
  std::string doc, kind, person, form, text;
};

// A line with too few tabs leaves its last fields empty, since each Row starts fresh. A file that
// can't be opened gives no rows, which the test's first assertion catches.
std::vector<Row> corpus_rows() {
  std::ifstream in(std::string(XOV_TEST_DATA) + "/names/names.tsv");
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Row r;
    std::getline(f, r.doc, '\t');
    std::getline(f, r.kind, '\t');
    std::getline(f, r.person, '\t');
    std::getline(f, r.form, '\t');
    std::getline(f, r.text, '\t');
    rows.push_back(r);
  }
  return rows;
}

// Folded words, punctuation but the apostrophe dropped.
std::vector<std::string> words(const std::string& s) {
  std::string f = names::fold(s);
  // A space takes the mark's place, so "Soto,Juan" still splits into two words.
  for (char& c : f) {
    if (c == ',' || c == '.' || c == '(' || c == ')') c = ' ';
  }
  std::vector<std::string> out;
  std::istringstream in(f);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// True when small stands in big as an unbroken run: {juan, perez, soto} holds {perez, soto} but
// not {juan, soto}. An empty small is refused, as it would otherwise match everything.
bool holds(const std::vector<std::string>& big, const std::vector<std::string>& small) {
  if (small.empty() || small.size() > big.size()) return false;
  for (std::size_t i = 0; i + small.size() <= big.size(); ++i) {
    if (std::equal(small.begin(), small.end(), big.begin() + static_cast<long>(i))) return true;
  }
  return false;
}

// Expects words already folded; the comparison is with lower case only.
bool is_particle(const std::string& w) {
  return w == "de" || w == "del" || w == "la" || w == "las" || w == "los";
}

// Takes its own copy, so the caller's words stay whole for holds().
std::vector<std::string> core(std::vector<std::string> w) {
  std::erase_if(w, is_particle);
  return w;
}

TEST(NamesCorpus, EveryNameFoundNoTrapBoxed) {
  const std::vector<Row> rows = corpus_rows();
  ASSERT_FALSE(rows.empty());
  std::vector<std::string> docs;
  for (const Row& r : rows) {
    // Compares with the last document only, so the rows of one document must stand together in the
    // table; a split group would be listed twice and upset the count below.
    if (docs.empty() || docs.back() != r.doc) docs.push_back(r.doc);
  }
  ASSERT_EQ(docs.size(), 9u);
  const TypeSet types = {"RUT", "nombre"};
  for (const std::string& doc : docs) {
    const Json result = analyze_pdf(std::string(XOV_TEST_DATA) + "/names/" + doc + ".pdf", 0, false,
                                    &types, true, nullptr);
    std::vector<std::vector<std::string>> found;
    for (const Json& f : result["findings"]) {
      if (f["type"] == "nombre") found.push_back(words(f["text"].get<std::string>()));
    }
    for (const Row& r : rows) {
      if (r.doc != doc) continue;
      const std::vector<std::string> w = words(r.text);
      bool hit = false;
      for (const auto& f : found) {
        if (r.kind == "nombre") {
          // A "mencion" must be boxed with exactly its words, particles aside. Other forms accept
          // a finding that contains the whole name, or a part of it at least two words long, so a
          // lone surname does not count for a full name.
          hit = hit || (r.form == "mencion" ? core(f) == core(w)
                                            : holds(f, w) || (f.size() >= 2 && holds(w, f)));
        } else {
          // Traps have no two-word minimum: boxing a single word of a street's name already fails.
          hit = hit || holds(w, f) || holds(f, w);
        }
      }
      if (r.kind == "nombre") {
        EXPECT_TRUE(hit) << doc << ": missed " << r.form << " " << r.text;
      } else {
        EXPECT_FALSE(hit) << doc << ": trap boxed " << r.text;
      }
    }
    // Every finding stands for a listed name.
    for (const auto& f : found) {
      // The form is not looked at here, so a finding passes if it fits a listed name in any of the
      // ways above.
      bool listed = false;
      for (const Row& r : rows) {
        if (r.doc != doc || r.kind != "nombre") continue;
        const std::vector<std::string> w = words(r.text);
        listed = listed || holds(f, w) || (f.size() >= 2 && holds(w, f)) || core(f) == core(w);
      }
      EXPECT_TRUE(listed) << doc << ": not a listed name: " << ::testing::PrintToString(f);
    }
  }
}

}  // namespace
}  // namespace xov
