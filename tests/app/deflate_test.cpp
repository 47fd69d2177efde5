/*
 * Checks deflate::compress_all and deflate::undo_png_rows by round trips through zlib and the test
 * support's PNG predictor. The local helpers pack the stored input of a job and unpack its result,
 * so a comparison always ends at the plain bytes. An empty result string stands for a job whose
 * data is not replaced. The random input is seeded, so every run sees the same bytes.
 */
#include "app/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "support/support.h"

namespace xov {
namespace {

// `size` must be at least the unpacked length, or zlib reports an error instead of Z_OK; the
// result is cut to what was really written.
std::string inflate(const std::string& packed, std::size_t size) {
  std::string out(size, '\0');
  uLongf n = static_cast<uLongf>(size);
  const int rc =
      uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                 reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size()));
  EXPECT_EQ(rc, Z_OK);
  out.resize(n);
  return out;
}

TEST(Deflate, CompressesEachBufferOnceIntoZlibDataWhateverTheWorkers) {
  std::mt19937 rng(7);
  std::string noise(5000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  std::string content;
  for (int i = 0; i < 2000; ++i)
    content += "BT /F1 11 Tf 72 " + std::to_string(i) + " Td (x) Tj ET\n";
  // `limit` is exclusive: a kept result is smaller than it. "one byte" can't pass, since zlib's
  // header and checksum alone take 6 bytes.
  const struct {
    const char* name;
    std::string data;
    std::size_t limit;
    bool kept;
  } cases[] = {
      {"content stream", content, content.size(), true},
      {"no bigger than a stored Flate form", content, 600, false},
      {"noise does not shrink", noise, noise.size(), false},
      {"empty", "", 0, false},
      {"one byte", "x", 1, false},
      {"generous limit", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1000, true},
  };
  std::vector<deflate::Job> jobs;
  for (const auto& c : cases) jobs.push_back({c.data, c.limit});
  const std::vector<std::string> one = deflate::compress_all(jobs, deflate::kLevel, 1);
  const std::vector<std::string> four = deflate::compress_all(jobs, deflate::kLevel, 4);
  ASSERT_EQ(one.size(), jobs.size());
  // Results keep the order of the jobs, so the loop below can pair them with `cases` by index.
  EXPECT_EQ(one, four);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(!one[i].empty(), cases[i].kept);
    if (one[i].empty()) continue;
    EXPECT_LT(one[i].size(), cases[i].limit);
    EXPECT_EQ(inflate(one[i], cases[i].data.size()), cases[i].data);
  }
  EXPECT_TRUE(deflate::compress_all({}, deflate::kLevel, 4).empty());
}

// compressBound covers the worst case, so the buffer can't run short. Level 1 packs loosely, which
// leaves recompression room to gain.
std::string zlib_of(const std::string& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 1),
      Z_OK);
  out.resize(n);
  return out;
}

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() % 7 * 37);  // few values, as pictures have
  return out;
}

TEST(Deflate, UndoesEveryPngRowFilter) {
  // RGB (3 bytes a pixel) and 1-bit gray (one byte a pixel at least), rows of
  // every filter type, each row's type chosen by its index.
  for (const auto& [row_bytes, pixel_bytes] :
       {std::pair<std::size_t, std::size_t>{30, 3}, {7, 1}}) {
    const std::string pixels = noise(row_bytes * 11, 3);
    std::string rows = testing::png_predict(pixels, row_bytes, pixel_bytes);
    deflate::undo_png_rows(rows, row_bytes, pixel_bytes);
    EXPECT_EQ(rows, pixels) << row_bytes;
  }
  // A short last row is completed with zeros; an unknown type leaves its row
  // as it is.
  std::string rows = std::string(
      "\x09"
      "abcd"
      "\x02"
      "\x01\x01",
      8);
  // The type 9 row stays "abcd". The type 2 row adds the byte above to each of its own, 01 01 00
  // 00 after filling up, which gives "bccd". The type bytes drop out.
  deflate::undo_png_rows(rows, 4, 1);
  EXPECT_EQ(rows,
            "abcd"
            "bccd");
}

TEST(Deflate, StoredFlateIsRecompressedFromWhatItInflatesTo) {
  const std::string pixels = noise(60 * 40, 5);
  const std::string text(20000, 'x');
  const std::string packed_text = zlib_of(text);
  const std::string packed_rows = zlib_of(testing::png_predict(pixels, 60, 3));
  std::string bad_sum = packed_text;
  // A zlib stream ends with its checksum, so this flips one bit there and leaves the packed data
  // intact.
  bad_sum.back() = static_cast<char>(bad_sum.back() ^ 1);
  const std::string cut = packed_text.substr(0, packed_text.size() / 2);
  const std::string trailing = packed_text + "\r\nendstream junk";
  // `true` marks data that is already zlib-packed; 60 and 3 are the bytes a row and a pixel of its
  // PNG rows.
  std::vector<deflate::Job> jobs = {
      {packed_text, packed_text.size(), true}, {packed_rows, 1 << 20, true, 60, 3},
      {bad_sum, bad_sum.size(), true},         {cut, cut.size(), true},
      {trailing, trailing.size(), true},
  };
  const std::vector<std::string> out = deflate::compress_all(jobs, deflate::kLevel, 2);
  ASSERT_EQ(out.size(), jobs.size());
  EXPECT_EQ(inflate(out[0], text.size()), text);
  EXPECT_LT(out[0].size(), packed_text.size());
  // Only the 2400 pixel bytes come back, without the 40 filter type bytes that were packed with
  // them.
  EXPECT_EQ(inflate(out[1], pixels.size()), pixels);
  EXPECT_TRUE(out[2].empty()) << "checksum that does not match";
  EXPECT_TRUE(out[3].empty()) << "cut short";
  EXPECT_EQ(inflate(out[4], text.size()), text) << "bytes after the zlib data";
}

}  // namespace
}  // namespace xov
