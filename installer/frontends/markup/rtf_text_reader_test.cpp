#include "frontends/markup/rtf_text_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "frontends/markup/markup_test_support.h"

namespace {

using markup_test::RecordingRichTextCallback;

// Null as "(null)" so that failures read as texts.
std::string convert(const char* text, int mode = 2, int wrapWidth = 0, RichTextCallback* callback = nullptr) {
  RTFTextReader reader;
  reader.setCallback(callback);
  const char* out = reader.convert(text, mode, wrapWidth);
  return out ? out : "(null)";
}

TEST(RTFTextReader, Conversions) {
  struct Case {
    const char* rtf;
    int mode;
    const char* expected;
  } cases[] = {
      {"{\\rtf1 Hello\\par World}", 2, "Hello\nWorld"},
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}Text}", 2, "Text"},
      {"\\'a9 2020", 2, "(c) 2020"},
      {"\\'A9\\'ae\\'AE", 2, "(c)(r)(r)"},
      {"\\'e9", 2, ""},
      {"a}", 2, "(null)"},
      {"{a", 2, "(null)"},
      {"{{a}}}", 2, "(null)"},
      {"\\ldblquote x\\rdblquote", 2, "\"x\""},
      {"it\\rquote s", 2, "it's"},
      {"\\b x\\qc y", 2, "xy"},
      {"a\\tab b\\endash c", 2, "a\tb-c"},
      {"\\\\ \\{ \\} \\_ \\~x\\*y", 2, "\\ { } -  xy"},
      {"one\ttwo\r\nthree", 2, "onetwothree"},
      {"a\\pard b\\par\\par c", 2, "ab\n\nc"},
      {"{\\b bold\\b0  and \\ul u\\ulnone}", 0, "\033[1mbold\033[0m and \033[4mu\033[0m\033[0m"},
      {"{\\i it\\i0}", 0, "\033[1mit\033[0m\033[0m"},
      {"plain", 0, "plain\033[0m"},
      {"{{\\colortbl;\\red255\\blue0;}x}", 0, "x\033[0m"},
      {"\\'", 2, ""},
      {"x\\", 2, "x"},
      {"", 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, c.mode), c.expected) << c.rtf;
  RTFTextReader reader;
  EXPECT_EQ(reader.convert(nullptr, 2, 0), nullptr);
}

TEST(RTFTextReader, CallbackSequences) {
  struct Case {
    const char* rtf;
    const char* calls;
  } cases[] = {
      {"\\b bold\\b0 ", "setStyle 0 1\ntext b\ntext o\ntext l\ntext d\nsetStyle 0 0\nresetParagraph\nendOfText\n"},
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\qc\\b Ti\\b0\\par\\pard\\li720 B \\i x\\i0\\ul y\\ulnone\\par}",
       "setAlignment 1\nsetStyle 0 1\ntext T\ntext i\nsetStyle 0 0\nnewParagraph\nresetParagraph\n"
       "setLeftIndent 126\ntext B\ntext  \nsetStyle 1 1\ntext x\nsetStyle 1 0\nsetStyle 2 1\ntext y\n"
       "setStyle 2 0\nnewParagraph\nresetParagraph\nendOfText\n"},
      {"\\ql\\qr\\qj\\qcx\\li\\li-360\\line z",
       "setAlignment 0\nsetAlignment 2\nsetAlignment 3\nsetAlignment 1\nsetLeftIndent 0\nsetLeftIndent -63\n"
       "setLeftIndent 0\ntext z\nresetParagraph\nendOfText\n"},
      // Words are matched by their beginnings, in nested groups too.
      {"{{\\colortbl;\\red255\\green0\\blue255;}}\\bullet\\intbl\\pararsid1 ",
       "setStyle 0 1\nsetStyle 0 1\nsetStyle 1 1\nnewParagraph\nresetParagraph\nendOfText\n"},
      {"\\'a9\\tab\\_", "text (c)\ntext \t\ntext -\nresetParagraph\nendOfText\n"},
      // Mode 0 sends the attribute codes as text.
      {"\\b x", nullptr},
      // An unbalanced text ends without endOfText.
      {"{x", "text x\n"},
  };
  for (const Case& c : cases) {
    RecordingRichTextCallback callback;
    if (!c.calls) {
      convert(c.rtf, 0, 0, &callback);
      EXPECT_EQ(callback.calls, "text \033[1m\ntext x\ntext \033[0m\nendOfText\n");
      continue;
    }
    convert(c.rtf, 1, 0, &callback);
    EXPECT_EQ(callback.calls, c.calls) << c.rtf;
  }
}

