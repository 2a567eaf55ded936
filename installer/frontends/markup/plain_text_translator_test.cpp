#include "frontends/markup/plain_text_translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frontends/markup/markup_test_support.h"
#include "frontends/markup/zgm_parser.h"

namespace {

using markup_test::callerOptions;

PlainTextOptions consoleOptions(int32_t width) {
  PlainTextOptions options;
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

TEST(InstallerPlainTextTranslator, NoRoomAfterTheHangingIndentStillEnds) {
  std::string text;
  for (int depth = 0; depth < 8; ++depth) text += std::string(depth, '\t') + "- word word word\n";
  std::string out = render(text.c_str(), consoleOptions(4));
  EXPECT_EQ(std::count(out.begin(), out.end(), 'w'), 24);
}

TEST(ListMarkerStack, MarkersAndWidths) {
  ListMarkerStack stack;
  ZUtils::StringBuilder out;
  ZUtils::StringBuilder::init(out, 64, 0);
  stack.push(2);
  for (int i = 0; i < 27; ++i) stack.appendMarker(out, '*');
  std::string letters = ZUtils::StringBuilder::c_str(out);
  EXPECT_EQ(letters.substr(0, 6), "a. b. ");
  EXPECT_EQ(letters.substr(75), "z. {. ");
  EXPECT_EQ(stack.markerWidth(), 3);
  stack.push(1);
  ZUtils::StringBuilder::clear(out);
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
  stack.pop();
  EXPECT_TRUE(stack.empty());
  ZUtils::StringBuilder::release(out);
}

}  // namespace
