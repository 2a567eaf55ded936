/*
 * Tests the IES reader by building small LM-63 texts and comparing the profile or the error
 * message with expected values. body() joins number tokens and file() puts the header and tilt
 * line in front; parse() answers the message, and read() captures the derived state in a Read, so
 * that two spellings of the same file can be compared with ==. Most inputs differ from that base
 * file in one respect. Other tests load fixture files from disk, and the last one lets allocations
 * fail in turn.
 */
#include "renderer/lights/ies_file.h"

#include <chrono>
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/failure_sweep.h"
#include "foundation/special_files_for_tests.h"
#include "foundation/thread_manager.h"

namespace ZUtils {
namespace {

// A small type-C profile: 3 vertical angles, 2 horizontal angles (a quadrant),
// multiplier 2 and ballast factor 1.5.
const char* const kBodyTokens[] = {
    "1",  "1000", "2",  "3",  "2",  "1",  "2", "0.5", "0.4", "0.1", "1.5", "1", "100",  // header numbers
    "0",  "45",   "90",                                                                 // vertical angles
    "0",  "90",                                                                         // horizontal angles
    "10", "20",   "30", "40", "50", "60",                                               // candela values
};
// Entry k is the message expected when only the first k tokens are present, so the two arrays must
// stay aligned. With 13 tokens the header is complete and the first vertical angle is the one not
// found.
const char* const kBodyErrors[] = {
    "Error reading number of lamps",
    "Error reading lumens per lamp",
    "Error reading candela multiplier",
    "Error reading number of vertical angles",
    "Error reading number of horizontal angles",
    "Error reading photometric type",
    "Error reading units type",
    "Error reading width",
    "Error reading length",
    "Error reading height",
    "Error reading ballast factor",
    "Error reading reserved value",
    "Error reading input watts",
    "Error reading vertical angle",
    "Error reading vertical angle",
    "Error reading vertical angle",
    "Error reading horizontal angle",
    "Error reading horizontal angle",
    "Error reading intensity value",
    "Error reading intensity value",
    "Error reading intensity value",
    "Error reading intensity value",
    "Error reading intensity value",
    "Error reading intensity value",
};
constexpr int kBodyTokenCount = sizeof kBodyTokens / sizeof kBodyTokens[0];
// Catches a token added without its message; it cannot notice two entries in the wrong order.
static_assert(kBodyTokenCount == sizeof kBodyErrors / sizeof kBodyErrors[0]);

// Joins the first `tokens` tokens. Tokens 13, 16 and 18 start the vertical angles, the horizontal
// angles and the candela values, and get a line feed in front whatever the separator. Zero tokens
// give a lone line feed.
std::string body(int tokens = kBodyTokenCount, const char* separator = " ") {
  std::string text;
  for (int i = 0; i < tokens; ++i) {
    if (i) text += (i == 13 || i == 16 || i == 18) ? "\n" : separator;
    text += kBodyTokens[i];
  }
  return text + "\n";
}

// Stops short of the tilt line so that each test can supply its own. The first line carries the
// mark that selects the 2002 shape table.
const char* const kHeader = "IESNA:LM-63-2002\n[TEST] unit\n[MANUFAC] nobody\n";

// The tilt argument must bring its own line end, and may carry tilt data after it.
std::string file(const std::string& tilt = "TILT=NONE\n", const std::string& numbers = body()) {
  return kHeader + tilt + numbers;
}

// The newest record's message, "" for success.
std::string messageOf(const ErrorCode& error) {
  return error.record() ? error.record()->message : "";
}

// The fixed name "test.ies" is the one the expected messages quote.
std::string parse(IESProfile& p, const std::string& text) {
  return messageOf(parseIESText(p, text, "test.ies"));
}

// Copies the values, because read() returns them after the profile that owns the array is gone.
std::vector<float> angles(const float* a, int n) {
  return std::vector<float>(a, a + n);
}

// Everything the reader derives, for comparing two reads.
struct Read {
  // The defaulted comparison is exact for the floats as well: two reads are equal only if each
  // number converted to the same float.
  int flags, horizontalCount, verticalCount, hOffset, vOffset, rotated;
  std::vector<float> horizontal, vertical, candela;
  float maxCandela, azimuthOffset, lumens, width, length, height;
  bool operator==(const Read&) const = default;
};

// An unexpected error is reported to the calling test, but the function goes on and returns what
// the profile holds.
Read read(const std::string& text) {
  IESProfile p;
  EXPECT_EQ(parse(p, text), "");
  Read r{p.flags,
         p.horizontalCount,
         p.verticalCount,
         p.horizontalIndexOffset,
         p.verticalIndexOffset,
         p.rotated,
         {},
         {},
         {},
         p.maxCandela,
         p.azimuthOffset,
         p.lumens,
         p.width,
         p.length,
         p.height};
  // After a failed parse the arrays may not exist, so they are copied only when there are candela
  // values.
  if (p.hasCandelaValues()) {
    r.horizontal = angles(p.horizontalAngles(), p.horizontalCount);
    r.vertical = angles(p.verticalAngles(), p.verticalCount);
    r.candela = angles(p.candela.get(), p.horizontalCount * p.verticalCount);
  }
  return r;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text; otherwise replacing "\n" by "\r\n" would find the
  // line feed it had just inserted and never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(IESFile, ReadsHeaderAnglesAndScaledCandela) {
  IESProfile p;
  ASSERT_EQ(parse(p, file()), "");
  EXPECT_EQ(p.photometricType(), IESProfile::kTypeC);
  EXPECT_TRUE(p.isLm63_2002());
  EXPECT_FALSE(p.unitsAreFeet());
  EXPECT_EQ(p.verticalCount, 3);
  EXPECT_EQ(p.horizontalCount, 2);
  EXPECT_EQ(angles(p.verticalAngles(), 3), (std::vector<float>{0, 45, 90}));
  EXPECT_EQ(angles(p.horizontalAngles(), 2), (std::vector<float>{0, 90}));
  // Multiplier 2 x ballast 1.5, all vertical values of the first plane first.
  EXPECT_EQ(angles(p.candela.get(), 6), (std::vector<float>{30, 60, 90, 120, 150, 180}));
  // The horizontal index comes first: plane 1, vertical 0 is the fourth value, 40 x 3.
  EXPECT_EQ(p.candelaAt(1, 0), 120.0f);
  EXPECT_EQ(p.maxCandela, 180.0f);
  // One lamp of 1000 lumens.
  EXPECT_EQ(p.lumens, 1000.0f);
  EXPECT_EQ(p.width, 0.5f);
  EXPECT_EQ(p.length, 0.4f);
  EXPECT_EQ(p.height, 0.1f);
  EXPECT_EQ(p.integratedLightPower, -1.0f);  // not needed: the file gives lumens
  // The horizontal angles end at 90, which sets both flags.
  EXPECT_EQ(p.flags & (IESProfile::kBilateral | IESProfile::kQuadrant),
            IESProfile::kBilateral | IESProfile::kQuadrant);
}

// The same text with line feeds, carriage return pairs and lone carriage returns must give an
// equal Read.
TEST(IESFile, LineEndsDoNotMatter) {
  const std::string lf = file();
  const Read expected = read(lf);
  EXPECT_EQ(read(replaceAll(lf, "\n", "\r\n")), expected);
  EXPECT_EQ(read(replaceAll(lf, "\n", "\r")), expected);
  // Carriage-return-only header lines must still end before the tilt line.
  const std::string crOnly = replaceAll(lf, "\n", "\r");
  // Reading stops after the last candela value, so extra line ends behind it change nothing.
  EXPECT_EQ(read(crOnly + "\r\r"), expected);
}

// The 600 characters exceed the buffer, so they come back in two pieces and only the second ends
// with the line feed.
TEST(IESFile, LinesAreCutAt511Characters) {
  const std::string text = std::string(600, 'x') + "\nnext\r\rlast";
  IESTextCursor in{text, 0};
  char line[512];
  ASSERT_TRUE(readIESLine(line, in));
  EXPECT_EQ(std::string(line), std::string(511, 'x'));
  ASSERT_TRUE(readIESLine(line, in));
  EXPECT_EQ(std::string(line), std::string(89, 'x') + "\n");
  ASSERT_TRUE(readIESLine(line, in));
  EXPECT_EQ(std::string(line), "next\r");
  // The first carriage return ended its line because no line feed follows it; the second is then
  // an empty line of its own.
  ASSERT_TRUE(readIESLine(line, in));
  EXPECT_EQ(std::string(line), "\r");
  // The final line has no line end and is still returned; only the call after it answers false.
  ASSERT_TRUE(readIESLine(line, in));
  EXPECT_EQ(std::string(line), "last");
  EXPECT_FALSE(readIESLine(line, in));
}

TEST(IESFile, TiltKeywordAndWordInAnyCase) {
  const Read expected = read(file());
  const std::string tiltData = "1\n3\n0 45 90\n1.0 0.9 0.8\n";
  // None of these has tilt data behind it. The named tilt file need not exist, since it is never
  // opened.
  for (const char* tilt : {"tilt=none\n", "Tilt= None\n", "TILT=lamp.tlt\n"}) {
    EXPECT_EQ(read(file(tilt)), expected) << tilt;
  }
  // If the word were not recognised, the tilt numbers would be read as lamp count, lumens and so
  // on, and the comparison would fail.
  for (const char* tilt : {"TILT=INCLUDE\n", "TILT=include\n", "tilt=include\n", "TILT= Include\r\n"}) {
    EXPECT_EQ(read(file(tilt + tiltData)), expected) << tilt;
  }
}

// Each layout holds the geometry, the pair count and twice that many reals. The skip counts
// numbers, not lines, and must stop exactly before the lamp count.
TEST(IESFile, TiltDataIsReadAsTokensWhereverItEnds) {
  const Read expected = read(file());
  const char* const layouts[] = {
      "1\n3\n0 45 90\n1.0 0.9 0.8\n",                // the usual four lines
      "1 3 0 45 90 1.0 0.9 0.8\n",                   // all on one line
      "1\n3\n0\n45\n90\n1.0\n0.9\n0.8\n",            // one number a line
      "1\r\n3\r\n0 45\r\n90\r\n1.0 0.9\r\n0.8\r\n",  // wrapped, CRLF
      "1\n0\n",                                      // no tilt angles at all
  };
  for (const char* data : layouts) {
    EXPECT_EQ(read(file(std::string("TILT=INCLUDE\n") + data)), expected) << data;
  }
  // No body follows here, so an absent tilt number cannot be made up from the lamp numbers. The
  // cases are no data, no count, a factor too few, a negative count and a count that is not a
  // number.
  for (const char* broken : {"", "1\n", "1\n3\n0 45 90\n1.0 0.9\n", "1\n-2\n", "1\nx\n"}) {
    IESProfile p;
    EXPECT_EQ(parse(p, kHeader + std::string("TILT=INCLUDE\n") + broken),
              "Error in IES profile format \"test.ies\"")
        << broken;
  }
}

TEST(IESFile, SeparatorsAreWhiteSpaceAndAtMostOneComma) {
  const Read expected = read(file());
  // The line feeds body() puts before each group remain, so the commas separate numbers within a
  // group.
  EXPECT_EQ(read(file("TILT=NONE\n", body(kBodyTokenCount, ","))), expected);
  EXPECT_EQ(read(file("TILT=NONE\n", body(kBodyTokenCount, ", "))), expected);
  EXPECT_EQ(read(file("TILT=NONE\n", body(kBodyTokenCount, " ,\t"))), expected);
  IESProfile p;
  // substr(7) drops "1 1000 " from the body, which the text in front replaces. The first comma is
  // consumed as separator and the second stands where the lumens should begin; white space between
  // the two makes no difference.
  EXPECT_EQ(parse(p, file("TILT=NONE\n", "1,,1000 " + body().substr(7))), "Error reading lumens per lamp");
  EXPECT_EQ(parse(p, file("TILT=NONE\n", "1, ,1000 " + body().substr(7))), "Error reading lumens per lamp");
}

TEST(IESFile, NumberForms) {
  // Integers in octal and hexadecimal; reals with signs and exponents.
  const std::string forms =
      "0x1 +1e3 2. 03 0X2 1 2 .5 +4e-1 0.1E0 15e-1 1 100\n0 4.5e1 90\n0 9e1\n"
      "10 20 30 40 50 60\n";
  // Each number is another spelling of the base file's: 03 is octal 3, 0X2 is 2, "2." is 2 and
  // 15e-1 is 1.5.
  EXPECT_EQ(read(file("TILT=NONE\n", forms)), read(file()));
  // Each text stops at the number under test. "." passes the first-character test but does not
  // convert, 1e39 is beyond a float, and 99999999999 fits a long long but not an int.
  const struct {
    const char* numbers;
    const char* error;
  } bad[] = {
      {"1 inf", "Error reading lumens per lamp"},  {"1 nan", "Error reading lumens per lamp"},
      {"1 1e39", "Error reading lumens per lamp"}, {"1 -", "Error reading lumens per lamp"},
      {"1 .", "Error reading lumens per lamp"},    {"99999999999", "Error reading number of lamps"},
      {"x", "Error reading number of lamps"},
  };
  for (const auto& c : bad) {
    IESProfile p;
    EXPECT_EQ(parse(p, file("TILT=NONE\n", c.numbers)), c.error) << c.numbers;
  }
}

TEST(IESFile, NumbersIgnoreTheProcessLocale) {
  // A null locale only asks for the current setting.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the string returned here.
  const std::string saved = previous ? previous : "C";
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    // Which locales are installed depends on the machine, so the first that can be set is used.
    if (std::setlocale(LC_NUMERIC, name)) {
      comma = name;
      break;
    }
  }
  // No call succeeded in this case, so there is no locale to restore.
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
  IESProfile p;
  const std::string error = parse(p, file());
  // Restored before the first expectation, so that a failure cannot leave the decimal comma to the
  // tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(error, "");
  // A conversion that followed the locale would stop at the point and give 0.
  EXPECT_EQ(p.width, 0.5f);
}

TEST(IESFile, FilesEndingEarlyNameTheMissingValue) {
  // From no numbers at all up to one candela value short; each cut must name the first value not
  // found.
  for (int k = 0; k < kBodyTokenCount; ++k) {
    IESProfile p;
    EXPECT_EQ(parse(p, file("TILT=NONE\n", body(k))), kBodyErrors[k]) << k << " numbers";
  }
  IESProfile p;
  // None of these has a tilt line: empty text, a header alone, and the keyword without its equals
  // sign.
  for (const std::string& text : {std::string(), std::string(kHeader), std::string("TILT")}) {
    EXPECT_EQ(parse(p, text), "File \"test.ies\" does not contain photometric data");
  }
}

TEST(IESFile, AngleCountsAreCheckedBeforeAnythingIsAllocated) {
  // 16385 is one more than a single count may be. In the last case each count is allowed and only
  // their product is too large.
  const struct {
    const char* counts;  // vertical, horizontal
    const char* error;
  } cases[] = {
      {"0 2", "Invalid number of vertical angles 0 in IES profile \"test.ies\""},
      {"-3 2", "Invalid number of vertical angles -3 in IES profile \"test.ies\""},
      {"16385 2", "Invalid number of vertical angles 16385 in IES profile \"test.ies\""},
      {"3 0", "Invalid number of horizontal angles 0 in IES profile \"test.ies\""},
      {"3 2000000000", "Invalid number of horizontal angles 2000000000 in IES profile \"test.ies\""},
      {"16384 16384", "Too many intensity values (16384 x 16384) in IES profile \"test.ies\""},
  };
  for (const auto& c : cases) {
    IESProfile p;
    EXPECT_EQ(parse(p, file("TILT=NONE\n", std::string("1 1000 1 ") + c.counts + " 1 2 0 0 0 1 1 100\n")),
              c.error);
    // No array exists after the error, which shows that the refusal came before the allocations.
    EXPECT_FALSE(p.horizontalBlock || p.verticalBlock || p.candela);
  }
}

TEST(IESFile, AnglesOutOfOrderAreRefused) {
  // The message names the offending angle first, then the one before it. "90 0 45" is refused at
  // 0, and the 45 is never reached. An empty message means the angles are accepted.
  const struct {
    const char* vertical;
    const char* horizontal;
    const char* error;
  } cases[] = {
      {"90 0 45", "0 90", "The vertical angles of IES profile \"test.ies\" are out of order: 0 after 90"},
      {"0 45 90", "90 0", "The horizontal angles of IES profile \"test.ies\" are out of order: 0 after 90"},
      {"0 45 45", "0 0", ""},  // repeated angles keep their order
      {"0 45 90", "0 90", ""},
  };
  for (const auto& c : cases) {
    IESProfile p;
    std::string numbers = std::string("1 1000 1 3 2 1 2 0 0 0\n1 1 100\n") + c.vertical + "\n" +
                          c.horizontal + "\n1 2 3\n4 5 6\n";
    EXPECT_EQ(parse(p, file("TILT=NONE\n", numbers)), c.error) << c.vertical << " / " << c.horizontal;
  }
}

TEST(IESFile, LongAngleArraysCarryACoarseIndex) {
  // 112 angles are the most without an index, 113 the fewest with one.
  for (int count : {112, 113, 181}) {
    std::string numbers = "1 1000 1 " + std::to_string(count) + " 1 1 2 0 0 0 1 1 100\n";
    // Half-degree steps make each angle half its own position, so a value found in the index tells
    // which element it came from.
    for (int i = 0; i < count; ++i) numbers += std::to_string(i * 0.5) + " ";
    numbers += "\n0\n";
    for (int i = 0; i < count; ++i) numbers += "1 ";
    IESProfile p;
    ASSERT_EQ(parse(p, file("TILT=NONE\n", numbers)), "");
    if (count <= 112) {
      EXPECT_EQ(p.verticalIndexOffset, 0);
      continue;
    }
    EXPECT_EQ(p.verticalIndexOffset, 16);
    EXPECT_EQ(p.verticalAngles()[0], 0.0f);
    EXPECT_EQ(p.verticalCoarseIndex()[0], (count - 1) * 0.5f);
    // With 113 angles entry 1 is element 105, or 52.5 degrees, and entry 15 is element 7, or 3.5
    // degrees.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(p.verticalCoarseIndex()[i], (count * (16 - i) / 16) * 0.5f) << i;
    // The single horizontal angle stays below the threshold: the two arrays decide about their
    // index separately.
    EXPECT_EQ(p.horizontalIndexOffset, 0);
  }
}

TEST(IESFile, SymmetryFollowsTypeAndHorizontalRange) {
  using P = IESProfile;
  // Angles from 0 to 350 fit none of the ranges and get no flag, like the full circle. For type 1
  // a range from 90 to 270 is a half turned by 90 degrees.
  const struct {
    int type;
    const char* horizontal;  // three angles, or fewer with the count in front
    int flags;
    int rotated;
  } cases[] = {
      {1, "1 0", P::kRotational, 0},
      {1, "3 0 45 90", P::kBilateral | P::kQuadrant, 0},
      {1, "3 0 90 180", P::kBilateral, 0},
      {1, "3 90 180 270", P::kBilateral, 1},
      {1, "3 0 180 360", 0, 0},
      {1, "3 0 90 350", 0, 0},
      {2, "3 0 45 90", P::kBilateral, 0},
      {2, "3 -90 0 90", 0, 0},
      {3, "3 0 45 90", P::kBilateral, 0},
      {3, "3 -90 0 90", 0, 0},
      {5, "3 0 45 90", 0, 0},  // unknown types keep no symmetry
  };
  for (const auto& c : cases) {
    const std::string h = c.horizontal;
    // The number before the first space is the count; the text behind it goes into the file
    // unchanged as the horizontal angles.
    const int count = std::stoi(h.substr(0, h.find(' ')));
    std::string numbers = "1 1000 1 2 " + std::to_string(count) + " " + std::to_string(c.type) +
                          " 2 0 0 0 1 1 100\n0 90\n" + h.substr(h.find(' ') + 1) + "\n";
    // Two vertical angles for each horizontal one.
    for (int i = 0; i < 2 * count; ++i) numbers += "5 ";
    IESProfile p;
    ASSERT_EQ(parse(p, file("TILT=NONE\n", numbers)), "") << c.type << " " << h;
    // Keeps the comparison to the symmetry bits, as the same flags also hold the type, the 2002
    // mark and the shape.
    const int mask = P::kBilateral | P::kQuadrant | P::kRotational;
    EXPECT_EQ(p.flags & mask, c.flags) << c.type << " " << h;
    EXPECT_EQ(p.rotated, c.rotated) << c.type << " " << h;
    EXPECT_FLOAT_EQ(p.azimuthOffset, c.rotated ? 1.5707963f : 0.0f);
    EXPECT_EQ(p.photometricType(), c.type <= 3 ? c.type : 0);
  }
}

TEST(IESFile, ShapeCodesFromTheOpeningSizes) {
  // Sizes are given as width, length and height. Rows that differ only in one equality, such as
  // (-0.3, -0.3, 0) and (-0.3, -0.4, 0), check both codes of a table row.
  const struct {
    bool lm63_2002;
    float w, l, h;
    int code;
  } cases[] = {
      {true, 0, 0, 0, 0},
      {true, 0, 0.5f, 0, 0},
      {true, 0.5f, 0.3f, 0, 1},
      {true, 0.5f, -0.3f, 0, 1},
      {true, 0, 0.3f, 0.2f, 16},
      {true, 0.4f, 0, 0.2f, 16},
      {true, -0.3f, -0.3f, 0, 2},
      {true, -0.3f, -0.4f, 0, 7},
      {true, -0.3f, 0, 0, 7},
      {true, -0.3f, 0.4f, 0, 7},
      {true, -0.2f, -0.2f, -0.2f, 3},
      {true, -0.2f, -0.2f, -0.3f, 9},
      {true, -0.2f, -0.2f, 0.5f, 4},
      {true, -0.2f, -0.3f, 0.5f, 11},
      {true, -0.2f, 0.3f, 0.5f, 11},
      {true, -0.2f, 0.3f, -0.2f, 5},
      {true, -0.2f, 0.3f, -0.4f, 12},
      {true, 0.1f, -0.3f, -0.3f, 6},
      {true, 0, -0.3f, -0.4f, 13},
      {true, 0.2f, 0.3f, -0.1f, 13},
      {true, -0.2f, 0, -0.2f, 14},
      {true, -0.2f, 0, -0.3f, 15},
      {true, 0, 0, -0.3f, 15},
      {true, 0.3f, 0, -0.3f, 15},
      {true, 0, -0.3f, 0, 7},  // width takes the negative length: (-, 0, 0)
      {false, -0.3f, 0, 0, 2},
      {false, -0.3f, 0, -0.2f, 3},
      {false, -0.3f, 0, 0.2f, 4},
      {false, -0.3f, 0.4f, 0, 7},
      {false, -0.3f, 0.4f, 0.1f, 7},
      {false, -0.3f, 0.4f, -0.1f, 9},
      {false, 0, 0.4f, 0, 1},
      {false, 0, 0.4f, -0.1f, 5},
      {false, 0, 0, 0.2f, 16},
      {false, 0, 0.3f, 0.2f, 16},
      {false, 0.3f, 0, 0, 1},
      {false, 0.3f, 0.2f, 0, 1},
      {false, 0.3f, 0, -0.2f, 6},
      {false, 0.3f, 0.2f, 0.1f, 16},
      {false, 0.3f, -0.2f, 0, 8},
      {false, 0.3f, -0.2f, 0.1f, 8},
      {false, 0.3f, -0.2f, -0.1f, 10},
      {false, 0, 0, 0, 0},
      {false, 0.3f, 0.2f, -0.1f, 0},
      {false, -0.3f, -0.2f, 0, 0},
      {false, 0, -0.2f, -0.1f, 0},
      {false, 0, -0.3f, 0, 2},
  };
  for (const auto& c : cases) {
    char numbers[256];
    // One angle each way and a single candela value, so that only the three sizes vary. Equal
    // sizes print as equal text and therefore read back equal, which the equality rules need.
    std::snprintf(numbers, sizeof numbers, "1 1000 1 1 1 1 2 %g %g %g 1 1 100\n0\n0\n7\n", c.w, c.l, c.h);
    // The second header lacks the LM-63-2002 mark, so the earlier table is used.
    const std::string header = c.lm63_2002 ? "IESNA:LM-63-2002\n" : "IESNA91\n";
    IESProfile p;
    ASSERT_EQ(parse(p, header + "TILT=NONE\n" + numbers), "");
    EXPECT_EQ(p.isLm63_2002(), c.lm63_2002);
    EXPECT_EQ(p.shapeCode(), c.code) << c.lm63_2002 << " " << c.w << " " << c.l << " " << c.h;
  }
}

// The length alone is negative, so it moves into the width and leaves 0 behind. The lumens are 2
// lamps x 500.
TEST(IESFile, WidthTakesANegativeLengthWhenAloneAndFeetAreFlagged) {
  IESProfile p;
  ASSERT_EQ(parse(p, file("TILT=NONE\n", "2 500 1 1 1 1 1 0 -0.25 0 1 1 100\n0\n0\n7\n")), "");
  EXPECT_EQ(p.width, -0.25f);
  EXPECT_EQ(p.length, 0.0f);
  EXPECT_TRUE(p.unitsAreFeet());
  EXPECT_EQ(p.lumens, 1000.0f);
}

TEST(IESFile, MissingLumensComeFromTheIntegration) {
  // 1 cd everywhere: the flux is 4 pi.
  IESProfile p;
  // One lamp of -1 lumens gives a total of -1, which starts the integration. The sphere has 4 pi
  // steradians, so 1 cd in all directions is about 12.57 lumens; a tenth of a percent is allowed
  // for the numeric integration.
  ASSERT_EQ(parse(p, file("TILT=NONE\n", "1 -1 1 2 1 1 2 0 0 0 1 1 100\n0 180\n0\n1 1\n")), "");
  EXPECT_NEAR(p.lumens, 4.0 * M_PI, 4.0 * M_PI * 1e-3);
  EXPECT_EQ(p.integratedLightPower, p.lumens);
}

TEST(IESFile, NonFiniteScaledValuesAreRejected) {
  IESProfile p;
  // The multiplier 3e38 and the ballast factor 10 are both valid floats; only their product is
  // infinite, so the error appears at the first candela value.
  EXPECT_EQ(parse(p, file("TILT=NONE\n", "1 1000 3e38 1 1 1 2 0 0 0 10 1 100\n0\n0\n7\n")),
            "Error reading intensity value");
}

TEST(IESFile, PathErrors) {
  IESProfile p;
  EXPECT_EQ(messageOf(parseIESPath(p, nullptr)), "No IES profile specified");
  EXPECT_EQ(messageOf(parseIESPath(p, "")), "No IES profile specified");
  EXPECT_EQ(messageOf(parseIESPath(p, "/nonexistent/lamp.ies")),
            "Cannot open IES profile \"/nonexistent/lamp.ies\"");
  // The cache sees one record with code -1 and no operation name.
  const ErrorCode error = p.load("/nonexistent/lamp.ies");
  ASSERT_TRUE(error.failed());
  EXPECT_EQ(ErrorCode::codeAt(error, 0), -1);
  // Code 0 at index 1 shows that there is no second record.
  EXPECT_EQ(ErrorCode::codeAt(error, 1), 0);
  EXPECT_EQ(error.record()->where, nullptr);
  EXPECT_STREQ(ErrorCode::getText(error).c_str(), "-1: Cannot open IES profile \"/nonexistent/lamp.ies\"");
}

TEST(IESFile, FixtureFilesLoad) {
  // The counts are horizontal first, then vertical, the reverse of their order in the file.
  const struct {
    const char* name;
    int type;
    int horizontal, vertical;
  } fixtures[] = {
      {"downlight_type_c.ies", IESProfile::kTypeC, 5, 19},
      {"wallwash_type_c_full.ies", IESProfile::kTypeC, 37, 10},
      {"floodlight_type_b.ies", IESProfile::kTypeB, 7, 7},
      {"streetlight_type_a_cr.ies", IESProfile::kTypeA, 4, 5},
      {"tilt_include_crlf.ies", IESProfile::kTypeC, 1, 7},
      {"type_b_cos2.ies", IESProfile::kTypeB, 37, 37},
      {"type_b_cos2_bilateral.ies", IESProfile::kTypeB, 19, 37},
      {"wall_light_type_c_bilateral.ies", IESProfile::kTypeC, 9, 19},
  };
  for (const auto& f : fixtures) {
    IESProfile p;
    const std::string path = std::string(PROSKET_IES_DATA_DIR) + "/" + f.name;
    ASSERT_TRUE(p.load(path.c_str()).ok()) << f.name;
    EXPECT_EQ(p.photometricType(), f.type) << f.name;
    EXPECT_EQ(p.horizontalCount, f.horizontal) << f.name;
    EXPECT_EQ(p.verticalCount, f.vertical) << f.name;
    // Holds whether a file states its lumens or leaves them to the integration.
    EXPECT_GT(p.lumens, 0.0f) << f.name;
  }
}

std::string fixture(const char* name) {
  return std::string(PROSKET_IES_DATA_DIR) + "/" + name;
}

// Type B's solid angle is cos H dH dV: 1000 cd x cos^2 H over H and V from -90 to
// 90 degrees gives 1000 x 4 pi / 3, the lumens both files state.
TEST(IESFile, TypeBFixturesIntegrateToTheirStatedLumens) {
  for (const char* name : {"type_b_cos2.ies", "type_b_cos2_bilateral.ies"}) {
    IESProfile p;
    ASSERT_TRUE(p.load(fixture(name).c_str()).ok()) << name;
    // The file states its lumens, so loading did not integrate; the explicit call below does.
    EXPECT_EQ(p.lumens, 4189.0f) << name;
    // An ErrorCode converts to true on failure.
    ASSERT_FALSE(p.integrateLightPower()) << name;
    EXPECT_NEAR(p.integratedLightPower, p.lumens, 0.01f * p.lumens) << name;
  }
}

// Straight along +x (y = 0) the fast azimuth must read the first plane, as a
// direction a hair off the axis does, not wrap round to the last one.
TEST(IESFile, TheXAxisReadsTheFirstPlaneOfFoldedTypeCProfiles) {
  for (const char* name : {"downlight_type_c.ies", "wall_light_type_c_bilateral.ies"}) {
    IESProfile p;
    ASSERT_TRUE(p.load(fixture(name).c_str()).ok()) << name;
    // Without this flag the profile would not be folded and the test would not cover its case.
    ASSERT_TRUE(p.flags & IESProfile::kBilateral) << name;
    for (double theta : {10.0, 45.0, 80.0, 120.0, 154.0}) {
      // theta is measured from -z, so the direction is (sin theta, 0, -cos theta).
      const float s = static_cast<float>(std::sin(theta * M_PI / 180)),
                  c = static_cast<float>(std::cos(theta * M_PI / 180));
      for (int mode : {1, 2}) {
        const float onAxis = p.sample({s, 0.0f, -c}, mode, false);
        const float offAxis = p.sample({s, 1e-6f, -c}, mode, false);
        EXPECT_NEAR(onAxis, offAxis, 1e-3f * offAxis) << name << " at " << theta << " mode " << mode;
        // The same hair on the other side of the axis: folding must lead it to the same plane.
        EXPECT_NEAR(p.sample({s, -1e-6f, -c}, mode, false), offAxis, 1e-3f * offAxis) << name << " " << theta;
      }
    }
  }
}

// A FIFO or a device must not keep the reader waiting for data that never ends.
TEST(IESFile, FifosAndDevicesAreRefusedAtOnce) {
  testfiles::TemporaryFifo fifo;
  ASSERT_TRUE(fifo.made());
  // Opening a FIFO without a writer would normally wait, and reading /dev/zero would never reach
  // an end; the two cases guard the open and the read.
  for (const char* name : {fifo.path(), "/dev/zero"}) {
    IESProfile p;
    ErrorCode error;
    EXPECT_TRUE(testfiles::returnsWithin(
        std::chrono::seconds(1), [&] { error = p.load(name); }, fifo.path()))
        << name;
    // This message shows that the open itself succeeded and that the file type was the reason for
    // the refusal.
    EXPECT_EQ(messageOf(error), std::string("Cannot open IES profile \"") + name + "\": not a regular file");
  }
}

// Every allocation of a read that integrates its lumens fails in turn, with and
// without a pool: an error or the full result, never a crash or a leak.
TEST(IESFile, EveryFailedAllocationOfAReadGivesAnErrorOrTheProfile) {
  // The lumens of -1 bring the integration into the read, so its allocations are swept as well.
  const std::string text = file("TILT=NONE\n", "1 -1 1 3 2 1 2 0 0 0 1 1 100\n0 90 180\n0 90\n1 2 3 4 5 6\n");
  IESProfile reference;
  ASSERT_EQ(parse(reference, text), "");
  for (bool onPool : {false, true}) {
    int errors = 0;
    sweepFailedAllocations([&](int failAt) {
      ThreadManager* pool = onPool ? createThreadManager() : nullptr;
      IESProfile p;
      p.workerPool = pool;
      ErrorCode error;
      int calls;
      {
        // Lives only for the parse; creating the pool before it and checking the results after it
        // lie outside its scope.
        zeth::FailingAllocator failing(failAt);
        error = parseIESText(p, text, "sweep.ies");
        calls = failing.calls();
      }
      if (error) {
        ++errors;
        EXPECT_NE(messageOf(error), "") << failAt;
      } else {
        // A read that reports success despite a failed allocation must give exactly the same
        // lumens as the undisturbed one.
        EXPECT_EQ(p.lumens, reference.lumens) << failAt;
        EXPECT_EQ(p.candelaAt(1, 2), reference.candelaAt(1, 2)) << failAt;
      }
      deleteThreadManager(pool);
      return calls;
    });
    // At least one failure must have surfaced as an error, otherwise the sweep would have proved
    // nothing about the error paths.
    EXPECT_GT(errors, 0) << "pool " << onPool;
  }
}

}  // namespace
}  // namespace ZUtils
