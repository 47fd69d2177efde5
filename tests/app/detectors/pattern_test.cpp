/*
 * Checks the regular-expression notation that Pattern accepts, and what its searches return, on
 * small hand-written texts. Most tests pass UTF-8 through a helper that converts it to code
 * points, runs find_all and cuts out the matched texts; the others call find_all directly to look
 * at offsets, counts or exceptions. The last test compares three ways of searching, find_all,
 * find_all_unfiltered and PatternSet::for_each, over random texts and requires identical spans.
 * Patterns used for matching are function-local statics, so each is constructed once, while the
 * malformed ones are built afresh in their loop.
 */
#include "app/detectors/pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/detectors/rules.h"
#include "app/detectors/rut.h"
#include "app/unicode.h"

namespace xov {
namespace {

// The matched texts of `pattern` over `text` (both UTF-8).
std::vector<std::string> matches(const Pattern& pattern, const std::string& text) {
  // Match offsets count code points, so the slice has to be cut from the UTF-32 text and converted
  // back afterwards; using them as indexes into the UTF-8 input would split characters.
  const std::u32string u = text::to_u32(text);
  std::vector<std::string> out;
  for (const auto& m : pattern.find_all(u)) {
    out.push_back(text::to_utf8(std::u32string_view(u).substr(m.start, m.end - m.start)));
  }
  return out;
}

using V = std::vector<std::string>;

TEST(Pattern, DigitIsAnyDecimalDigit) {
  static const Pattern digits(R"(\d+)");
  // All five digits form one run although they come from four scripts, so the expected result is a
  // single match without the letters at either end.
  EXPECT_EQ(matches(digits, "a12\xEF\xBC\x91\xD9\xA2\xE0\xA5\xA9z"),  // ASCII, full-width,
            V{"12\xEF\xBC\x91\xD9\xA2\xE0\xA5\xA9"});                 // Arabic-Indic, Devanagari
  // Numbers that are not decimal digits: superscript two (No), Roman twelve (Nl).
  EXPECT_EQ(matches(digits, "\xC2\xB2\xE2\x85\xAB"), V{});
}

TEST(Pattern, SpaceIsExactlyTheEngineSet) {
  static const Pattern space(R"(\s)");
  // The same escape inside brackets is checked separately, so that the class form cannot drift
  // from the bare form.
  static const Pattern in_class(R"([\s])");
  for (char32_t c = 0; c < 0x3100; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::u32string one(1, c);
    // text::is_space is the reference here: a change to its set must be matched by the pattern
    // engine, or this loop fails at the differing code point.
    const bool expected = text::is_space(c);
    EXPECT_EQ(space.find_all(one).size(), expected ? 1u : 0u)
        << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(in_class.find_all(one).size(), expected ? 1u : 0u)
        << std::hex << static_cast<unsigned>(c);
  }
  // Members that the matcher's own white space differs on.
  for (char32_t c : {0x1C, 0x1D, 0x1E, 0x1F, 0x85})
    EXPECT_EQ(space.find_all(std::u32string(1, c)).size(), 1u);
  // Zero width space, Mongolian vowel separator and the byte order mark are invisible but are not
  // white space, so neither form may start to accept them.
  for (char32_t c : {0x200B, 0x180E, 0xFEFF})
    EXPECT_TRUE(space.find_all(std::u32string(1, c)).empty());
}

TEST(Pattern, WordBoundaryUsesLettersAndNumbersButNoMarks) {
  // Since x is itself a word character, each \b holds only where the neighbour is the text's edge
  // or not a word character. One match therefore means that both neighbours are outside the word
  // set.
  static const Pattern word(R"(\bx\b)");
  const struct {
    const char* text;
    bool found;
  } cases[] = {
      {"x", true},
      {"(x)", true},
      {"\xCC\x81x\xCC\x81", true},  // combining acute on both sides: not word characters
      {"\xC3\xB1x", false},         // Ll
      {"\xCA\xB0x", false},         // Lm
      {"\xC7\x85x", false},         // Lt
      {"\xE4\xB8\xADx", false},     // Lo
      {"\xC2\xB2x", false},         // No
      {"\xE2\x85\xABx", false},     // Nl
      {"\xD9\xA1x", false},         // Nd
      {"_x", false},
      {"x-", true},
      {"\xC2\xA0x\xC2\xA0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(word, c.text).size(), c.found ? 1u : 0u) << c.text;

  // A boundary next to characters that may or may not be word characters.
  static const Pattern mixed(R"(\b[a.]+\b)");
  // At the first "a" the greedy run takes "a." but ends between a full stop and a space, which is
  // no boundary, so it gives the full stop back and matches "a".
  EXPECT_EQ(matches(mixed, ".a. a"), V({"a", "a"}));
  // The match may begin with a full stop because the letter before it creates the boundary there;
  // the run then reaches the final "a", whose right side is the end of the text.
  EXPECT_EQ(matches(mixed, "\xC3\xB1..a"), V{"..a"});
}

TEST(Pattern, DotAndEscapes) {
  static const Pattern dot(R"(a.b)");
  // Only the line feed stops the dot: carriage return, U+2028 and U+2029 are all matched, and the
  // last pair, split by a line feed, is absent from the result.
  EXPECT_EQ(matches(dot,
                    "a\rb a\xE2\x80\xA8"
                    "b a\xE2\x80\xA9"
                    "b a\nb"),
            V({"a\rb",
               "a\xE2\x80\xA8"
               "b",
               "a\xE2\x80\xA9"
               "b"}));
  static const Pattern dash(R"(1\u20132[\u2013]3)");
  EXPECT_EQ(matches(dash,
                    "1\xE2\x80\x93"
                    "2\xE2\x80\x93"
                    "3 1-2-3"),
            V{"1\xE2\x80\x93"
              "2\xE2\x80\x93"
              "3"});
  static const Pattern quoted(R"(\+\.\(x\))");
  EXPECT_EQ(matches(quoted, "+.(x) +a(x)"), V{"+.(x)"});
}

TEST(Pattern, CaseFoldingIsSimpleAndOnlyWhereAsked) {
  static const Pattern caseless(R"(\b(código|m[eé]dica|qr)\b)", Pattern::kCaseless);
  // Folding ignores case but not accents: "codigo" is missing from the result because the pattern
  // spells only the accented form, while "medica" matches through its explicit [eé].
  EXPECT_EQ(matches(caseless,
                    "C\xC3\x93"
                    "DIGO c\xC3\xB3"
                    "digo codigo M\xC3\x89"
                    "DICA medica QR"),
            V({"C\xC3\x93"
               "DIGO",
               "c\xC3\xB3"
               "digo",
               "M\xC3\x89"
               "DICA",
               "medica", "QR"}));
  // Simple folding: KELVIN SIGN folds to k.
  static const Pattern k(R"(k)", Pattern::kCaseless);
  EXPECT_EQ(matches(k, "\xE2\x84\xAA").size(), 1u);

  // Without the flag letters match as written, and ASCII ranges stay ASCII.
  static const Pattern exact(R"([A-Za-z]+)");
  // The Kelvin sign and the long s fold to k and s, so if folding leaked into this pattern they
  // would join the neighbouring letters into longer runs. Here they separate them.
  EXPECT_EQ(matches(exact,
                    "ab\xC3\xA9"
                    "c\xE2\x84\xAA"
                    "d\xC5\xBF"
                    "e"),
            V({"ab", "c", "d", "e"}));
  static const Pattern lower(R"(qr)");
  EXPECT_EQ(matches(lower, "QR qr"), V{"qr"});
}

TEST(Pattern, LeftmostNonOverlappingInWrittenOrder) {
  static const Pattern alt(R"(a|ab)");
  // The first alternative that succeeds wins, even where a later one would match more, so "ab"
  // yields "a".
  EXPECT_EQ(matches(alt, "ab ab"), V({"a", "a"}));
  // Look-behind sees the text before where the next search starts.
  static const Pattern pairs(R"((?<!\d)\d\d)");
  // After "12" the search resumes at the 3, but the look-behind still sees the 2 and rejects "34".
  // Treating the resume point as a text start would wrongly add it.
  EXPECT_EQ(matches(pairs, "1234 56"), V({"12", "56"}));
  static const Pattern ahead(R"(\d(?!\d))");
  EXPECT_EQ(matches(ahead, "123"), V{"3"});
  // Greedy, giving back what the rest needs.
  static const Pattern greedy(R"(\d{1,2}\.?\d{3})");
  // \d{1,2} first takes "12", leaving two digits where three are needed; it gives back the 2 and
  // the match becomes 1 plus 234.
  EXPECT_EQ(matches(greedy, "1234"), V{"1234"});
  const std::u32string u = U"xx ab";
  const auto found = alt.find_all(u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, 3u);
  // The end offset is exclusive: "a" at index 3 ends at 4.
  EXPECT_EQ(found[0].end, 4u);
}

TEST(Pattern, OffsetsCountCodePoints) {
  static const Pattern at(R"(@)");
  // The three characters before the "@" take 2, 3 and 4 bytes in UTF-8, and the last needs two
  // UTF-16 units. Offset 3 is thus right only for code points; bytes would give 9 and UTF-16 units
  // 4.
  const std::u32string u = text::to_u32("\xC3\xB1\xE4\xB8\xAD\xF0\x9F\x98\x80@");
  const auto found = at.find_all(u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, 3u);
}

TEST(Pattern, FailuresAreErrorsNotMisses) {
  // Catastrophic backtracking hits the match limit: an error, never "no match".
  static const Pattern runaway(R"((?:a+)+\d)");
  // The nested repeats can split the 40 letters in 2^39 ways, and none of them is followed by a
  // digit.
  EXPECT_THROW(runaway.find_all(std::u32string(40, U'a') + U"c"), PatternError);

  // Constructs outside the notation are rejected when first used.
  for (const char* bad : {R"(\w)", R"(\bx\B)", R"(a(b)", R"(a)b)", R"([ab)", R"(^a)", R"(x{3,1})",
                          R"(\u12)", R"((?i)a)", R"(a**)", R"(\1)"}) {
    // Construction stands outside the EXPECT_THROW because it must succeed even for a malformed
    // pattern; the error surfaces at the first search.
    const Pattern p(bad);
    EXPECT_THROW(p.find_all(U"a"), PatternError) << bad;
  }

  static const Pattern any(R"(a)");
  std::u32string bad_text = U"a";
  bad_text += static_cast<char32_t>(0xD800);
  EXPECT_THROW(any.find_all(bad_text), std::invalid_argument);
  EXPECT_TRUE(any.find_all(U"").empty());
}

// The candidate filter only skips positions where the matcher would fail:
// filtered, unfiltered and set-wide searches give the same matches, on texts
// made of the characters and words that the filter's facts are about.
TEST(Pattern, CandidateFilterFindsEveryMatch) {
  // These local patterns vary how a match can begin: at a boundary next to optional word
  // characters, with an optional prefix, with a repeat that may be empty (x*y can start at y), or
  // after a look-behind with case folding.
  static const Pattern boundary_run(R"(\b[a.]+@[a-z]+\b)");
  static const Pattern boundary_class(R"(\b[a.%]+\b)");
  static const Pattern optional_group(R"((?<!\d)(?:\+?56\s*)?(?:0?9\d{2}|4[1-5]\d)(?!\d))");
  static const Pattern repeats(R"((?:ab)+c|x*y\d)", Pattern::kCaseless);
  static const Pattern lookbehind(R"((?<![a-z])k[aá]s)", Pattern::kCaseless);
  static const Pattern nested(R"(\b(?:(?:de|del)\s+)?(calle|av\.?)\b.{0,5})", Pattern::kCaseless);
  const std::vector<const Pattern*> patterns = {
      &RUT_PATTERN,     &EMAIL_PATTERN,     &PHONE_PATTERN, &BANK_CONTEXT, &BANK_NUMBER,
      &ADDRESS_PATTERN, &SENSITIVE_PATTERN, &QR_HINT,       &boundary_run, &boundary_class,
      &optional_group,  &repeats,           &lookbehind,    &nested};
  // Whole phrases are mixed with single characters so that random joins give complete matches as
  // well as near misses, such as a number with one more digit glued to it.
  const std::vector<std::u32string> pieces = {U"a",
                                              U"b",
                                              U"c",
                                              U"k",
                                              U"K",
                                              U"\u212A",
                                              U"s",
                                              U"x",
                                              U"y",
                                              U"q",
                                              U"r",
                                              U"\u00E1",
                                              U"\u00C1",
                                              U"\u00F1",
                                              U"0",
                                              U"1",
                                              U"4",
                                              U"5",
                                              U"9",
                                              U"\uFF11",
                                              U"\u0661",
                                              U" ",
                                              U"\n",
                                              U"\u00A0",
                                              U"\u2009",
                                              U"\u0301",
                                              U".",
                                              U"-",
                                              U"\u2013",
                                              U"@",
                                              U"%",
                                              U"+",
                                              U"_",
                                              U"(",
                                              U"\u00B2",
                                              U"12.345.678-5",
                                              U"9 1234 5678",
                                              U"+56",
                                              U"banco",
                                              U"N\u00DAMERO DE cuenta",
                                              U"Dep\u00F3sito",
                                              U"calle",
                                              U"Av.",
                                              U"depto",
                                              U"regi\u00F3n",
                                              U"diagn\u00F3stico",
                                              U"LICENCIA M\u00C9DICA",
                                              U"c\u00F3digo QR",
                                              U"qr",
                                              U"juan.perez@mail.cl",
                                              U"a.a@ab",
                                              U"del",
                                              U"de ",
                                              U"ab",
                                              U"abc",
                                              U"k\u00E1s",
                                              U"123456",
                                              U"1234567890"};
  // The fixed seed makes each run generate the same texts, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::u32string text;
    // Between 0 and 15 pieces are joined, so empty texts are covered too.
    const int n = static_cast<int>(rng() % 16);
    for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
    // A set holds at most kMaxPatterns, so the list is cut into consecutive groups, the last of
    // which may be shorter.
    for (std::size_t i = 0; i < patterns.size(); i += PatternSet::kMaxPatterns) {
      const std::vector<const Pattern*> group(
          patterns.begin() + static_cast<long>(i),
          patterns.begin() +
              static_cast<long>(std::min(patterns.size(), i + PatternSet::kMaxPatterns)));
      static std::vector<std::unique_ptr<PatternSet>> sets;
      // Sets are built during the first round and reused afterwards. This relies on the groups
      // being the same in every round and visited in ascending order, so that a set's index equals
      // i / kMaxPatterns.
      if (sets.size() <= i / PatternSet::kMaxPatterns)
        sets.push_back(std::make_unique<PatternSet>(group));
      const PatternSet& set = *sets[i / PatternSet::kMaxPatterns];
      std::vector<std::vector<std::pair<std::size_t, std::size_t>>> by_set(group.size());
      // The mask selects patterns by their position in the group; setting bit 0 ensures that at
      // least one is searched. With a mask of 5, patterns 0 and 2 are searched and pattern 1 must
      // report nothing.
      const unsigned which = static_cast<unsigned>(rng()) | 1u;
      // Matches are gathered by pattern, so the order between different patterns is not checked,
      // but the order within each one is. The index k must stay below the group's size, even when
      // higher mask bits are set.
      set.for_each(Pattern::Subject(text), which, [&](std::size_t k, const Pattern::Match& m) {
        by_set[k].emplace_back(m.start, m.end);
      });
      for (std::size_t k = 0; k < group.size(); ++k) {
        std::vector<std::pair<std::size_t, std::size_t>> plain, filtered;
        // The unfiltered search is the reference for both other results.
        for (const auto& m : group[k]->find_all_unfiltered(text))
          plain.emplace_back(m.start, m.end);
        for (const auto& m : group[k]->find_all(text)) filtered.emplace_back(m.start, m.end);
        const std::string shown = text::to_utf8(text);
        ASSERT_EQ(filtered, plain) << group[k]->source() << " on " << shown;
        if (which & (1u << k)) {
          ASSERT_EQ(by_set[k], plain) << group[k]->source() << " on " << shown;
        } else {
          ASSERT_TRUE(by_set[k].empty());
        }
      }
    }
  }
}

}  // namespace
}  // namespace xov
