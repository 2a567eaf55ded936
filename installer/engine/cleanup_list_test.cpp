/*
 * Checks the order, search and removal rules of TextList and how CleanupList keeps its saved flag.
 * Sorting is tested on a hand-written order and against std::sort with an equivalent comparison.
 */
#include "engine/cleanup_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> texts(const TextList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.count(); ++i) out.push_back(list.get(i));
  return out;
}

TEST(TextList, SortsAsSignedBytesWithPrefixesFirst) {
  TextList list;
  for (const char* text : {"b", "ab", "a", "\xC3\xA9t\xC3\xA9", "A", "abc", "", "Z"}) list.add(text);
  list.sort();
  // Bytes above 0x7F are negative as signed 8-bit values and so come first.
  std::vector<std::string> expected = {"", "\xC3\xA9t\xC3\xA9", "A", "Z", "a", "ab", "abc", "b"};
  EXPECT_EQ(texts(list), expected);
}

TEST(TextList, LargeListsSortLikeASignedComparison) {
  // The fixed seed gives the same texts on each run. 500 entries are far above the limit of ten
  // for selection sort, so the partitioning runs too, and texts of 0 to 5 characters from six
  // choices bring many duplicates and prefixes.
  std::mt19937 next(7);
  std::vector<std::string> expected;
  TextList list;
  for (int i = 0; i < 500; ++i) {
    std::string text;
    for (int n = static_cast<int>(next() % 6); n > 0; --n)
      text += static_cast<char>("aAb\x80\xFFz"[next() % 6]);
    expected.push_back(text);
    list.add(text.c_str());
  }
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<signed char>(x) < static_cast<signed char>(y);
    });
  });
  list.sort();
  EXPECT_EQ(texts(list), expected);
}

TEST(TextList, FindAndRemove) {
  TextList list;
  list.add("C:\\a");
  list.add("");
  list.add("C:\\b");
  list.add(nullptr);
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.indexOf("C:\\b"), 2);
  EXPECT_EQ(list.indexOf("c:\\b"), -1);
  // Null was not added, yet it finds the empty entry at 1, as an empty text does.
  EXPECT_EQ(list.indexOf(nullptr), 1);
  EXPECT_EQ(list.indexOf(""), 1);
  list.removeAt(0);
  // Index 7 is out of range and must change nothing.
  list.removeAt(7);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"", "C:\\b"}));
  EXPECT_EQ(list.get(2), nullptr);
}

TEST(CleanupList, AddingClearsSavedAndClearingSetsIt) {
  CleanupList cleanup;
  cleanup.clear();
  EXPECT_EQ(cleanup.saved, 1);
  // A null text adds nothing, so it must not mark the lists as changed either.
  cleanup.addFile(nullptr);
  EXPECT_EQ(cleanup.saved, 1);
  cleanup.addFile("C:\\f");
  cleanup.addDirectory("C:\\d");
  cleanup.addEnvironmentVariable("PATH");
  cleanup.addUnknown("?");
  EXPECT_EQ(cleanup.saved, 0);
  EXPECT_STREQ(cleanup.list(CleanupList::kFiles).get(0), "C:\\f");
  EXPECT_STREQ(cleanup.list(CleanupList::kDirectories).get(0), "C:\\d");
  EXPECT_STREQ(cleanup.list(CleanupList::kEnvironmentVariables).get(0), "PATH");
  EXPECT_STREQ(cleanup.list(CleanupList::kUnknown).get(0), "?");
  cleanup.clear();
  EXPECT_EQ(cleanup.saved, 1);
  for (int kind = 0; kind < CleanupList::kKinds; ++kind) EXPECT_EQ(cleanup.list(kind).count(), 0);
}

}  // namespace
