/*
 * Checks the exact HTML that the translators build from parsed markup, and the colour formatting
 * on its own. The rendering cases parse a text with the options the markup tests share, hand the
 * tree to a translator and compare the string it holds afterwards, so a changed tag, tab or line
 * feed shows up here. One case runs a single translator twice, because its output buffer outlives
 * a pass.
 */
#include "frontends/markup/html_translator.h"

#include <gtest/gtest.h>

#include <string>

#include "frontends/markup/markup_test_support.h"
#include "frontends/markup/zgm_parser.h"

namespace {

using markup_test::callerOptions;

const char* const kHead =
    "<!DOCTYPE html><html><head><title>[Untitled]</title>"
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"></head><body>";

// The HTML page element's options: header and footer, nothing indented.
HTMLTranslatorOptions pageOptions() {
  HTMLTranslatorOptions options;
  options.flags = 3;
  options.indentWidth = 1;
  // Has no visible effect while bit 2 is clear; the indented test sets that bit and finds its body
  // two tabs deep.
  options.baseLevel = 2;
  options.indentChar = '\t';
  options.newlineChar = '\n';
  return options;
}

// The translator comes in by reference so that a test can still query it after the call.
template <typename Translator>
std::string render(const char* text, Translator& translator) {
  ZGMParser parser(callerOptions());
  EXPECT_EQ(parser.parse(text).flags, 0) << text;
  parser.translate(translator);
  return translator.getText();
}

TEST(BasicHTMLTranslator, PageElementDocument) {
  BasicHTMLTranslator html(pageOptions());
  EXPECT_EQ(render("Hello", html), std::string(kHead) + "Hello</body></html>");
  EXPECT_EQ(std::string(html.getResult().text()), std::string(kHead) + "Hello</body></html>");
}

TEST(BasicHTMLTranslator, IndentedDocumentWithNewlines) {
  HTMLTranslatorOptions options = pageOptions();
  options.flags = 15;
  BasicHTMLTranslator html(options);
  // A blank line after a, b, c and q makes each a paragraph, hence the p tags inside the items and
  // the quote.
  EXPECT_EQ(render("- a\n\n- b\n\t- c\n\n> q\n\n## H", html),
            "<!DOCTYPE html>\n<html>\n\t<head>\n\t\t<title>[Untitled]</title>\n"
            "\t\t<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">\n\t</head>\n\t<body>\n"
            "\t\t<ul>\n"
            "\t\t\t<li>\n\t\t\t\t<p>a</p>\n\t\t\t</li>\n"
            "\t\t\t<li>\n\t\t\t\t<p>b</p>\n"
            "\t\t\t\t<ul>\n\t\t\t\t\t<li>\n\t\t\t\t\t\t<p>c</p>\n\t\t\t\t\t</li>\n\t\t\t\t</ul>\n"
            "\t\t\t</li>\n"
            "\t\t</ul>\n"
            "\t\t<blockquote>\n\t\t\t<p>q</p>\n\t\t</blockquote>\n"
            "\t\t<h2>H</h2>\n"
            "\t</body>\n</html>\n");
}

TEST(BasicHTMLTranslator, TitleHeaderFooterAndAlignment) {
  HTMLTranslatorOptions options = pageOptions();
  options.title = "Licence";
  options.headingAlignment = 3;
  options.paragraphAlignment = 4;
  BasicHTMLTranslator titled(options);
  // Q is the last block with no blank line after it, so it comes out bare and takes no paragraph
  // alignment.
  std::string out = render("# T\n\nP\n\nQ", titled);
  EXPECT_NE(out.find("<title>Licence</title>"), std::string::npos);
  EXPECT_NE(out.find("<h1 align=\"center\">T</h1><p align=\"justify\">P</p>Q</body>"), std::string::npos);

  // An own header replaces the whole head up to the body tag, and an own footer both closing tags.
  options.header = "<div>";
  options.footer = "</div>";
  options.headingAlignment = 1;
  options.paragraphAlignment = 2;
  BasicHTMLTranslator own(options);
  EXPECT_EQ(render("# T\n\nP\n\nQ", own), "<div><h1 align=\"left\">T</h1><p align=\"right\">P</p>Q</div>");
}

TEST(BasicHTMLTranslator, TranslatingAgainStartsOver) {
  ZGMParser parser(callerOptions());
  ASSERT_EQ(parser.parse("- a").flags, 0);
  BasicHTMLTranslator html(HTMLTranslatorOptions{});
  parser.translate(html);
  // The second pass must discard the first one's output, or the list would appear twice.
  parser.translate(html);
  EXPECT_EQ(std::string(html.getText()), "<ul><li>a</li></ul>");
}

TEST(InstallerHTMLTranslator, ThemeColourWrapsTheBody) {
  HTMLTranslatorOptions options = pageOptions();
  // The low byte FF is red, 80 green and 00 blue, which gives #ff8000.
  InstallerHTMLTranslator coloured(options, true, 0x0080FF);
  EXPECT_EQ(render("a **b**", coloured),
            std::string(kHead) + "<font color=\"#ff8000\">a <strong>b</strong></font></body></html>");
  options.flags = 15;
  options.baseLevel = 0;
  // Own header and footer go out as they stand, with the font tags between them.
  options.header = "H\n";
  options.footer = "F\n";
  InstallerHTMLTranslator lines(options, true, 0x123456);
  EXPECT_EQ(render("x", lines), "H\n<font color=\"#563412\">\nx\n</font>F\n");
  InstallerHTMLTranslator plain(pageOptions(), false, 0x0080FF);
  EXPECT_EQ(render("x", plain), std::string(kHead) + "x</body></html>");
}

TEST(FormatHtmlColour, RedIsTheLowByte) {
  EXPECT_EQ(std::string(formatHtmlColour(0x0080FF).text()), "#ff8000");
  // The top byte is ignored, so this is plain black.
  EXPECT_EQ(std::string(formatHtmlColour(0xFF000000).text()), "#000000");
  EXPECT_EQ(std::string(formatHtmlColour(0x00FFFFFF).text()), "#ffffff");
}

}  // namespace
