/*
 * Runs short markup texts through ZGMParser and compares the outcome with exact strings: the tree
 * as treeDump prints it, the translator calls as RecordingTranslator logs them, or the flags and
 * position of the ZGMParseResult. The parsers start from callerOptions(), and tests that need
 * another flag bit or a debug sink set it on a copy first. Line numbers come in two bases: nodes
 * count from 0, with -1 for a node without a line, while errors count from 1.
 */
#include "frontends/markup/zgm_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "frontends/markup/markup_test_support.h"

namespace {

using markup_test::callerOptions;
using markup_test::RecordingTranslator;
using markup_test::treeDump;

TEST(ZGMParser, NullAndEmptyTextsKeepTheOldTree) {
  ZGMParser parser(callerOptions());
  ASSERT_EQ(parser.parse("kept").flags, 0);
  // Both calls count as failed() although a tree is still there, so the flags and not root() tell
  // a caller whether its text was taken. The last parse shows that a good text replaces the tree
  // and does not add to it.
  EXPECT_EQ(parser.parse(nullptr).flags, kZGMNullText);
  EXPECT_EQ(parser.parse("").flags, kZGMEmptyText);
  EXPECT_EQ(treeDump(parser), "+[DOC ]\n|     +[PLN ] : kept\n");
  ASSERT_EQ(parser.parse("new").flags, 0);
  EXPECT_EQ(treeDump(parser), "+[DOC ]\n|     +[PLN ] : new\n");
}

TEST(ZGMParser, TranslateWithoutTreeCallsNothing) {
  ZGMParser parser(callerOptions());
  RecordingTranslator recorder;
  parser.translate(recorder);
  // Not even setSizeHint or beginDocument is called.
  EXPECT_EQ(recorder.calls, "");
}

TEST(ZGMParser, DebugSinkGetsLinesAndBothTrees) {
  ZUtils::StringBuilder sink;
  ZUtils::StringBuilder::init(sink, 256, 1.6f);
  ZGMParserOptions options = callerOptions();
  options.debugSink = &sink;
  ZGMParser parser(options);
  // The list line follows a text line directly, so it continues that text. It is still classified
  // UNLI with its marker cut off, yet it joins as "- a", marker included. The line list ends with
  // a blank entry although the text has no final line break. Both trees are equal because there is
  // no inline markup to resolve.
  ASSERT_EQ(parser.parse("Hi\n- a").flags, 0);
  EXPECT_EQ(std::string(ZUtils::StringBuilder::c_str(sink)),
            "   0 : [PLN ] (   1) Hi\n"
            "   1 : [UNLI] (   1) a\n"
            "   2 : [BLNK] (   2)\n"
            "\n\n============ Topology Tree: ============\n\n"
            "+[DOC ]\n|     +[PLN ] : Hi - a\n"
            "\n\n"
            "\n\n============ Finalized Tree: ============\n\n"
            "+[DOC ]\n|     +[PLN ] : Hi - a\n"
            "\n\n");
  ZUtils::StringBuilder::release(sink);
}

// The walk a translator receives, here for the rich-text control's writer.
TEST(ZGMParser, WalkCallsEveryBeginTextAndEndInTreeOrder) {
  ZGMParser parser(callerOptions());
  ASSERT_EQ(parser.parse("# T\n\nIntro **b**.\n\n- x\n\n> q").flags, 0);
  RecordingTranslator recorder;
  parser.translate(recorder);
  // Text followed by a blank line arrives inside a paragraph, while the quote's text, which ends
  // the input, comes without one. The item carries its line, 4, and the paragraph inside it has
  // -1.
  EXPECT_EQ(recorder.calls,
            "setSizeHint 8192\n"
            "beginDocument @-1\n"
            "beginHeading 1\ntext T\nendHeading 1\n"
            "beginParagraph @2\ntext Intro \nbeginStrong @2\ntext b\nendStrong\ntext .\nendParagraph\n"
            "beginList 0\nbeginListItem @4\nbeginParagraph @-1\ntext x\nendParagraph\nendListItem\nendList 0\n"
            "beginQuote @6\ntext q\nendQuote\n"
            "endDocument\n");
}

TEST(ZGMParser, WalkOfNumberedAndLetteredListsAndSpans) {
  ZGMParser parser(callerOptions());
  // The tab puts the lettered line one level deeper, so its list opens inside the numbered item,
  // after that item's paragraph has ended and before the item does.
  ASSERT_EQ(parser.parse("1. *a* b\n\n\ta. c").flags, 0);
  RecordingTranslator recorder;
  parser.translate(recorder);
  EXPECT_EQ(recorder.calls,
            "setSizeHint 8192\n"
            "beginDocument @-1\n"
            "beginList 1\nbeginListItem @0\nbeginParagraph @-1\nbeginEmphasis @-1\ntext a\nendEmphasis\ntext  b\n"
            "endParagraph\n"
            "beginList 2\nbeginListItem @2\ntext c\nendListItem\nendList 2\n"
            "endListItem\nendList 1\n"
            "endDocument\n");
}

TEST(ZGMParser, SizeHintFollowsLongTexts) {
  std::string text(20000, 'x');
  ZGMParser parser(callerOptions());
  ASSERT_EQ(parser.parse(text.c_str()).flags, 0);
  RecordingTranslator recorder;
  parser.translate(recorder);
  // The hint here is the 20000 bytes plus one; the short texts in the walks above give 8192.
  EXPECT_EQ(recorder.calls.substr(0, recorder.calls.find('\n')), "setSizeHint 20001");
}

TEST(ZGMParser, IndentationCountsTabsAndSpaces) {
  // Tab width 4: three spaces are one level, five are still one, a TAB one more.
  ZGMParser parser(callerOptions());
  // The last line has a tab and four spaces, eight columns or two levels, so d opens a list inside
  // c's item, while b and c are items of one list.
  ASSERT_EQ(parser.parse("- a\n   - b\n     - c\n\t    - d").flags, 0);
  EXPECT_EQ(treeDump(parser),
            "+[DOC ]\n|     +[UNLI]\n|     |     +[ LI ]\n|     |     |     +[PLN ] : a\n"
            "|     |     |     +[UNLI]\n"
            "|     |     |     |     +[ LI ]\n|     |     |     |     |     +[PLN ] : b\n"
            "|     |     |     |     +[ LI ]\n|     |     |     |     |     +[PLN ] : c\n"
            "|     |     |     |     |     +[UNLI]\n"
            "|     |     |     |     |     |     +[ LI ]\n"
            "|     |     |     |     |     |     |     +[PLN ] : d\n");
}

TEST(ZGMParser, InvalidUtf8IsReportedWithLineAndPosition) {
  ZGMParserOptions options = callerOptions();
  options.flags |= 8;
  ZGMParser parser(options);
  // The position is a byte offset in the raw line, so the two leading blanks of the first case
  // count and 0xff is at 4. A sequence cut short is reported at its lead byte, a stray
  // continuation byte at itself, and a five-byte lead is refused at once.
  struct Case {
    const char* text;
    int32_t line, position;
  } cases[] = {
      {"ok\n  ab\xff", 2, 4},
      {"caf\xc3\xa9\n\xe2\x82", 2, 0},
      {"\xc3\xa9\x80", 1, 2},
      {"\xf8\x88\x80\x80\x80", 1, 0},
  };
  for (const Case& c : cases) {
    ZGMParseResult result = parser.parse(c.text);
    EXPECT_EQ(result.flags, kZGMInvalidUtf8) << c.text;
    EXPECT_EQ(result.line, c.line) << c.text;
    EXPECT_EQ(result.position, c.position) << c.text;
  }
  // The parser that has just failed four times accepts characters of two, three and four bytes: no
  // error carries over to the next parse.
  EXPECT_EQ(parser.parse("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80").flags, 0);
  // Without bit 3 the bytes pass.
  ZGMParser lax(callerOptions());
  EXPECT_EQ(lax.parse("ab\xff").flags, 0);
}

TEST(ZGMParser, AnErrorStopsTheLaterPassesUnlessBit2) {
  const char* text = "x **\n\n- **a**";
  ZGMParser strict(callerOptions());
  ZGMParseResult result = strict.parse(text);
  EXPECT_EQ(result.flags, kZGMUnformedRun);
  EXPECT_EQ(result.line, 1);

  ZGMParserOptions options = callerOptions();
  options.flags |= 4 | 8;
  ZGMParser going(options);
  result = going.parse("ab\xff\n\n- **a**");
  EXPECT_EQ(result.flags, kZGMInvalidUtf8);
  // The bad byte stays in the tree, and the BOLD node shows that the inline pass ran too. Without
  // bit 2 the same text leaves a bare document node.
  EXPECT_EQ(treeDump(going),
            "+[DOC ]\n|     +[PAR ] : ab\xff\n|     +[UNLI]\n|     |     +[ LI ]\n|     |     |     +[BOLD] : a\n");
  ZGMParserOptions checking = callerOptions();
  checking.flags |= 8;
  ZGMParser stopped(checking);
  EXPECT_EQ(stopped.parse("ab\xff\n\n- **a**").flags, kZGMInvalidUtf8);
  EXPECT_EQ(treeDump(stopped), "+[DOC ]\n");
}

TEST(ZGMParser, ErrorsKeepTheEarliestLine) {
  ZGMParseResult result;
  result.raise(kZGMUnformedRun, 7);
  result.raise(kZGMStructureError, 3);
  // Flags add up over the calls while the line only moves down: 7, then 3, and the later 5 changes
  // nothing, whichever flag it comes with.
  result.raise(kZGMUnformedRun, 5);
  EXPECT_EQ(result.flags, kZGMUnformedRun | kZGMStructureError);
  EXPECT_EQ(result.line, 3);
}

// Quotes and lists nest by recursion; a text nested past any page's need is
// refused instead of exhausting the stack.
TEST(ZGMParser, NestingDeeperThanTheLimitIsAStructuralError) {
  std::string quotes;
  for (int i = 0; i < 20000; ++i) quotes += "> ";
  quotes += "x";
  std::string lists;
  // Line i starts with i tabs, so each item opens a list inside the one above, 200 deep against a
  // kMaxDepth of 100.
  for (int i = 0; i < 200; ++i) lists += std::string(i, '\t') + "- x\n";
  for (const std::string* text : {&quotes, &lists}) {
    ZGMParser parser(callerOptions());
    ZGMParseResult result = parser.parse(text->c_str());
    // Only the one bit is tested, so other errors raised on the way do not matter.
    EXPECT_TRUE(result.flags & kZGMStructureError) << text->substr(0, 40);
  }
  // Ordinary nesting is far from the limit.
  ZGMParser parser(callerOptions());
  EXPECT_EQ(parser.parse("> > > > > > > > x\n\n- a\n\t- b\n\t\t- c\n\n**a *b* c**").flags, 0);
}

}  // namespace
