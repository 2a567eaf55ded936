// The markup's edge cases end to end: the finished tree, the error flags, and what
// the HTML page element and the console make of the text.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "frontends/markup/html_translator.h"
#include "frontends/markup/markup_test_support.h"
#include "frontends/markup/plain_text_translator.h"
#include "frontends/markup/zgm_parser.h"

namespace {

using markup_test::callerOptions;
using markup_test::treeDump;

// One input with what is expected at three stages: the parser's tree and flags, the HTML and the
// console text. A row with a nonzero errors value leaves html and plain null, since the test stops
// before it reads them.
struct Golden {
  const char* name;
  const char* text;
  // Bit 0 lets a list line right after text join that text instead of starting a list; bit 1
  // accepts letters such as "a." as list markers. The rows with 2 and 1 show what changes when one
  // of them is off.
  uint8_t parserFlags;
  // In treeDump's format: a line per node, set in by its depth, with the node's tag in brackets
  // and its own text, if it has some, after the colon.
  const char* tree;
  uint8_t errors;
  const char* html;   // body only
  // The line feeds add up from several calls. For "- a" followed by a blank line, the text writes
  // "a" and one line feed, endParagraph a second and endListItem a third; an item without a
  // paragraph gets two.
  const char* plain;  // the console's options at width 80
};

// Many rows come in pairs that differ in one detail, such as a blank line or a parser flag, so a
// failure in just one of them points at the rule concerned. A block followed by a blank line
// becomes PAR, while the last block stays PLN. In "1. x" directly followed by "- y" the first
// marker decides the kind, so the second item is numbered 2; with a blank line between them there
// are two lists.
const Golden kGoldens[] = {
    {"single line", "Hello", 3, "+[DOC ]\n|     +[PLN ] : Hello\n", 0, "Hello", "Hello\n"},
    {"paragraph then last block", "A\n\nB", 3, "+[DOC ]\n|     +[PAR ] : A\n|     +[PLN ] : B\n", 0, "<p>A</p>B",
     "A\n\nB\n"},
    {"carriage returns dropped", "A\r\n\r\nB\r\n", 3, "+[DOC ]\n|     +[PAR ] : A\n|     +[PLN ] : B\n", 0,
     "<p>A</p>B", "A\n\nB\n"},
    {"list line joins text", "Intro\n- a", 3, "+[DOC ]\n|     +[PLN ] : Intro - a\n", 0, "Intro - a",
     "Intro - a\n"},
    {"list line ends text without bit 0", "Intro\n- a", 2,
     "+[DOC ]\n|     +[PLN ] : Intro\n|     +[UNLI]\n|     |     +[ LI ]\n|     |     |     +[PLN ] : a\n", 0,
     "Intro<ul><li>a</li></ul>", "Intro\n- a\n\n"},
    {"blank line before list", "Intro\n\n- a", 3,
     "+[DOC ]\n|     +[PAR ] : Intro\n|     +[UNLI]\n|     |     +[ LI ]\n|     |     |     +[PLN ] : a\n", 0,
     "<p>Intro</p><ul><li>a</li></ul>", "Intro\n\n- a\n\n"},
    {"heading after text joins it", "Text\n# Title", 3, "+[DOC ]\n|     +[PLN ] : Text # Title\n", 0,
     "Text # Title", "Text # Title\n"},
    {"heading after blank line", "Text\n\n# Title", 3, "+[DOC ]\n|     +[PAR ] : Text\n|     +[ H1 ] : Title\n", 0,
     "<p>Text</p><h1>Title</h1>", "Text\n\nTitle\n\n\n"},
    {"plain items", "- a\n- b", 3,
     "+[DOC ]\n|     +[UNLI]\n|     |     +[ LI ]\n|     |     |     +[PLN ] : a\n|     |     +[ LI ]\n"
     "|     |     |     +[PLN ] : b\n",
     0, "<ul><li>a</li><li>b</li></ul>", "- a\n\n- b\n\n"},
    {"paragraph items", "- a\n\n- b", 3,
     "+[DOC ]\n|     +[UNLI]\n|     |     +[ LI ]\n|     |     |     +[PAR ] : a\n|     |     +[ LI ]\n"
     "|     |     |     +[PAR ] : b\n",
     0, "<ul><li><p>a</p></li><li><p>b</p></li></ul>", "- a\n\n\n- b\n\n\n"},
    {"one item then text", "- a\n\nmore", 3,
     "+[DOC ]\n|     +[UNLI]\n|     |     +[ LI ]\n|     |     |     +[PAR ] : a\n|     +[PLN ] : more\n", 0,
     "<ul><li><p>a</p></li></ul>more", "- a\n\n\nmore\n"},
    {"mixed markers stay one list", "1. x\n- y", 3,
     "+[DOC ]\n|     +[OLNU]\n|     |     +[ LI ]\n|     |     |     +[PLN ] : x\n|     |     +[ LI ]\n"
     "|     |     |     +[PLN ] : y\n",
     0, "<ol><li>x</li><li>y</li></ol>", "1. x\n\n2. y\n\n"},
    {"blank line parts the kinds", "1. x\n\n- y", 3,
     "+[DOC ]\n|     +[OLNU]\n|     |     +[ LI ]\n|     |     |     +[PAR ] : x\n|     +[UNLI]\n"
     "|     |     +[ LI ]\n|     |     |     +[PLN ] : y\n",
     0, "<ol><li><p>x</p></li></ol><ul><li>y</li></ul>", "1. x\n\n\n- y\n\n"},
    {"lettered list", "a. one\nb. two", 3,
     "+[DOC ]\n|     +[OLAL]\n|     |     +[ LI ]\n|     |     |     +[PLN ] : one\n|     |     +[ LI ]\n"
     "|     |     |     +[PLN ] : two\n",
     0, "<ol type=\"a\"><li>one</li><li>two</li></ol>", "a. one\n\nb. two\n\n"},
    {"letters are text without bit 1", "a. one\nb. two", 1, "+[DOC ]\n|     +[PLN ] : a. one b. two\n", 0,
     "a. one b. two", "a. one b. two\n"},
    {"nested list", "- a\n    - b\n- c", 3,
     "+[DOC ]\n|     +[UNLI]\n|     |     +[ LI ]\n|     |     |     +[PLN ] : a\n|     |     |     +[UNLI]\n"
     "|     |     |     |     +[ LI ]\n|     |     |     |     |     +[PLN ] : b\n|     |     +[ LI ]\n"
     "|     |     |     +[PLN ] : c\n",
     0, "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>", "- a\n  - b\n\n\n- c\n\n"},
    {"lazy line continues an item", "- a\ncontinued", 3,
     "+[DOC ]\n|     +[UNLI]\n|     |     +[ LI ]\n|     |     |     +[PLN ] : a continued\n", 0,
     "<ul><li>a continued</li></ul>", "- a continued\n\n"},
    {"seven hashes", "#######x", 3, "+[DOC ]\n|     +[ H6 ] : #x\n", 0, "<h6>#x</h6>", "#x\n\n\n"},
    {"quote", "> a\n> b", 3, "+[DOC ]\n|     +[BLKQ]\n|     |     +[PLN ] : a b\n", 0,
     "<blockquote>a b</blockquote>", "a b\n"},
    {"quote drops the character after its marker", ">x", 3, "+[DOC ]\n|     +[BLKQ]\n", 0,
     "<blockquote></blockquote>", ""},
    {"quote holding a list", "> - a\n> - b", 3,
     "+[DOC ]\n|     +[BLKQ]\n|     |     +[UNLI]\n|     |     |     +[ LI ]\n|     |     |     |     +[PLN ] : a\n"
     "|     |     |     +[ LI ]\n|     |     |     |     +[PLN ] : b\n",
     0, "<blockquote><ul><li>a</li><li>b</li></ul></blockquote>", "- a\n\n- b\n\n"},
    {"strong line", "**bold**", 3, "+[DOC ]\n|     +[BOLD] : bold\n", 0, "<strong>bold</strong>", "bold\n"},
    {"strong inside text", "a **b** c", 3,
     "+[DOC ]\n|     +[CMPS]\n|     |     +[PLN ] : a \n|     |     +[BOLD] : b\n|     |     +[PLN ] :  c\n", 0,
     "a <strong>b</strong> c", "a b c\n"},
    {"emphasis inside strong", "x **bold *it* more**", 3,
     "+[DOC ]\n|     +[CMPS]\n|     |     +[PLN ] : x \n|     |     +[BOLD]\n|     |     |     +[PLN ] : bold \n"
     "|     |     |     +[ITAL] : it\n|     |     |     +[PLN ] :  more\n",
     0, "x <strong>bold <em>it</em> more</strong>", "x bold it more\n"},
    {"a taken-over segment is not split again", "**bold *it* more**", 3,
     "+[DOC ]\n|     +[BOLD] : bold *it* more\n", 0, "<strong>bold *it* more</strong>", "bold *it* more\n"},
    {"strong run in a heading", "# **Big** news", 3,
     "+[DOC ]\n|     +[ H1 ]\n|     |     +[BOLD] : Big\n|     |     +[PLN ] :  news\n", 0,
     "<h1><strong>Big</strong> news</h1>", "Big\n news\n\n\n"},
    {"unclosed markers", "x **", 3, "+[DOC ]\n|     +[PLN ] : x **\n", kZGMUnformedRun, nullptr, nullptr},
    {"markers inside a word", "snake__case", 3, "+[DOC ]\n|     +[PLN ] : snake__case\n", kZGMUnformedRun, nullptr,
     nullptr},
    {"escaped markers", "\\*not emphasis\\*", 3, "+[DOC ]\n|     +[PLN ] : *not emphasis*\n", 0, "*not emphasis*",
     "*not emphasis*\n"},
    {"escapes other than markers stay", "a\\_b\\\\c\\d", 3, "+[DOC ]\n|     +[PLN ] : a_b\\c\\d\n", 0,
     "a_b\\c\\d", "a_b\\c\\d\n"},
    {"emphasis closes at the last of a pair", "*a**b", 3,
     "+[DOC ]\n|     +[CMPS]\n|     |     +[ITAL] : a*\n|     |     +[PLN ] : b\n", 0, "<em>a*</em>b", "a*b\n"},
    {"HTML entities", "a<b & \"c\"", 3, "+[DOC ]\n|     +[PLN ] : a<b & \"c\"\n", 0,
     "a&lt;b &amp; &quot;c&quot;", "a<b & \"c\"\n"},
};

class MarkupGolden : public testing::TestWithParam<Golden> {};

// Parses once and feeds the same tree to both translators in turn, so the second comparison also
// shows that the HTML pass left the tree usable.
TEST_P(MarkupGolden, TreeFlagsHtmlAndPlainText) {
  const Golden& g = GetParam();
  ZGMParserOptions options = callerOptions();
  // Tab width and joiner stay those of callerOptions(); the row varies the flags alone.
  options.flags = g.parserFlags;
  ZGMParser parser(options);
  ZGMParseResult result = parser.parse(g.text);
  EXPECT_EQ(result.flags, g.errors);
  // Compared for rows with errors as well: unclosed markers must stay in the tree as ordinary
  // text.
  EXPECT_EQ(treeDump(parser), g.tree);
  // Also keeps the null html and plain of such rows out of the string comparisons below.
  if (g.errors) return;  // no caller shows such a text

  // With no flags set there is no header, footer, indentation or line feed, which leaves the bare
  // body that the rows hold.
  BasicHTMLTranslator html(HTMLTranslatorOptions{});
  parser.translate(html);
  EXPECT_EQ(std::string(html.getText()), g.html);

  PlainTextOptions console;
  // 14 is 2 + 4 + 8: indentation, wrapping, and collecting the runs of a paragraph or span into
  // one line. Bit 0 is off, so no escape sequences for bold appear in the expected text.
  console.flags = 14;
  console.fillChar = ' ';
  console.bulletChar = '-';
  // A nested item is set in by (depth - 1) * 2 columns, so "- b" at depth 2 starts after two
  // spaces.
  console.indentWidth = 2;
  // Wide enough for the texts in the table, so none is wrapped or padded here.
  console.wrapWidth = 80;
  // A span gathers its runs, so "a **b** c" prints as one line. A heading opens no such block, so
  // in "# **Big** news" the strong run and " news" are written separately, each with its own line
  // feed.
  InstallerPlainTextTranslator plain(console);
  parser.translate(plain);
  EXPECT_EQ(std::string(plain.getText()), g.plain);
}

// The third argument names the cases after their rows, so a failure reads as its description
// instead of an index.
INSTANTIATE_TEST_SUITE_P(EdgeCases, MarkupGolden, testing::ValuesIn(kGoldens),
                         [](const testing::TestParamInfo<Golden>& info) {
                           std::string name;
                           // Test names may hold letters, digits and underscores, so other
                           // characters become underscores: "quote holding a list" turns into
                           // quote_holding_a_list. Two rows whose names differ just in punctuation
                           // would collide. The cast matters because isalnum is undefined for
                           // negative char values.
                           for (const char* p = info.param.name; *p; ++p)
                             name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return name;
                         });

}  // namespace
