/*
 * Checks splitting by one separator, by a set and by terminator, down to the piece lengths the
 * builder reports. Most tests compare the returned count and then the table's content, turned into
 * standard strings by a helper that keeps null and empty entries distinct. Tests that start from a
 * filled table show when earlier entries survive, vanish or are rewritten.
 */
#include "foundation/text_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ZUtils::RefString;
using ZUtils::StringTable;

// "<null>" marks a null entry, so that null and empty pieces stay apart.
std::vector<std::string> entries(const StringTable& table) {
  std::vector<std::string> out;
  for (const RefString& s : table) out.push_back(s.c_str() ? s.c_str() : "<null>");
  return out;
}

// One call of splitString with the return value and table content it must produce.
struct SplitCase {
  const char* text;
  char separator;
  int flags;
  int appended;
  std::vector<std::string> pieces;
};

TEST(SplitString, TableOfCases) {
  // Flags 0 drop empty pieces, 2 keeps them as null, and 6 (2 + 4) turns them into "". A separator
  // at either end of the text borders an empty piece, so ";" alone yields two under flags 2 and
  // none under 0.
  const SplitCase cases[] = {
      {"a;;b;", ';', 0, 2, {"a", "b"}},         {"a;;b;", ';', 2, 4, {"a", "<null>", "b", "<null>"}},
      {"a;;b;", ';', 6, 4, {"a", "", "b", ""}}, {";a", ';', 2, 2, {"<null>", "a"}},
      {"whole", ';', 0, 1, {"whole"}},          {";", ';', 0, 0, {}},
      {";", ';', 2, 2, {"<null>", "<null>"}},   {"x,y,z", ',', 0, 3, {"x", "y", "z"}},
  };
  for (const SplitCase& c : cases) {
    // A new table for each case keeps the results independent.
    StringTable table;
    EXPECT_EQ(ZUtils::splitString(c.text, c.separator, table, c.flags), c.appended)
        << c.text << " " << c.flags;
    EXPECT_EQ(entries(table), c.pieces) << c.text << " " << c.flags;
  }
}

TEST(SplitString, SeparatorZeroReadsAListOfTerminatedStrings) {
  const char list[] = {'a', 0, 'b', 'c', 0, 0};
  StringTable table;
  EXPECT_EQ(ZUtils::splitString(list, 0, table, 0), 2);
  EXPECT_EQ(entries(table), (std::vector<std::string>{"a", "bc"}));

  ZUtils::IndexTable positions;
  // Only the zero between the entries, at index 1, is a cut. The one at index 4 ends the last
  // entry and is returned as the length.
  EXPECT_EQ(ZUtils::findCharPositions(list, 0, positions), 4);
  ASSERT_EQ(positions.count(), 1);
  EXPECT_EQ(positions[0], 1);
}

TEST(SplitString, NullOrEmptyTextLeavesTheTableAlone) {
  StringTable table;
  // Flags 0 would normally empty the table, so the surviving entry proves that these calls return
  // before the clearing step.
  table.append(RefString("kept"));
  EXPECT_EQ(ZUtils::splitString(nullptr, ';', table, 0), 0);
  EXPECT_EQ(ZUtils::splitString("", ';', table, 0), 0);
  EXPECT_EQ(ZUtils::splitStringAny("a;b", "", table, 0), 0);
  EXPECT_EQ(entries(table), (std::vector<std::string>{"kept"}));
}

TEST(SplitString, AppendKeepsAndRewritesEarlierEntries) {
  StringTable table;
  table.append(RefString("old"));
  table.append(RefString());
  table.append(RefString(""));

  // Works on a copy, so the three original entries remain for the append below.
  StringTable replaced = table;
  EXPECT_EQ(ZUtils::splitString("n", ';', replaced, 0), 1);
  EXPECT_EQ(entries(replaced), (std::vector<std::string>{"n"}));

  // All three flags together: "n;" adds "n" and an empty piece, and the null entry from before the
  // call becomes "" as well.
  EXPECT_EQ(ZUtils::splitString("n;", ';', table, 1 | 6), 2);
  EXPECT_EQ(entries(table), (std::vector<std::string>{"old", "", "", "n", ""}));
  for (const RefString& s : table) EXPECT_NE(s.c_str(), nullptr);
}

TEST(SplitString, AnyOfASetOfSeparators) {
  StringTable table;
  // The empty piece between the two semicolons is dropped, which leaves four.
  EXPECT_EQ(ZUtils::splitStringAny("a b\tc;;d", " \t;", table, 0), 4);
  EXPECT_EQ(entries(table), (std::vector<std::string>{"a", "b", "c", "d"}));

  // Bytes above 127 are separators like any other.
  StringTable high;
  EXPECT_EQ(ZUtils::splitStringAny("a\xe9z", "\xe9", high, 0), 2);
  EXPECT_EQ(entries(high), (std::vector<std::string>{"a", "z"}));
}

TEST(BuildSplitPieces, ReportsPieceLengths) {
  const char* text = "ab;;cde";
  ZUtils::IndexTable positions;
  int length = ZUtils::findCharPositions(text, ';', positions);
  StringTable pieces;
  ZUtils::IndexTable lengths;
  // Cuts at 2 and 3 in a text of length 7 give the ranges [0,2), [3,3) and [4,7); flags 2 keeps
  // the middle one with length 0.
  EXPECT_EQ(ZUtils::buildSplitPieces(text, length, pieces, &lengths, positions, 2), 3);
  ASSERT_EQ(lengths.count(), 3);
  EXPECT_EQ(lengths[0], 2);
  EXPECT_EQ(lengths[1], 0);
  EXPECT_EQ(lengths[2], 3);
}

}  // namespace
