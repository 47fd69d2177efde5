/*
 * Runs the two text-to-number parsers over tables of inputs. Each row pairs a text with the value
 * it must give, and an empty optional means that the text must be rejected. Surrounding blanks,
 * the no-break space included, and a leading plus sign are accepted by both.
 */
#include "app/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace xov::text {
namespace {

// Rectangle values of the findings file, OCR numbers and region fields all
// read numbers written as text through this one rule.
TEST(ParseDecimal, Table) {
  const struct {
    const char* in;
    // Compared exactly, without tolerance, since a double holds each expected value exactly.
    // "1e400" exceeds the range of double and must be rejected rather than become infinity.
    std::optional<double> out;
  } cases[] = {
      {"2.5", 2.5},
      {" -1e3 ", -1000.0},
      {"+7", 7.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"\xC2\xA0"
       "3\t",
       3.0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
      {"1_0", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"1e400", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.in), c.out) << '"' << c.in << '"';
}

// The command line's integers and the OCR regions' offsets.
TEST(ParseWhole, Table) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* in;
    std::optional<std::int64_t> out;
    bool saturated;
  } cases[] = {
      {"12", 12, false},
      {" -3\t", -3, false},
      {"+7", 7, false},
      {"\xC2\xA0"
       "5\xE2\x80\x83",
       5, false},  // no-break and em spaces
      {"-0", 0, false},
      {"9223372036854775807", kMax, false},
      {"-9223372036854775808", kMin, false},
      {"9223372036854775808", kMax, true},
      {"-9223372036854775809", kMin, true},
      {"123456789012345678901234567890", kMax, true},
      {"", std::nullopt, false},
      {"-", std::nullopt, false},
      {"+-1", std::nullopt, false},
      {"1.0", std::nullopt, false},
      {"1 2", std::nullopt, false},
      {"1_0", std::nullopt, false},
      {"0x10", std::nullopt, false},
      {"\xD9\xA3", std::nullopt, false},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected flag, so the check below passes only if parse_whole
    // writes it on success, for false as well as true.
    bool saturated = !c.saturated;
    EXPECT_EQ(parse_whole(c.in, &saturated), c.out) << '"' << c.in << '"';
    // A rejected text puts no demand on the flag.
    if (c.out) {
      EXPECT_EQ(saturated, c.saturated) << '"' << c.in << '"';
    }
  }
  EXPECT_EQ(parse_whole("42"), 42);
}

}  // namespace
}  // namespace xov::text