TEST(RTFTextReader, ReFlow) {
  struct Case {
    const char* rtf;
    int width;
    const char* expected;
  } cases[] = {
      {"{\\rtf1 Hello\\par World}", 80, "Hello\nWorld\n"},
      {"aaaa bbb cc ddd", 10, "aaaa   bbb\ncc ddd\n"},
      {"aaa bb c dddd eee", 10, "aaa  bb  c\ndddd eee\n"},
      {"x\\par", 10, "x\n\n"},
      {"", 10, "\n"},
      {"abcdefghijklmno pq", 10, "abcdefghijklmno\npq\n"},
      {"a\\tab b c d", 10, "a\tb\nc d\n"},
      {"a  b cc", 4, "a  b\ncc\n"},
      {" aaaaaaaaaaaa b", 10, "aaaaaaaaaaaa\nb\n"},
      {"\\tab\\tab x", 4, "\t\t\nx\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, 2, c.width), c.expected) << c.rtf;
}

// Justified lines can be longer than what they were made of; the re-flow buffer
// must grow for them rather than run past its first size.
TEST(RTFTextReader, JustifiedLinesLongerThanTheirInputGrowTheBuffer) {
  const std::string word(60, 'w');
  std::string rtf, expected;
  for (int i = 0; i < 200; ++i) {
    rtf += "a b " + word + " z\\par ";
    expected += "a" + std::string(58, ' ') + "b\n" + word + "\nz\n";
  }
  expected += "\n";
  EXPECT_EQ(convert(rtf.c_str(), 2, 60), expected);
}

// The word buffer held 110 characters: a longer word is skipped whole and the text
// after it stays.
TEST(RTFTextReader, OverlongControlWordsAreSkippedWhole) {
  const std::string fits = "\\par" + std::string(107, 'x');   // 110 characters
  const std::string longer = "\\par" + std::string(108, 'x');  // 111
  EXPECT_EQ(convert(("a" + fits + " b").c_str()), "a\nb");
  EXPECT_EQ(convert(("a" + longer + " b").c_str()), "ab");
  EXPECT_EQ(convert(("a\\b" + std::string(5000, '9') + " b").c_str()), "ab");
  RecordingRichTextCallback callback;
  convert(("\\li" + std::string(100, '9') + " x").c_str(), 1, 0, &callback);
  EXPECT_EQ(callback.calls.substr(0, callback.calls.find('\n')),
            "setLeftIndent " + std::to_string(static_cast<int>(2147483647 * 0.17638888888888887)));
}

// Bytes above 127 went to the callback one at a time, so no non-ASCII character
// reached the control; a whole UTF-8 sequence is one text now.
TEST(RTFTextReader, Utf8SequencesReachTheCallbackWhole) {
  RecordingRichTextCallback callback;
  EXPECT_EQ(convert("caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80", 1, 0, &callback),
            "caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(callback.calls,
            "text c\ntext a\ntext f\ntext \xc3\xa9\ntext  \ntext \xe2\x82\xac\ntext \xf0\x9f\x98\x80\n"
            "resetParagraph\nendOfText\n");
  // Bytes that do not form a sequence still go one at a time.
  RecordingRichTextCallback broken;
  EXPECT_EQ(convert("\xe9x\xc3", 1, 0, &broken), "\xe9x\xc3");
  EXPECT_EQ(broken.calls, "text \xe9\ntext x\ntext \xc3\nresetParagraph\nendOfText\n");
}

TEST(RTFTextReader, LongTextsGrowTheOutput) {
  std::string rtf;
  for (int i = 0; i < 5000; ++i) rtf += "\\'a9\\'ae";
  EXPECT_EQ(convert(rtf.c_str()).size(), 30000u);
}

}  // namespace
