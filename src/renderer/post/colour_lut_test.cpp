/*
 * Tests the colour tables at three levels: whole loads from files, single readers on memory
 * streams, and evaluation or curves on records filled by hand. Whole loads go through loadLUTFile,
 * which reads, checks and resamples. The reader tests call read3dlLUT, readCubeLUT or readLookLUT
 * directly, so they see the record before finishLUTLoad has judged or changed it. Expected values
 * come from small tables whose results can be worked out by hand. The locale tests change the
 * calling thread's locale and must put it back, since later tests run on the same thread.
 */
#include "renderer/post/colour_lut.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/pxml.h"
#include "foundation/special_files_for_tests.h"

namespace zedx {
namespace {

// The build must define the folder macro as a string.
std::string fixture(const char* name) { return std::string(PROSKET_LUT_DATA_DIR) + "/" + name; }

// An existing file of the same name is overwritten, so a test can write and load one name several
// times in a row.
std::string writeTemp(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + name;
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

// One expected entry, by its position in the loaded table with red fastest: at side 2, index 6 = 0
// + 1 * 2 + 1 * 4 is red 0, green 1, blue 1.
struct Probe {
  int index;
  float r, g, b;
};

// What one fixture must leave in the record. A failing row lists the record's defaults, since a
// refused load resets it, and nonUniform can be left out because no row expects a shaper that is
// not even.
struct LoadCase {
  const char* file;
  int space;
  bool ok;
  int is3D;
  int side;
  int entries;
  float domainMin[3];
  float domainMax[3];
  std::vector<Probe> probes;
  int nonUniform = 0;
};

constexpr float kTol = 1e-6f;

// A load that returns true need not hold a table: plain.txt and title_only.cube succeed with no
// entries, and unquoted.look is even marked 3D with a side of 0.
TEST(ColourLUTLoad, FixturesLoadAsTabled) {
  const std::vector<LoadCase> cases = {
      {"size2_caps.cube", 1, true, 1, 2, 8, {0, 0, 0}, {1, 1, 1}, {{1, 1, 0, 0}, {6, 0, 1, 1}, {7, 1, 1, 1}}},
      {"upper_case.CUBE", 1, true, 1, 2, 8, {0, 0, 0}, {1, 1, 1}, {{2, 0, 1, 0}}},
      {"seven_lines.cube", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"nine_lines.cube", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"domain_partial.cube", 1, true, 0, 2, 2, {0.1f, 0.2f, 0}, {2, 1, 1}, {{1, 1, 1, 1}}},
      {"numbers.cube", 1, true, 0, 2, 2, {0, 0, 0}, {1, 1, 1}, {{0, 0.1f, 2, 0.5f}, {1, 0.25f, 0.5f, 0.75f}}},
      {"equal_domain.cube", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"plain.txt", 1, true, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"title_only.cube", 0, true, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"shaper.3dl", 1, true, 1, 3, 27, {0, 0, 0}, {1, 1, 1},
       {{0, 0.999755859375f, 0, 0.5f}, {9, 0, 0, 4000.0f / 4096.0f}, {26, 4094.0f / 4096, 4094.0f / 4096, 4094.0f / 4096}}},
      {"two_ints_first.3dl", 1, true, 1, 3, 27, {0, 0, 0}, {1, 1, 1}, {{9, 0, 0, 4000.0f / 4096.0f}}},
      {"falling.3dl", 1, true, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"quoted.look", 1, true, 1, 2, 8, {0, 0, 0}, {1, 1, 1}, {{1, 1, 0, 0}, {5, 1, 0, 1}, {7, 1, 1, 1}}},
      {"unquoted.look", 1, true, 1, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"no_data.look", 1, true, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      // Sides the loader cannot hold fail before anything is stored.
      {"huge_side.cube", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"huge_1d.cube", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"side_one.cube", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"huge_header.3dl", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"huge_side.look", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      // A domain the runtime scans as infinite would grade every colour to not-a-number.
      {"nonfinite_domain.cube", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      // So would entries that overflow a float (1e39, 1e400, sixty digits) or lie past the
      // bound the ".look" reader holds its entries to.
      {"exp39_entry.cube", 0, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"exp39_entry.cube", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"exp400_entry.cube", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"longdigits_entry.cube", 2, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
      {"fuzz_found_entry.cube", 1, false, 0, 0, 0, {0, 0, 0}, {1, 1, 1}, {}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.file);
    ColorLUT lut;
    EXPECT_EQ(loadLUTFile(lut, fixture(c.file).c_str(), c.space), c.ok);
    EXPECT_EQ(lut.is3D, c.is3D);
    EXPECT_EQ(lut.side, c.side);
    EXPECT_EQ(lut.sideSquared, c.side * c.side);
    EXPECT_EQ(lut.entries.count(), c.entries);
    EXPECT_EQ(lut.nonUniformShaper, c.nonUniform);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(lut.domainMin[ch], c.domainMin[ch], kTol);
      EXPECT_NEAR(lut.domainMax[ch], c.domainMax[ch], kTol);
      // A side of 0 has no grid step to compare. For domain_partial.cube, red runs from 0.1 to 2
      // over two points, so its scale is 1 / 1.9, about 0.526.
      if (c.side > 1) {
        EXPECT_NEAR(lut.scale[ch], (c.side - 1) / (c.domainMax[ch] - c.domainMin[ch]), 1e-5f);
      }
    }
    for (const Probe& p : c.probes) {
      SCOPED_TRACE(p.index);
      // Ends the test before an index past the end is read.
      ASSERT_LT(p.index, lut.entries.count());
      EXPECT_NEAR(lut.entries[p.index].r, p.r, kTol);
      EXPECT_NEAR(lut.entries[p.index].g, p.g, kTol);
      EXPECT_NEAR(lut.entries[p.index].b, p.b, kTol);
    }
    // A refused load must give its memory back too, hence the check on capacity and not just on
    // count.
    if (!c.ok) {
      EXPECT_EQ(lut.shaperValues.count(), 0);
      EXPECT_EQ(lut.shaperInverseSteps.count(), 0);
      EXPECT_EQ(lut.entries.capacity(), 0);
    }
  }
}

TEST(ColourLUTLoad, MissingPathsLeaveTheRecordAlone) {
  ColorLUT lut;
  // A marker: it would turn to 0 if a path that cannot be opened reset the record.
  lut.side = 7;
  EXPECT_FALSE(loadLUTFile(lut, "", 1));
  EXPECT_FALSE(loadLUTFile(lut, nullptr, 1));
  EXPECT_FALSE(loadLUTFile(lut, fixture("no_such_table.cube").c_str(), 1));
  EXPECT_EQ(lut.side, 7);
}

// Only a regular file is read: a FIFO (whose open would wait for a writer) and a link to
// an endless device are refused at once, under every format's extension.
TEST(ColourLUTLoad, FifosAndDevicesAreRefusedAtOnce) {
  ZUtils::testfiles::TemporaryFifo fifo;
  ASSERT_TRUE(fifo.made());
  const std::string folder = ::testing::TempDir() + "lut_special_files_" + std::to_string(::getpid());
  // The process id in the name keeps parallel runs apart; mkdir fails if the folder is already
  // there.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::vector<std::string> links;
  for (const char* ext : {"cube", "3dl", "look"})
    for (const char* target : {fifo.path(), "/dev/zero"}) {
      // This compares pointers, not text, so it relies on path() returning the same pointer each
      // time.
      links.push_back(folder + "/" + (target == fifo.path() ? "fifo." : "zero.") + ext);
      ASSERT_EQ(::symlink(target, links.back().c_str()), 0);
    }
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    // Starts as true so that the check below passes only if the loader itself returned false.
    bool loaded = true;
    EXPECT_TRUE(ZUtils::testfiles::returnsWithin(
        std::chrono::seconds(1),
        [&] {
          ColorLUT lut;
          loaded = loadLUTFile(lut, link.c_str(), 1);
        },
        fifo.path()));
    EXPECT_FALSE(loaded);
    ::unlink(link.c_str());
  }
  ::rmdir(folder.c_str());
}

// A table with more entries than its side holds fails whatever follows, so the reader
// stops there instead of reading an endless stream to its end.
TEST(ColourLUTRead, OverfullTableEndsTheRead) {
  std::string body = "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n0.5 0.5 0.5\n";
  // The offset just after the first entry too many: 14 + 6 + 6 + 12 = 38 bytes.
  const size_t overfull = body.size();
  for (int i = 0; i < 1000; ++i) body += "0.25 0.25 0.25\n";
  std::FILE* f = fmemopen(body.data(), body.size(), "r");
  ASSERT_TRUE(f);
  ColorLUT lut;
  readCubeLUT(lut, f);
  EXPECT_EQ(lut.overfull, 1);
  EXPECT_EQ(lut.entries.count(), 2);
  // The slack of 511 bytes allows for some read-ahead. Reading to the end would put the position
  // near 15038, far past the limit of 549.
  EXPECT_LE(size_t(std::ftell(f)), overfull + 511);
  std::fclose(f);
  // The reader only raises the flag and keeps the two entries that fit; the refusal comes from
  // this step.
  EXPECT_FALSE(finishLUTLoad(lut, 1));
}

// Entries up to the bound load, beyond it the load fails (a ".look" replaces them).
TEST(ColourLUTLoad, EntriesAreBounded) {
  // The bound is strict, so 1000000 itself fails. The -1e6 row checks the magnitude and the green
  // channel, and 3e38 still fits a float, so only the bound can refuse it.
  for (auto [entry, ok] : {std::pair{"999999 0 0", true},
                           {"-999999 0 0", true},
                           {"1000000 0 0", false},
                           {"0 -1e6 0", false},
                           {"0 0 3e38", false}}) {
    SCOPED_TRACE(entry);
    const std::string path = writeTemp("bounded.cube", std::string("LUT_1D_SIZE 2\n0 0 0\n") + entry + "\n");
    ColorLUT lut;
    EXPECT_EQ(loadLUTFile(lut, path.c_str(), 1), ok);
  }
}

// Runs the reader alone to see the shaper as it is stored, before the check and resampling.
TEST(ColourLUTRead, ThreeDlShaper) {
  ColorLUT lut;
  std::FILE* f = std::fopen(fixture("shaper.3dl").c_str(), "r");
  ASSERT_TRUE(f);
  read3dlLUT(lut, f);
  std::fclose(f);
  ASSERT_EQ(lut.shaperValues.count(), 3);
  EXPECT_FLOAT_EQ(lut.shaperValues[0], 0.0f);
  // The header's integers are divided by the last one. 512 / 1023 is about 0.5005, close enough to
  // the even 0.5 for the shaper to count as uniform.
  EXPECT_NEAR(lut.shaperValues[1], 512.0f / 1023.0f, 1e-6f);
  EXPECT_FLOAT_EQ(lut.shaperValues[2], 1.0f);
  EXPECT_EQ(lut.nonUniformShaper, 0);
  // There is one inverse step per interval, so one fewer than the values: 1 / (512 / 1023 - 0) is
  // about 1.998.
  ASSERT_EQ(lut.shaperInverseSteps.count(), 2);
  EXPECT_NEAR(lut.shaperInverseSteps[0], 1023.0f / 512.0f, 1e-4f);
  EXPECT_EQ(lut.sideSquared, 9);
}

// A shaper that is far from even is followed by the evaluation, domain aside.
TEST(ColourLUTRead, NonUniformShaperSteersTheEvaluation) {
  // Three header values mean side 3 and 27 entries. The first entry is the zero row here and the
  // loop below adds the other 26.
  char text[] = "0 100 1023\n0 0 0\n";
  std::string body = text;
  for (int i = 1; i < 27; ++i) body += std::to_string((i % 3) * 2048) + " 0 0\n";
  std::FILE* f = fmemopen(body.data(), body.size(), "r");
  ColorLUT lut;
  read3dlLUT(lut, f);
  std::fclose(f);
  EXPECT_EQ(lut.nonUniformShaper, 1);
  ASSERT_EQ(lut.entries.count(), 27);
  // Red runs 0, 0.5, 1.0 along the file's fastest index, the record's blue axis.
  const float v1 = 100.0f / 1023.0f;
  // Halfway through the first shaper interval, so halfway between red 0 and 0.5. Taken as an even
  // grid, the input of about 0.049 would give about 0.049 instead of 0.25.
  float in[3] = {0, 0, v1 / 2}, out[3];
  evaluateLUT(lut, in, out);
  EXPECT_NEAR(out[0], 0.25f, 1e-5f);
  // The middle of the second interval lies halfway between red 0.5 and 1.0.
  in[2] = v1 + (1 - v1) / 2;
  evaluateLUT(lut, in, out);
  EXPECT_NEAR(out[0], 0.75f, 1e-5f);
  // An input past the last shaper value is held at the last grid point.
  in[2] = 2.0f;
  evaluateLUT(lut, in, out);
  EXPECT_NEAR(out[0], 1.0f, 1e-6f);
}

TEST(ColourLUTRead, BisectionMatchesTheLinearSearch) {
  // Eleven shaper values switch the search; the table is the identity of the shaper.
  std::string header;
  const int n = 11;
  // The values are 10 * j * j, so the intervals widen steadily and an even grid would miss most of
  // them.
  int ints[n] = {0, 10, 40, 90, 160, 250, 360, 490, 640, 810, 1000};
  for (int v : ints) header += std::to_string(v) + " ";
  std::string body = header + "\n";
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int b = 0; b < n; ++b) body += std::to_string(r * 400) + " 0 0\n";
  std::FILE* f = fmemopen(body.data(), body.size(), "r");
  ColorLUT lut;
  read3dlLUT(lut, f);
  std::fclose(f);
  ASSERT_EQ(lut.entries.count(), n * n * n);
  ASSERT_EQ(lut.nonUniformShaper, 1);
  // Tries the middle of each interval. For j = 1 red is 0.5 * 400 / 4096, about 0.049; a search
  // that chose a neighbouring interval would be off by far more than the tolerance.
  for (int j = 1; j < n; ++j) {
    float mid = (lut.shaperValues[j - 1] + lut.shaperValues[j]) / 2;
    float in[3] = {mid, 0, 0}, out[3];
    evaluateLUT(lut, in, out);
    EXPECT_NEAR(out[0], (j - 0.5f) * 400.0f / 4096.0f, 1e-4f) << j;
  }
}

TEST(ColourLUTParse, NumberForms) {
  // consumed is checked for failures too: "-x" fails with the cursor past the sign, while ",1" and
  // "e5" leave it in place. Leading blanks count as consumed, a lone "." reads as 0, and "2e"
  // takes the e even though no exponent follows.
  struct Case {
    const char* text;
    bool ok;
    float value;
    int consumed;
  } cases[] = {
      {"1e-1", true, 0.1f, 4}, {"+2E0 x", true, 2.0f, 4}, {" .5", true, 0.5f, 3},  {"-3.25", true, -3.25f, 5},
      {"7.", true, 7.0f, 2},   {".", true, 0.0f, 1},      {"e5", false, 0, 0},     {"-x", false, 0, 1},
      {"2e", true, 2.0f, 2},   {"1e+2", true, 100.0f, 4}, {",1", false, 0, 0},     {"\t12", true, 12.0f, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    float v = -99;
    EXPECT_EQ(parseLUTNumber(cursor, v), c.ok);
    // The value is only compared after a success, so the test promises nothing about it on
    // failure.
    if (c.ok) {
      EXPECT_FLOAT_EQ(v, c.value);
    }
    EXPECT_EQ(cursor - c.text, c.consumed);
  }
}

TEST(ColourLUTEvaluate, OneDimensionalClampsEachChannel) {
  // Filled by hand without finishLUTLoad. That works because the default scale of 1 is right for
  // two points over 0 to 1: (2 - 1) / (1 - 0).
  ColorLUT lut;
  lut.side = 2;
  lut.entries.append({0, 0, 0});
  lut.entries.append({1, 1, 1});
  float in[3] = {0.25f, 2.0f, -1.0f}, out[3];
  evaluateLUT(lut, in, out);
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  // Not a number lands on the first grid point instead of an index out of the table.
  float nan[3] = {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f};
  evaluateLUT(lut, nan, out);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  // A record without a table passes colours through unchanged, so the 2.0 is not clamped.
  ColorLUT empty;
  evaluateLUT(empty, in, out);
  EXPECT_FLOAT_EQ(out[1], 2.0f);
}

// Writes the grid position itself as each entry, red fastest, so evaluation should return its
// input.
std::string identityCube(int n) {
  std::string text = "LUT_3D_SIZE " + std::to_string(n) + "\n";
  char line[96];
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        std::snprintf(line, sizeof line, "%.7f %.7f %.7f\n", r / double(n - 1), g / double(n - 1), b / double(n - 1));
        text += line;
      }
  return text;
}

TEST(ColourLUTResample, IdentityStaysIdentityUnderEveryCode) {
  const std::string path = writeTemp("identity17.cube", identityCube(17));
  // 7 is not one of the colour-space codes; the load must still succeed and keep the identity.
  for (int space : {0, 1, 2, 7}) {
    SCOPED_TRACE(space);
    ColorLUT lut;
    ASSERT_TRUE(loadLUTFile(lut, path.c_str(), space));
    EXPECT_NEAR(lut.domainMin[0], 0.0f, 1e-6f);
    EXPECT_NEAR(lut.domainMax[2], 1.0f, 1e-6f);
    float worst = 0;
    for (int b = 0; b < 17; ++b)
      for (int g = 0; g < 17; ++g)
        for (int r = 0; r < 17; ++r) {
          // 289 is 17 * 17, the distance between neighbouring blue layers.
          const ColorLUTEntry& e = lut.entries[r + g * 17 + b * 289];
          worst = std::max({worst, std::fabs(e.r - r / 16.0f), std::fabs(e.g - g / 16.0f), std::fabs(e.b - b / 16.0f)});
        }
    // Between grid points the linear table bends under the sRGB curve; at them it holds.
    EXPECT_LT(worst, space == 1 ? 1e-6f : 2e-4f);
  }
}

// With two points per channel the grid points are the domain's ends, which stay ends after
// resampling. No blending comes in, so each entry is simply the encoded form of the one in the
// file.
TEST(ColourLUTResample, LinearCodeEncodesEveryEntry) {
  const std::string path =
      writeTemp("half.cube", "LUT_1D_SIZE 2\nDOMAIN_MAX 4 4 4\n0.5 0.5 0.5\n0.25 0.25 0.25\n");
  ColorLUT lut;
  ASSERT_TRUE(loadLUTFile(lut, path.c_str(), 0));
  // The domain is re-encoded along with the entries: a linear maximum of 4 becomes about 1.825.
  EXPECT_NEAR(lut.domainMax[0], linearToSrgbChannel(4.0f), 1e-6f);
  EXPECT_NEAR(lut.entries[0].r, linearToSrgbChannel(0.5f), 1e-6f);
  EXPECT_NEAR(lut.entries[1].g, linearToSrgbChannel(0.25f), 1e-6f);
  // The scale must follow the new domain, (2 - 1) / 1.825 or about 0.548, not the 0.25 of the
  // linear one.
  EXPECT_NEAR(lut.scale[1], 1.0f / linearToSrgbChannel(4.0f), 1e-6f);
}

TEST(ColourLUTCurves, EncodingsInvertEachOther) {
  // The tolerance grows with the value, from 1e-5 at 0 to 5e-5 at 4, as float error does.
  for (float x : {0.0f, 0.001f, 0.01f, 0.18f, 0.5f, 1.0f, 4.0f}) {
    EXPECT_NEAR(srgbToLinearChannel(linearToSrgbChannel(x)), x, 1e-5f * (1 + x));
    EXPECT_NEAR(lutLogDecode(lutLogEncode(x)), x, 1e-5f * (1 + x));
  }
  // Below zero the curve goes on along its straight part, 12.92 * -0.5, where a power would give
  // not-a-number.
  EXPECT_FLOAT_EQ(linearToSrgbChannel(-0.5f), -6.46f);
  EXPECT_NEAR(lutLogEncode(0.0f), 0.31666666f / 3.41f, 1e-6f);
  // Far outside the usual range the log curves must stay finite too, or one extreme colour could
  // spoil the resampled table.
  EXPECT_TRUE(std::isfinite(lutLogEncode(-100.0f)));
  EXPECT_TRUE(std::isfinite(lutLogDecode(1e6f)));
}

TEST(ColourLUTLook, ReadsFromMemory) {
  // The size carries its own quotes inside the element. Each group of eight hex digits holds a
  // float's four bytes, lowest first, so 0000803f is 1.0.
  const char text[] = "<look><LUT><size>\"2\"</size><data>0000803f 0000003f 0000803e</data></LUT></look>";
  PXML xml;
  // The parser returns false on success. The length leaves out the closing zero byte.
  ASSERT_FALSE(xml.parseText(text, sizeof text - 1, -1, 0));
  ColorLUT lut;
  readLookLUT(lut, xml);
  EXPECT_EQ(lut.is3D, 1);
  EXPECT_EQ(lut.side, 2);
  // Side 2 calls for eight entries but the reader stores the one it finds; comparing the counts is
  // left to finishLUTLoad.
  ASSERT_EQ(lut.entries.count(), 1);
  EXPECT_FLOAT_EQ(lut.entries[0].r, 1.0f);
  EXPECT_FLOAT_EQ(lut.entries[0].g, 0.5f);
  EXPECT_FLOAT_EQ(lut.entries[0].b, 0.25f);
}

// Locales whose decimal point is a comma; the test runs with the first one installed.
locale_t commaLocale() {
  // Several names are tried because systems install and spell locales differently. The caller owns
  // the returned locale and must free it; a null one means none was found.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8"}) {
    locale_t l = newlocale(LC_ALL_MASK, name, locale_t(0));
    if (l) return l;
  }
  return locale_t(0);
}

TEST(ColourLUTLocale, CommaDecimalLocaleReadsDomainsAndIsRestored) {
  locale_t comma = commaLocale();
  if (!comma) GTEST_SKIP() << "no comma-decimal locale installed";
  const std::string path = writeTemp("domain.cube", "LUT_1D_SIZE 2\nDOMAIN_MAX 2.5 1.5 1.25\n0 0 0\n1 1 1\n");
  // uselocale changes this thread only and returns the earlier locale, which is kept for the way
  // back.
  locale_t before = uselocale(comma);
  // Confirms that the comma is in force; otherwise the load below would prove nothing.
  ASSERT_STREQ(nl_langinfo(RADIXCHAR), ",");
  // Another thread formats numbers meanwhile: its locale is the process's, untouched.
  std::string other;
  {
    ColorLUT lut;
    // A new thread starts with the process's locale. Had the load switched that one, or the comma
    // reached it, the formatted text could show it.
    std::thread t([&] {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", 0.5);
      other = buf;
    });
    // A check that carries on after failure, because returning before the join would destroy a
    // running thread and end the process.
    EXPECT_TRUE(loadLUTFile(lut, path.c_str(), 1));
    // The join must come before other is read, as the thread writes it without a lock.
    t.join();
    EXPECT_FLOAT_EQ(lut.domainMax[0], 2.5f);
    EXPECT_FLOAT_EQ(lut.domainMax[1], 1.5f);
    EXPECT_FLOAT_EQ(lut.domainMax[2], 1.25f);
  }
  EXPECT_EQ(other, "0.5");
  // The load must have given this thread its comma locale back.
  EXPECT_STREQ(nl_langinfo(RADIXCHAR), ",");
  // The comma locale has to be out of use before it is freed.
  uselocale(before);
  freelocale(comma);
}

TEST(ColourLUTLocale, GuardLeavesADotLocaleAlone) {
  // The process starts in the "C" locale, whose decimal point is already a dot, so the guard has
  // nothing to switch.
  CLocaleGuard guard;
  EXPECT_FALSE(guard.switched());
}

}  // namespace
}  // namespace zedx
