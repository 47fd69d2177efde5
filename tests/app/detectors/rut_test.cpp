/*
 * Table-driven checks of the RUT functions and of the pattern that finds RUTs in running text.
 * Each row of the first table sends one written form through normalizing, validating and the
 * natural-person test. The pattern goes through rut_matches, which turns UTF-8 into code points
 * and the hits back into UTF-8. It judges shape alone, so a wrong check character still matches.
 */
#include "app/detectors/rut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/unicode.h"

namespace xov {
namespace {

// For 12.345.678-5 the weights 2 to 7, repeated from the right, give 138; 138 mod 11 is 6, and 11
// - 6 is 5. A result of 10 is written K (1.000.005) and 11 is written 0 (12.000.002). Input with a
// single usable character compacts to the empty string.
TEST(Rut, NormalizeValidateNaturalPerson) {
  const struct {
    const char* written;
    const char* compact;
    bool valid;
    bool natural;
  } cases[] = {
      {"12.345.678-5", "123456785", true, true},
      {"12.345.678-6", "123456786", false, true},
      {"1.000.005-k", "1000005K", true, true},
      {"12.000.002-0", "120000020", true, true},
      {"1.234.567-4", "12345674", true, true},
      {"49.999.999-2", "499999992", true, true},
      {"50.000.000-7", "500000007", true, false},  // the bound is a company RUT
      {"76.543.210-3", "765432103", true, false},
      {"01.234.567-4", "012345674", true, true},
      {"RUT: 5", "", false, false},
      {"k", "", false, false},
      {"kk", "KK", false, false},
      {"1k.234.567-4", "1K2345674", false, false},                     // K inside the body
      {"\xEF\xBC\x91\xEF\xBC\x92.345.678-5", "3456785", false, true},  // full-width digits dropped
      // Long bodies: compared by value, no overflow; leading zeros ignored.
      {"000000000000000000000049999999-2",
       "000000000000000000000049999999"
       "2",
       true, true},
      {"99999999999999999999999999999999-5",
       "99999999999999999999999999999999"
       "5",
       true, false},
      {"123456789012345678901234567890-1",
       "123456789012345678901234567890"
       "1",
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(normalize_rut(c.written), c.compact);
    EXPECT_EQ(validate_rut(c.written), c.valid);
    // The body alone decides this: 12.345.678-6 still counts as a natural person although its
    // check character is wrong.
    EXPECT_EQ(is_natural_person_rut(c.written), c.natural);
  }
}

TEST(Rut, CheckCharacterOfLongBodyIsComputedWithoutOverflow) {
  // 40 nines: the weights of 40 places sum to 6 * 27 + 14 = 176, so the sum
  // is 9 * 176 = 1584 = 11 * 144, and the check character is "0".
  const std::string body(40, '9');
  EXPECT_TRUE(validate_rut(body + "-0"));
  EXPECT_FALSE(validate_rut(body + "-1"));
  EXPECT_FALSE(is_natural_person_rut(body + "-0"));
}

std::vector<std::string> rut_matches(const std::string& utf8) {
  // Match offsets count code points, so slices are cut from this UTF-32 copy; in UTF-8 a
  // full-width digit takes three bytes.
  const std::u32string u = text::to_u32(utf8);
  std::vector<std::string> out;
  for (const auto& m : RUT_PATTERN.find_all(u)) {
    out.push_back(text::to_utf8(std::u32string_view(u).substr(m.start, m.end - m.start)));
  }
  return out;
}

TEST(Rut, PatternOnShortTexts) {
  using V = std::vector<std::string>;
  // Some literals are split before the 5 because a hex escape such as \x93 would otherwise swallow
  // it as a further digit.
  const struct {
    std::string text;
    V matches;
  } cases[] = {
      {"12.345.678-5", {"12.345.678-5"}},
      {"12.345.678 - 5", {"12.345.678 - 5"}},
      {"12345678 5", {"12345678 5"}},
      {"12.345.678\xE2\x80\x93"
       "5",
       {"12.345.678\xE2\x80\x93"
        "5"}},
      {"12.345.678\n5", {"12.345.678\n5"}},
      {"12.345.678\xC2\xA0-\xC2\xA0"
       "5",
       {"12.345.678\xC2\xA0-\xC2\xA0"
        "5"}},
      {"12.345678-5", {"12.345678-5"}},
      {"12345.678-5", {"12345.678-5"}},
      {"1234567-8", {"1234567-8"}},
      {"(12.345.678-5)", {"12.345.678-5"}},
      {"RUT12.345.678-5", {}},
      {"123456785", {}},
      {"112.345.678-5", {}},
      {"12.345.678-55", {}},
      {"12.345.678-kg", {}},
      {"12.345.678-5\xCC\x81", {"12.345.678-5"}},  // a combining mark is no word character
      {"RUT 12.345.678-5 y 12.345.678-6 y 1.000.005-k",
       {"12.345.678-5", "12.345.678-6", "1.000.005-k"}},
      {"\xEF\xBC\x91\xEF\xBC\x92.345.678-5", {"\xEF\xBC\x91\xEF\xBC\x92.345.678-5"}},
      {"\xD9\xA1\xD9\xA2.345.678-5", {"\xD9\xA1\xD9\xA2.345.678-5"}},  // Arabic-Indic digits
  };
  for (const auto& c : cases) EXPECT_EQ(rut_matches(c.text), c.matches) << c.text;
}

}  // namespace
}  // namespace xov
