/*
 * Checks half-even rounding, the JSON text helpers and the lenient reader of reviewed findings,
 * all on inputs built in memory. Findings text takes two steps: `json_text::parse`, given the
 * `is_reviewed_member` filter, builds the list, and `read_reviewed_findings` turns it into
 * records. `Json::parse` serves as the reference for values, member order and error texts. The
 * rounding test changes the floating-point mode while it runs and sets it to nearest before its
 * last checks.
 */
#include "app/models.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "app/json_text.h"

namespace xov {
namespace {

// Duplicate keys and progress percentages both round this way, so the result
// must not follow the floating-point rounding mode.
TEST(RoundHalfEven, TiesGoToEvenInEveryRoundingMode) {
  // Ties fall on both sides of an even number: 36.5 goes down to 36 and 37.5 up to 38, so neither
  // half-up nor half-down rounding passes. 1e17 lies above 2^53, where every double is already
  // whole, and must come back unchanged.
  const struct {
    double in;
    double out;
  } cases[] = {
      {36.5, 36.0}, {37.5, 38.0}, {0.5, 0.0},   {1.5, 2.0},   {2.4999, 2.0}, {2.5001, 3.0},
      {-0.5, 0.0},  {-1.5, -2.0}, {-2.5, -2.0}, {-2.6, -3.0}, {41.0, 41.0},  {1e17, 1e17},
  };
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const auto& c : cases) EXPECT_EQ(round_half_even(c.in), c.out) << c.in << " mode " << mode;
  }
  std::fesetround(FE_TONEAREST);
  // -0.0 and 0.0 must be one key.
  EXPECT_FALSE(std::signbit(round_half_even(-0.0)));
  // `EXPECT_EQ` takes -0.0 and 0.0 as equal, so only the sign bit shows that a small negative
  // input loses its sign.
  EXPECT_FALSE(std::signbit(round_half_even(-0.4)));
  EXPECT_EQ(round_half_even(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""))));
}

TEST(JsonText, ScalarsAndEscapes) {
  EXPECT_EQ(json_text::scalar(Json()), "null");
  EXPECT_EQ(json_text::scalar(Json(false)), "false");
  EXPECT_EQ(json_text::scalar(Json(-12)), "-12");
  // The largest unsigned 64-bit value: it does not fit a signed integer, and a double would round
  // it to 2^64.
  EXPECT_EQ(json_text::scalar(Json(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(json_text::scalar(Json(72.0)), "72.0");
  EXPECT_THROW(json_text::scalar(Json("x")), std::invalid_argument);
  EXPECT_THROW(json_text::scalar(Json::array()), std::invalid_argument);

  EXPECT_EQ(json_text::short_escape('\n'), "\\n");
  EXPECT_EQ(json_text::short_escape('"'), "\\\"");
  EXPECT_EQ(json_text::short_escape('\\'), "\\\\");
  // An empty result means the character has no short form; the slash needs no escape in JSON.
  EXPECT_EQ(json_text::short_escape('\x01'), "");
  EXPECT_EQ(json_text::short_escape('/'), "");
  // One half of a surrogate pair is escaped by itself, in lowercase hex. The six characters carry
  // no terminator, so the string needs the explicit size.
  const std::array<char, 6> e = json_text::unicode_escape(0xD83D);
  EXPECT_EQ(std::string(e.data(), e.size()), "\\ud83d");
}

TEST(ReviewedFindings, ReadLenientlyWithTheErrorsKeptForLater) {
  const std::vector<ReviewedFinding> list = read_reviewed_findings(Json::parse(R"([
      {"status": "aprobado", "page": " 2 ", "rect": {"x": "1.5", "y": 2, "width": 3, "height": 4}},
      {"status": "modificado", "page": true, "rect": {"x": 1, "height": "a"}, "text": null},
      {"status": 5, "page": 3.9, "rect": 0, "text": false, "type": null}])"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].applied());
  EXPECT_EQ(list[0].page_number, 2);
  EXPECT_EQ(list[0].rect, (PdfRect{1.5, 2, 3, 4}));
  EXPECT_EQ(list[0].type, "otro");
  EXPECT_EQ(list[0].page, " 2 ");

  EXPECT_TRUE(list[1].applied());
  // A bad member does not stop the reading: its message is stored in the record. Messages count
  // findings from 1, so index 1 is "hallazgo 2".
  EXPECT_EQ(list[1].page_error, "El hallazgo 2 tiene un \"page\" que no es un numero de pagina.");
  // This rect also lacks "width" and has a "height" that is no number, but only the missing "y" is
  // reported.
  EXPECT_EQ(list[1].rect_error, "El hallazgo 2 no tiene \"y\" en su \"rect\".");
  EXPECT_EQ(list[1].text_form, ReviewedFinding::TextForm::kNull);

  EXPECT_FALSE(list[2].approved());
  EXPECT_FALSE(list[2].has_rect);
  EXPECT_EQ(list[2].page_number, 3);
  EXPECT_EQ(list[2].text_form, ReviewedFinding::TextForm::kEmpty);
  EXPECT_TRUE(list[2].type.is_null());

  EXPECT_TRUE(read_reviewed_findings(Json::object()).empty());
  EXPECT_TRUE(read_reviewed_findings("").empty());
  for (const Json& bad : {Json(42), Json("x"), Json::parse(R"([{}, 7])")}) {
    EXPECT_THROW(read_reviewed_findings(bad), std::runtime_error) << bad.dump();
  }
}

// The reader gives what Json::parse gives: values, member order, repeated
// members (first place, last value) in objects small and large, and the same
// exceptions with the same texts.
TEST(JsonText, ParseAgreesWithTheLibrary) {
  std::string large = "{";
  // 100 members share 60 names, so m0 to m39 come twice. "m3" gets 3, then 63, then the object
  // added last, and must still stand fourth.
  for (int k = 0; k < 100; ++k)
    large += "\"m" + std::to_string(k % 60) + "\": " + std::to_string(k) + ",";
  large += "\"m3\": {\"a\": [1, {\"b\": null}], \"a\": 2.5}}";
  const std::string texts[] = {
      R"([{"z": 1, "a": [true, false, null, -3, 18446744073709551615, -0.0, 1e300, "\u00e9\ud83d\ude00"],
          "z": {"q": []}, "m": {}}, [], 0, "x"])",
      "7",
      " \"solo\" ",
      large,
      "[" + large + ", " + large + "]",
  };
  for (const std::string& t : texts) {
    const Json ours = json_text::parse(t);
    const Json theirs = Json::parse(t);
    EXPECT_EQ(ours, theirs) << t;
    // Equality lets an integer match a double of the same value and ignores the sign of zero; the
    // dumped text tells them apart.
    EXPECT_EQ(ours.dump(), theirs.dump()) << t;
  }
  for (const char* bad :
       {"", "[1,]", "{\"a\" 1}", "[1] 2", "[\"\\x\"]", "[1e999999999999999999]", "{\"a\": [}"}) {
    const auto error_of = [](const auto& parse) -> std::string {
      try {
        parse();
      } catch (const Json::exception& e) {
        return e.what();
      }
      return "";
    };
    const std::string expected = error_of([&] { return Json::parse(bad); });
    // Without this, an input that both parsers accept would give two empty strings and pass as
    // agreement.
    EXPECT_FALSE(expected.empty()) << bad;
    EXPECT_EQ(error_of([&] { return json_text::parse(bad); }), expected) << bad;
  }
}

