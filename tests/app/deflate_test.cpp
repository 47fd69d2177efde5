#include "app/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace xov {
namespace {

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

}  // namespace
}  // namespace xov
