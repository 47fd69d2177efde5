/*
 * Encodes small pictures in memory with known settings and checks what the JPEG header code
 * recovers or removes from them. The encoder's output is the reference: size, sampling and quality
 * must read back as they were set, and damaged or foreign bytes must give no result. For metadata
 * removal, hand-built segments are spliced in right after the two-byte start marker, so the
 * expected output can be put together from the same pieces. The last test feeds quantization
 * tables that no quality setting was asked to produce.
 */
#include "app/jpeg_pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xov {
namespace {

// The samples form a gradient that wraps at 256, with rows packed without padding, so the stride
// is w * components. The result is copied by explicit size because JPEG data contains NUL bytes.
std::string encoded(int w, int h, int components, const output::JpegSettings& settings) {
  std::vector<unsigned char> samples;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * components; ++x) {
      samples.push_back(static_cast<unsigned char>((x * 7 + y * 3) % 256));
    }
  }
  const output::Jpeg j =
      output::encode_jpeg_samples(samples.data(), w, h, components, w * components, settings);
  return std::string(reinterpret_cast<const char*>(j.data.get()), j.size);
}

TEST(JpegPictures, SizeSamplingAndQualityAreReadBackFromTheHeader) {
  const struct {
    int quality, components, h, v;
  } cases[] = {{10, 3, 2, 2}, {35, 1, 1, 1}, {50, 3, 1, 1}, {68, 3, 2, 1},
               {80, 3, 2, 2}, {92, 1, 1, 1}, {100, 3, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    output::JpegSettings settings;
    settings.quality = c.quality;
    // Only the first component's factors are set; the checks below expect the other two to read
    // back as 1.
    settings.sampling[0][0] = c.h;
    settings.sampling[0][1] = c.v;
    const std::string jpeg = encoded(40, 24, c.components, settings);
    const std::optional<jpeg::Source> s =
        jpeg::read_source(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width, 40);
    EXPECT_EQ(s->height, 24);
    EXPECT_EQ(s->components, c.components);
    EXPECT_EQ(s->settings.quality, c.quality);
    EXPECT_EQ(s->settings.sampling[0][0], c.h);
    EXPECT_EQ(s->settings.sampling[0][1], c.v);
    if (c.components == 3) {
      EXPECT_EQ(s->settings.sampling[1][0], 1);
      EXPECT_EQ(s->settings.sampling[2][1], 1);
    }
  }
}

TEST(JpegPictures, OtherDataGivesNoSource) {
  output::JpegSettings settings;
  const std::string good = encoded(16, 16, 3, settings);
  const std::string cases[] = {
      "",
      "\xFF\xD8",
      "\x89PNG\r\n\x1A\n0000000000000000",
      good.substr(0, 30),                                        // cut inside the tables
      "\xFF\xD8\xFF\xDB\x00\x43\x00" + std::string(10, '\x01'),  // short table
  };
  for (const std::string& data : cases) {
    EXPECT_FALSE(
        jpeg::read_source(reinterpret_cast<const unsigned char*>(data.data()), data.size()))
        << testing::PrintToString(data);
  }
}

// A header segment: marker, big-endian length (payload and length bytes),
// payload.
std::string segment(unsigned char marker, const std::string& payload) {
  const std::size_t n = payload.size() + 2;
  // The length counts its own two bytes: the 12 characters of "Scanner 3000" give n = 14, written
  // as 00 0E. A payload over 65533 bytes would not fit the field.
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8),
                     static_cast<char>(n & 0xFF)} +
         payload;
}

TEST(JpegPictures, MetadataSegmentsHoldingAValueGoAndTheRestStaysByteForByte) {
  const std::string plain = encoded(40, 24, 3, {});
  std::string utf16;
  // Little-endian UTF-16: each ASCII character is followed by a NUL, which `holds` skips so that
  // one search finds the value in both encodings.
  for (char ch : std::string("RUT 12.345.678-5")) utf16 += std::string{ch, '\0'};
  const std::string kept = segment(0xFE, "Scanner 3000");
  const std::string with_value = plain.substr(0, 2) + segment(0xFE, "Escaneado: RUT 12.345.678-5") +
                                 segment(0xE1, std::string("Exif\0\0", 6) + utf16) + kept + "\xFF" +
                                 plain.substr(2);  // a fill byte before the next
  auto holds = [](std::string_view seg) {
    std::string text;
    for (char ch : seg) {
      if (ch != '\0') text += ch;
    }
    return text.find("12.345.678-5") != std::string::npos;
  };
  auto strip = [&](const std::string& data) {
    return jpeg::without_segments(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                  holds);
  };
  EXPECT_EQ(strip(with_value), plain.substr(0, 2) + kept + "\xFF" + plain.substr(2));
  // Nothing to drop, or no JPEG header to read through: no result.
  for (const std::string& data :
       {plain, plain.substr(0, 2) + kept + plain.substr(2), std::string("\x89PNG\r\n\x1A\n"),
        plain.substr(0, 2) + segment(0xFE, "RUT 12.345.678-5").substr(0, 12)}) {
    EXPECT_FALSE(strip(data)) << testing::PrintToString(data.substr(0, 16));
  }
}

TEST(JpegPictures, QualityOfATableNotMadeByLibjpeg) {
  std::array<int, 64> ones;
  // libjpeg clamps table entries to at least 1, so quality 100 gives all ones; at quality 1 every
  // entry is capped at 255.
  ones.fill(1);
  EXPECT_EQ(jpeg::estimate_quality(ones), 100);
  std::array<int, 64> coarse;
  coarse.fill(255);
  EXPECT_EQ(jpeg::estimate_quality(coarse), 1);
  // Another encoder's rounding of libjpeg's quality 60: still 60.
  output::JpegSettings settings;
  settings.quality = 60;
  const std::string jpeg = encoded(8, 8, 1, settings);
  const std::size_t dqt = jpeg.find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  std::string changed = jpeg;
  for (std::size_t k = 0; k < 64; k += 5) {
    // The 64 entries start 5 bytes after the marker: two for the marker, two for the length, one
    // for precision and table number. Every fifth entry moves by one, down at k = 0, up at k = 5,
    // so the shifts nearly cancel out.
    auto& v = reinterpret_cast<unsigned char&>(changed[dqt + 5 + k]);
    v = static_cast<unsigned char>(k % 2 ? v + 1 : v - 1);
  }
  const std::optional<jpeg::Source> s =
      jpeg::read_source(reinterpret_cast<const unsigned char*>(changed.data()), changed.size());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->settings.quality, 60);
}

}  // namespace
}  // namespace xov