// Members no step reads are left out of the findings as they are read, at
// any depth below them; what the steps read stays whole. The list's shape is
// the same (empty objects stay objects), and an object of 200,000 members
// under a member that is read parses in one pass.
TEST(JsonText, ParseLeavesOutMembersNoStepReads) {
  std::string extra;
  for (int k = 0; k < 200000; ++k)
    extra += ", \"k" + std::to_string(k) + "\": [" + std::to_string(k) + "]";
  const std::string text = R"([{"id": "f1", "status": "aprobado")" + extra +
                           R"(, "rect": {"x": 1, "y": 2, "width": 3, "height": 4, "k": {"id": 1}},
      "similarKey": {"status": [{"text": 1}]}, "page": 1, "text": "a", "type": {"id": [1]}},
      {}, {"id": 2}, {"source": "manual", "confidence": "alta", "masked": "a***"}])";
  const Json j = json_text::parse(text, is_reviewed_member);
  EXPECT_EQ(j, Json::parse(R"([{"status": "aprobado",
      "rect": {"x": 1, "y": 2, "width": 3, "height": 4, "k": {"id": 1}}, "page": 1, "text": "a",
      "type": {"id": [1]}}, {}, {}, {"source": "manual", "confidence": "alta", "masked": "a***"}])"));
  EXPECT_EQ(read_reviewed_findings(j).size(), 4u);

  std::string wide = R"([{"status": "pendiente", "type": {)";
  for (int k = 0; k < 200000; ++k)
    wide += (k ? ", \"k" : "\"k") + std::to_string(k) + "\": " + std::to_string(k);
  wide += R"(, "k7": "again"}}])";
  const Json w = json_text::parse(wide, is_reviewed_member);
  const Json& type = w[0]["type"];
  ASSERT_EQ(type.size(), 200000u);
  EXPECT_EQ(type.begin().key(), "k0");
  // Insertion order ends at k199999, where sorted names would end at k99999. The repeated "k7"
  // adds no member and only replaces the value.
  EXPECT_EQ((--type.end()).key(), "k199999");
  EXPECT_EQ(type["k7"], "again");
}

}  // namespace
}  // namespace xov
