#include "app/mupdf.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/pdf_utils.h"
#include "support/support.h"

namespace xov {
namespace {

// Every thread works with a context of its own: documents opened, read and
// dropped on several threads at once give what one thread alone gives, and
// MuPDF's errors stay on the thread that raised them.
TEST(MuPdfContexts, ThreadsShareNothingButTheStore) {
  testing::TempDir dir;
  std::vector<std::vector<std::string>> pages;
  for (int p = 0; p < 6; ++p)
    pages.push_back({"Pagina " + std::to_string(p + 1), "RUT 12.345.678-5"});
  const std::string path = dir.file("doc.pdf");
  testing::write_lines_pdf(path, pages);

  auto read_all = [&] {
    std::string all;
    pdf::Document doc = pdf::open_pdf(path);
    for (int i = 0; i < doc.page_count(); ++i) all += doc.load_page(i).text();
    return all;
  };
  const std::string expected = read_all();
  ASSERT_NE(expected.find("Pagina 6"), std::string::npos);

  constexpr int kThreads = 4;
  std::vector<std::string> got(kThreads);
  std::vector<int> errors(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        got[t] = read_all();
        try {
          pdf::guard([] { fz_throw(pdf::ctx(), FZ_ERROR_GENERIC, "boom"); });
        } catch (const pdf::PdfError& e) {
          if (std::string(e.what()) == "boom") ++errors[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(got[t], expected) << "thread " << t;
    EXPECT_EQ(errors[t], 5) << "thread " << t;
  }
  EXPECT_NE(pdf::ctx(), nullptr);
}

// An isolated context replaces the thread's context while it lives: what is
// opened under it reads as under the shared one, one thread holds one at a
// time, and the shared context comes back when it ends.
TEST(MuPdfContexts, IsolatedContextStandsInWhileItLives) {
  testing::TempDir dir;
  const std::string path = dir.file("doc.pdf");
  testing::write_lines_pdf(path, {{"Pagina 1", "RUT 12.345.678-5"}});
  const std::string expected = pdf::open_pdf(path).load_page(0).text();

  std::thread([&] {
    fz_context* shared = pdf::ctx();
    {
      pdf::IsolatedContext isolated;
      EXPECT_NE(pdf::ctx(), shared);
      EXPECT_THROW(pdf::IsolatedContext(), std::logic_error);
      pdf::Document doc = pdf::open_pdf(path);
      EXPECT_EQ(doc.load_page(0).text(), expected);
    }
    EXPECT_EQ(pdf::ctx(), shared);
  }).join();
}

}  // namespace
}  // namespace xov
