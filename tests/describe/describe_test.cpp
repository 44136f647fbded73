// CMD_DESCRIBE through OrxMain: the fixed numbers, the texts (the banner
// byte for byte), the fields it must leave alone, and that it needs no work
// area.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "entry/driver_api.h"

namespace {

// Four bytes of the 0x7E that describe() fills the params with, so a field the driver skipped
// still reads as this.
constexpr uint32_t KEPT = 0x7E7E7E7E;

DescribeParams describe(WorkArea* workArea = nullptr) {
  DescribeParams params;
  std::memset(&params, 0x7E, sizeof params);
  DriverRequest request;
  // Junk in the rest of the request shows that the command gets by with the three fields set
  // below.
  std::memset(&request, 0xA5, sizeof request);
  request.workArea = workArea;
  request.command = CMD_DESCRIBE;
  request.params = &params;
  EXPECT_EQ(OrxMain(&request), DRV_OK);
  return params;
}

// The banner as the host expects it, put together from its parts.
std::string expectedBanner() {
  auto run = [](int count, unsigned char c) { return std::string(static_cast<size_t>(count), static_cast<char>(c)); };
  // One banner line is a space, a frame character, 61 characters inside, a frame character and the
  // newline: 65 bytes.
  auto line = [](unsigned char open, const std::string& inner, unsigned char close) {
    return " " + std::string(1, static_cast<char>(open)) + inner + std::string(1, static_cast<char>(close)) + "\n";
  };
  // 1 + 5 + 6 + 6 + 6 = 24 characters; with the 13 of the title and 24 mirrored ones the inside
  // comes to 61.
  const std::string shading = " " + run(5, 0xDB) + run(6, 0xB2) + run(6, 0xB1) + run(6, 0xB0);
  const std::string mirrored = run(6, 0xB0) + run(6, 0xB1) + run(6, 0xB2) + run(5, 0xDB) + " ";
  // Each padding fills its text up to 61, for example 12 + 37 + 12. The version text has 12
  // characters, which leaves an odd 49 to share, hence 24 and 25. In all 1 + 6 * 65 = 391 bytes.
  return "\n" + line(0xC9, run(61, 0xCD), 0xBB) + line(0xBA, shading + " O R X T I P " + mirrored, 0xBA) +
         line(0xBA, run(12, ' ') + "T.I. - 545 family , driver Installed." + run(12, ' '), 0xBA) +
         line(0xBA, run(14, ' ') + "CAMP, Tcp/Ip Protocol via CP-2572" + run(14, ' '), 0xBA) +
         line(0xBA, run(24, ' ') + "Version 7.00" + run(25, ' '), 0xBA) + line(0xC8, run(61, 0xCD), 0xBC);
}

TEST(Describe, FixedNumbersAndNoOtherField) {
  const DescribeParams params = describe();
  EXPECT_EQ(params.kind, 70);
  EXPECT_EQ(params.workAreaSize, 5016);
  // The literal above pins the number the host is told, and this ties it to the structure: a
  // change to WorkArea's size fails here.
  EXPECT_EQ(params.workAreaSize, static_cast<int32_t>(sizeof(WorkArea)));
  EXPECT_EQ(params.one, 1);
  EXPECT_EQ(params.three, 3);
  EXPECT_EQ(params.untouched[0], KEPT);  // offset 20
  EXPECT_EQ(params.untouched[1], KEPT);  // offset 24
  EXPECT_STREQ(params.displayName, "T.I. - 545 family");
}

TEST(Describe, BannerByteForByte) {
  // The copy ends at the first zero byte, so the size check also proves where the terminator
  // stands.
  const std::string banner = describe().bannerText;
  ASSERT_EQ(banner.size(), 391u);
  const std::string expected = expectedBanner();
  ASSERT_EQ(expected.size(), 391u);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(banner[i]), static_cast<unsigned char>(expected[i])) << "byte " << i;
  }

  // The shape: a newline, six lines of 64 characters and their newlines.
  ASSERT_EQ(banner[0], '\n');
  const unsigned char opening[] = {0xC9, 0xBA, 0xBA, 0xBA, 0xBA, 0xC8};
  const unsigned char closing[] = {0xBB, 0xBA, 0xBA, 0xBA, 0xBA, 0xBC};
  for (size_t row = 0; row < 6; ++row) {
    // Skips the leading newline: row 0 starts at byte 1 and row 5 at 326, ending with the banner's
    // last byte, 390.
    const std::string line = banner.substr(1 + 65 * row, 65);
    EXPECT_EQ(line.find('\n'), 64u) << "line " << row + 1;
    EXPECT_EQ(line[0], ' ');
    EXPECT_EQ(static_cast<unsigned char>(line[1]), opening[row]);
    EXPECT_EQ(static_cast<unsigned char>(line[63]), closing[row]);
  }

  // The title line mirrors around its 13-character title.
  const std::string inner = banner.substr(1 + 65 + 2, 61);
  // inner starts behind the second line's space and frame character, so the title sits at 24 to 36
  // and the right shading starts at 37.
  EXPECT_EQ(inner.substr(24, 13), " O R X T I P ");
  const std::string left = inner.substr(0, 24);
  const std::string right = inner.substr(37, 24);
  EXPECT_EQ(left, std::string(right.rbegin(), right.rend()));
}

TEST(Describe, SameTextsEveryTimeWhateverTheWorkArea) {
  const DescribeParams first = describe();
  auto dirty = std::make_unique<WorkArea>();
  std::memset(dirty.get(), 0xC3, sizeof(WorkArea));
  // No work area, one full of junk, and an address where no object lives: reading through the last
  // would most likely crash.
  WorkArea* const areas[] = {nullptr, dirty.get(), reinterpret_cast<WorkArea*>(uintptr_t{1})};
  for (WorkArea* area : areas) {
    const DescribeParams again = describe(area);
    // EXPECT_EQ compares C strings by address, so this asks for the same stored text on each call,
    // not just equal characters.
    EXPECT_EQ(again.displayName, first.displayName);
    EXPECT_EQ(again.bannerText, first.bannerText);
    EXPECT_EQ(again.kind, 70);
    EXPECT_EQ(again.workAreaSize, 5016);
  }
  // The command must not write to the work area either: every byte still holds the fill.
  for (size_t i = 0; i < sizeof(WorkArea); ++i) {
    ASSERT_EQ(reinterpret_cast<const unsigned char*>(dirty.get())[i], 0xC3) << "work area byte " << i;
  }
}

}  // namespace
