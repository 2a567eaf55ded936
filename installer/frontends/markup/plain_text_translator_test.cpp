/*
 * Checks the plain text rendering: fixed markups against exact output, random texts against a
 * simple model of the wrapping rule, and the list marker stack by itself. The fixed cases run
 * through the parser and the translator, while the random ones call the translator directly, so
 * parsing plays no part in their failures. A change to the wrapping rule has to be made in
 * referenceWrap as well, or the random tests fail.
 */
#include "frontends/markup/plain_text_translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontends/markup/markup_test_support.h"
#include "frontends/markup/zgm_parser.h"

namespace {

using markup_test::callerOptions;

PlainTextOptions consoleOptions(int32_t width) {
  PlainTextOptions options;
  // Bits 1, 2 and 3; without bit 0 the expected strings hold no escape sequences.
  options.flags = 14;
  options.fillChar = ' ';
  options.bulletChar = '-';
  options.indentWidth = 2;
  options.wrapWidth = width;
  return options;
}

PlainTextOptions textBoxOptions() {
  PlainTextOptions options;
  options.flags = 2;
  options.fillChar = '\t';
  options.bulletChar = '-';
  options.indentWidth = 1;
  return options;
}

std::string render(const char* text, const PlainTextOptions& options) {
  ZGMParser parser(callerOptions());
  EXPECT_EQ(parser.parse(text).flags, 0) << text;
  InstallerPlainTextTranslator plain(options);
  parser.translate(plain);
  EXPECT_EQ(std::string(plain.getResult().text()), plain.getText());
  return plain.getText();
}

// Holds bare pointers, so strings built at run time must outlive the table of cases.
struct Case {
  const char* name;
  const char* text;
  PlainTextOptions options;
  const char* expected;
};

PlainTextOptions wrapOnly(int32_t width) {
  PlainTextOptions options = consoleOptions(width);
  options.flags = 4;
  return options;
}

// Ten items, because the marker grows from three columns in "9. " to four in "10. " and moves the
// hanging indent with it.
std::string nineItems(const char* ninth, const char* tenth) {
  std::string text;
  for (int i = 1; i <= 8; ++i) text += std::to_string(i) + ". x\n";
  return text + "9. " + ninth + "\n10. " + tenth;
}

TEST(InstallerPlainTextTranslator, Rendering) {
  const std::string numbered = nineItems("alpha beta gamma delta epsilon", "one two three four five six");
  std::string numberedOut;
  for (int i = 1; i <= 8; ++i) numberedOut += std::to_string(i) + ". x\n\n";
  numberedOut += "9. alpha beta gamma\n   delta epsilon\n\n10. one  two  three\n    four five six\n\n";
  PlainTextOptions attributes = consoleOptions(80);
  attributes.flags |= 1;
  // In the first case four words, each with a space after it, use 16 of 20 columns, and eeeee
  // would need 6 more. The slack of 4 is shared among 4 words, so each of the three gaps gets one
  // extra space and the line is 18 wide, not 20.
  const Case cases[] = {
      {"slack spread over the gaps", "aaa bbb ccc ddd eeeee fff", wrapOnly(20), "aaa  bbb  ccc  ddd\neeeee fff\n"},
      {"a text that fits is one line", "aaa bbb", wrapOnly(7), "aaa bbb\n"},
      {"numbers hang under their text", numbered.c_str(), consoleOptions(20), numberedOut.c_str()},
      {"nested items hang deeper", "- one two three\n    - four five six", consoleOptions(12),
       "- one  two\n  three\n  - four\n    five\n    six\n\n\n"},
      {"words as long as the width are cut", "abcdefghijklmnopqrstuvwxy z", wrapOnly(10),
       "abcdefghij\nklmnopqrst\nuvwxy z\n"},
      {"shorter words overflow the hanging width", "- abcdefghi x", consoleOptions(10), "- abcdefghi\n  x\n\n"},
      {"attributes inside collected runs", "# Big\n\nsome **bold** and *it* text", attributes,
       "\033[1mBig\n\033[0m\n\nsome \033[1mbold\033[0m and \033[1mit\033[0m text\n"},
      {"text box items", "- a\n- b", textBoxOptions(), "- a\n- b\n"},
      {"text box paragraph items", "- a\n\n- b", textBoxOptions(), "- a\n\n- b\n\n"},
      {"text box letters", "a. x\nb. y\n\n1. z", textBoxOptions(), "a. x\n\nb. y\n\n1. z\n"},
      // Without wrapping nothing ends the parent item's line before a nested list.
      {"text box nested list", "- a\n\t- b\n- c", textBoxOptions(), "- a\t- b\n\n- c\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.text, c.options), c.expected) << c.name;
}

// The deeper items hang at or past the width of 4, which leaves no room for text. The words reach
// the width and may be cut, so the letter w is counted, one for each of 8 times 3 words.
TEST(InstallerPlainTextTranslator, NoRoomAfterTheHangingIndentStillEnds) {
  std::string text;
  for (int depth = 0; depth < 8; ++depth) text += std::string(depth, '\t') + "- word word word\n";
  std::string out = render(text.c_str(), consoleOptions(4));
  EXPECT_EQ(std::count(out.begin(), out.end(), 'w'), 24);
}

// The wrapping rule as written: words cut when one reaches the width, lines filled
// greedily, slack spread over the first gaps.
std::string referenceWrap(const std::string& text, int32_t wrapWidth, int32_t hanging, bool atMarker) {
  // A text that fits keeps its double, leading and trailing spaces, which are lost once it is
  // split into words. No indent is added here: callers pass either no hanging or a line that
  // starts at a marker.
  if (wrapWidth >= static_cast<int32_t>(text.size()) + hanging) return text + "\n";
  // At least one column, or the cutting loop below would not advance.
  const int32_t w = wrapWidth - hanging > 0 ? wrapWidth - hanging : 1;
  std::vector<std::string> words;
  for (size_t p = 0; p < text.size();) {
    size_t q = text.find(' ', p);
    if (q == std::string::npos) q = text.size();
    if (q > p) words.push_back(text.substr(p, q - p));
    p = q + 1;
  }
  // One word that reaches the full width turns on cutting for all words, into pieces of w. With
  // width 10 and hanging 2, a word of 9 letters stays whole and overflows, but next to a word of
  // 10 it is cut into 8 and 1.
  bool cut = false;
  for (const std::string& word : words) cut |= static_cast<int32_t>(word.size()) >= wrapWidth;
  if (cut) {
    std::vector<std::string> pieces;
    for (const std::string& word : words) {
      size_t at = 0;
      for (; static_cast<int32_t>(word.size() - at) > w; at += w) pieces.push_back(word.substr(at, w));
      pieces.push_back(word.substr(at));
    }
    words = pieces;
  }
  std::vector<std::vector<std::string>> lines;
  std::vector<int> slack;
  int used = 0;
  for (const std::string& word : words) {
    int n = static_cast<int>(word.size());
    // Each word is counted with a space after it, even the last, so a line of several words has at
    // most w - 1 bytes before stretching.
    if (lines.empty() || (!lines.back().empty() && used + n + 1 > w)) {
      // Set when the next line opens, so the last line keeps 0 and is not stretched. An overlong
      // word makes it negative, but that line has one word and no gap to use it.
      if (!lines.empty()) slack.back() = w - used;
      lines.emplace_back();
      slack.push_back(0);
      used = 0;
    }
    lines.back().push_back(word);
    used += n + 1;
  }
  std::string out;
  for (size_t l = 0; l < lines.size(); ++l) {
    if (!(l == 0 && atMarker)) out += std::string(hanging, ' ');
    int count = static_cast<int>(lines[l].size());
    for (int k = 0; k < count; ++k) {
      // The remainder goes to the first gaps: a slack of 2 over 3 words gives both gaps one extra
      // space.
      if (k > 0) out += std::string(1 + slack[l] / count + (k - 1 < slack[l] % count ? 1 : 0), ' ');
      out += lines[l][k];
    }
    out += "\n";
  }
  return out;
}

TEST(InstallerPlainTextTranslator, WrappingFollowsTheRuleOnRandomTexts) {
  uint32_t seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int words = 1 + static_cast<int>(next() % 40);
    const bool longWords = round % 5 == 0;
    for (int i = 0; i < words; ++i) {
      if (i > 0 || next() % 4 == 0) text += std::string(1 + next() % 3, ' ');
      text += std::string(1 + next() % (longWords ? 40 : 12), static_cast<char>('a' + next() % 26));
    }
    if (next() % 4 == 0) text += "  ";
    const int32_t width = 3 + static_cast<int32_t>(next() % 40);
    PlainTextOptions options = consoleOptions(width);
    options.flags = 4;
    InstallerPlainTextTranslator plain(options);
    plain.text(text.c_str());
    ASSERT_EQ(std::string(plain.getText()), referenceWrap(text, width, 0, false)) << text << " @" << width;

    // Inside a bullet list the marker hangs the lines after the first.
    InstallerPlainTextTranslator listed(consoleOptions(width));
    // Kind 0 is a bullet, whose marker takes two columns, so later lines hang by 2. Item and list
    // stay open, which keeps their closing line breaks out of the comparison.
    listed.beginList(0);
    listed.beginListItem(nullptr);
    listed.text(text.c_str());
    ASSERT_EQ(std::string(listed.getText()), "- " + referenceWrap(text, width, 2, true)) << text << " @" << width;
  }
}

// Console widths and wider, lines crossing 64 and 128 columns, long texts whose
// last lines are near the end of the buffer, and runs collected in a paragraph
// (wrapped where they were collected) against text handed over directly.
TEST(InstallerPlainTextTranslator, WideAndCollectedWrappingFollowsTheRule) {
  uint32_t seed = 11;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const int32_t widths[] = {44, 63, 64, 65, 66, 79, 80, 81, 95, 96, 97, 98, 126, 127, 128, 129, 130, 140};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int words = 1 + static_cast<int>(next() % 160);
    for (int i = 0; i < words; ++i) {
      if (i > 0 || next() % 6 == 0) text += next() % 12 == 0 ? "  " : " ";
      text += std::string(1 + next() % (round % 7 == 0 ? 70 : 14), static_cast<char>('a' + next() % 26));
    }
    if (next() % 5 == 0) text += next() % 2 ? " " : "  ";
    // The 18 widths and the 7-round cycle of long words share no factor, so 300 rounds bring each
    // width together with long words at least twice.
    const int32_t width = widths[round % (sizeof widths / sizeof *widths)];
    const std::string expected = referenceWrap(text, width, 0, false);
    // Exactly as long as the text, so that reading past it would be caught.
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back(0);
    PlainTextOptions options = consoleOptions(width);
    options.flags = 4;
    InstallerPlainTextTranslator direct(options);
    direct.text(exact.data());
    ASSERT_EQ(std::string(direct.getText()), expected) << text << " @" << width;

    options.flags = 12;
    InstallerPlainTextTranslator collected(options);
    collected.beginParagraph(nullptr);
    // The split can fall inside a word or between two spaces, and the result must still match the
    // unsplit text.
    const size_t half = text.size() / 2;
    collected.text(text.substr(0, half).c_str());
    collected.text(text.substr(half).c_str());
    collected.endParagraph();
    ASSERT_EQ(std::string(collected.getText()), expected + "\n") << text << " @" << width;
  }
}

TEST(ListMarkerStack, MarkersAndWidths) {
  ListMarkerStack stack;
  ZUtils::StringBuilder out;
  ZUtils::StringBuilder::init(out, 64, 0);
  stack.push(2);
  // One item past z: letters count up from a without starting over, so the last marker is the next
  // character code, {.
  for (int i = 0; i < 27; ++i) stack.appendMarker(out, '*');
  std::string letters = ZUtils::StringBuilder::c_str(out);
  EXPECT_EQ(letters.substr(0, 6), "a. b. ");
  EXPECT_EQ(letters.substr(75), "z. {. ");
  EXPECT_EQ(stack.markerWidth(), 3);
  stack.push(1);
  ZUtils::StringBuilder::clear(out);
  // The inner list has its own counter, and its tenth marker is the first with two digits.
  for (int i = 0; i < 10; ++i) stack.appendMarker(out, '*');
  EXPECT_EQ(stack.markerWidth(), 4);
  stack.push(0);
  stack.appendMarker(out, '*');
  EXPECT_EQ(std::string(ZUtils::StringBuilder::c_str(out)).substr(27), "10. * ");
  EXPECT_EQ(stack.markerWidth(), 2);
  EXPECT_EQ(stack.depth(), 3);
  stack.pop();
  stack.pop();
  stack.pop();
  // One pop more than there are lists; on an empty stack it does nothing.
  stack.pop();
  EXPECT_TRUE(stack.empty());
  ZUtils::StringBuilder::release(out);
}

}  // namespace
