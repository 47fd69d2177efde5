/*
 * Runs fixed tables of path strings through the helpers of paths and compares the exact text they
 * return; a failing table row prints its input.
 */
#include "app/paths.h"

#include <gtest/gtest.h>

namespace xov {
namespace {

// Two leading slashes stay, three shrink to one, and ".." is kept, since a/../b need not be b when
// a is a link.
TEST(Paths, NormalForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"./docs//a.pdf", "docs/a.pdf"},
      {"", "."},
      {".", "."},
      {"a/../b", "a/../b"},
      {"/x/./y/", "/x/y"},
      {"//srv/a", "//srv/a"},
      {"///srv/a", "/srv/a"},
      {"out//f.pdf", "out/f.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::normal(c.in), c.out) << c.in;
}

// The roots "/" and "//" are their own parents.
TEST(Paths, Parent) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a.pdf", "."},
      {"./a.pdf", "."},
      {"out/a.pdf", "out"},
      {"out//x/a.pdf/", "out/x"},
      {"/a.pdf", "/"},
      {"/", "/"},
      {"//", "//"},
      {"//srv", "//"},
      {"//srv/a", "//srv"},
      {"///srv", "/"},
      {"", "."},
      {"../a", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::parent(c.in), c.out) << c.in;
}

// A dot that starts or ends the name begins no suffix.
TEST(Paths, SuffixStemAndJoin) {
  EXPECT_EQ(paths::suffix("Informe.final.PDF"), ".PDF");
  EXPECT_EQ(paths::stem("dir/Informe.final.PDF"), "Informe.final");
  EXPECT_EQ(paths::suffix(".pdf"), "");
  EXPECT_EQ(paths::suffix("a.pdf."), "");
  EXPECT_EQ(paths::suffix("a.pdf.bak"), ".bak");
  EXPECT_EQ(paths::suffix("x.pdf/"), ".pdf");
  EXPECT_EQ(paths::join(".", "a_censurado.pdf"), "a_censurado.pdf");
  EXPECT_EQ(paths::join("./out//", "a.pdf"), "out/a.pdf");
  EXPECT_EQ(paths::join("/", "a.pdf"), "/a.pdf");
}

}  // namespace
}  // namespace xov
