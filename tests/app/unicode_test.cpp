#include "app/unicode.h"

#include <gtest/gtest.h>

namespace xov::text {
namespace {

// Rectangle values of the findings file, OCR numbers and region fields all
// read numbers written as text through this one rule.
TEST(ParseDecimal, Table) {
  const struct {
    const char* in;
    std::optional<double> out;
  } cases[] = {
      {"2.5", 2.5},       {" -1e3 ", -1000.0}, {"+7", 7.0},         {"5.", 5.0},
      {".5", 0.5},        {"\xC2\xA0" "3\t", 3.0}, {"", std::nullopt}, {"+", std::nullopt},
      {"+-1", std::nullopt}, {"1e", std::nullopt}, {"0x10", std::nullopt}, {"1_0", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e400", std::nullopt}, {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
}  // namespace xov::text
