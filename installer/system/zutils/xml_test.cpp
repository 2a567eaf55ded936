#include "system/zutils/xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "system/zutils/paths.h"
#include "system/zutils/stream.h"
#include "win/path_map.h"
#include "win/root.h"

namespace {

using ZUtils::ErrorCode;

// The default 127 is the sum of the seven parser flags, 1 to 64; cases about unchecked parsing
// pass 0.
ErrorCode parse(PXML& xml, const std::string& text, uint32_t flags = 127) {
  return xml.parseText(text.data(), static_cast<int64_t>(text.size()), -1, flags);
}

// Binary mode brings line ends to the comparison unchanged. A file that cannot be opened gives an
// empty string.
std::string hostBytes(const char* windowsPath) {
  std::ifstream in(win::mapPath(windowsPath).host, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PXMLParse, TreeTextsAndAttributes) {
  PXML xml;
  ASSERT_TRUE(parse(xml,
                    "<?xml version=\"1.0\"?>\n<!-- c ---> still comment -->\n"
                    "<look><LUT><size>32</size><data>  1 2 3 \n</data></LUT>"
                    "<leaf a='1' b = \"x &lt;y&gt; &#65;\"/></look>")
                  .ok());
  // The indexes are look 0, LUT 1, size 2, data 3 and leaf 4; the declaration and the comment get
  // none.
  ASSERT_EQ(xml.count(), 5);
  EXPECT_EQ(xml.findPath("look/LUT", -1, nullptr), 1);
  int size = xml.findChild(1, "size", -1);
  EXPECT_EQ(size, 2);
  EXPECT_STREQ(xml.tag(size).text, "32");
  EXPECT_STREQ(xml.tag(3).text, "1 2 3");
  EXPECT_EQ(xml.tag(0).text, nullptr);  // containers keep no text
  EXPECT_EQ(xml.tag(1).text, nullptr);
  // A self-closed leaf has an empty text, not null, and its textLength is 1, not 0.
  EXPECT_STREQ(xml.tag(4).text, "");
  EXPECT_EQ(xml.tag(4).textLength, 1);
  EXPECT_STREQ(xml.getAttribute(4, "A"), "1");
  // Named entities are decoded, while the numeric reference stays as written.
  EXPECT_STREQ(xml.getAttribute(4, "b"), "x <y> &#65;");
  EXPECT_EQ(xml.findChild(1, "Size", -1), -1);  // child names match exactly
  ZE::Table<int32_t> found;
  EXPECT_EQ(xml.findPath("/look/LUT/data", -1, &found), 3);
  // One entry for each of the three path segments; the return value is the index of the last.
  EXPECT_EQ(found.count(), 3);
  EXPECT_EQ(xml.findPath("nothing/LUT", -1, nullptr), -1);
}

TEST(PXMLParse, StrictChecks) {
  // Offsets count from 0 but mark a different spot in each message: byte 10 is the > that ends
  // </c>, byte 8 the b of the second root, and byte 3 the < of the nested opening.
  struct Case {
    const char* text;
    int code;
    const char* message;
  } cases[] = {
      {"<a><b>x</c></a>", 1, "Closing tag (</c>) at byte 10 doesn't match last opening tag (<b>)"},
      {"<a x></a>", -1, "Invalid attrib name - length overrun (not possible?)"},
      {"<a x=1></a>", -2, "Missing opening quotation for attribute: x"},
      {"<a x='1></a>", -3, "Missing closing quotation for attribute: x"},
      {"<a></a><b></b>", -1, "Multiple root tags: <a> and then <b> at byte 8"},
      {"<a><b></b>", 1, "Root tag (<a>) never closed"},
      {"<a", 1, "Reached EOF before closing root tag"},
      {"<a <b>", 1, "Opening tag at byte 3 before root tag is closed"},
      {"<></a>", -1, "Invalid tag name - no name or leading whitespace"},
      {"<1a></1a>", -1, "Invalid characters in tagname: 1a"},
      {"<a b$='1'></a>", -1, "Invalid attrib name - invalid characters: b$"},
  };
  for (const Case& c : cases) {
    PXML xml;
    ErrorCode e = parse(xml, c.text);
    EXPECT_EQ(e.code(), c.code) << c.text;
    EXPECT_STREQ(e.message(), c.message) << c.text;
  }
  PXML nested;
  ErrorCode e = parse(nested, "<a><b x></b></a>");
  // The outer error names the parent tag and its index; the attribute error itself lies one level
  // down, with the same -1 as in the table above.
  EXPECT_STREQ(e.message(), "Tag parent: a (0)");
  EXPECT_EQ(ErrorCode::codeAt(e, 1), -1);
  // A closing name that is a prefix of the opened one passes: only its length is compared.
  PXML prefix;
  EXPECT_TRUE(parse(prefix, "<abc>t</ab>").ok());
  // Without checks an unbalanced text still parses.
  PXML lenient;
  EXPECT_TRUE(parse(lenient, "<a><b>t</a>", 0).ok());
  EXPECT_STREQ(lenient.tag(1).text, "t");
  PXML stray;
  // Closing tags with nothing open and loose text outside a tag add nothing to the table.
  EXPECT_TRUE(parse(stray, "</x></y>text", 0).ok());
  EXPECT_EQ(stray.count(), 0);
}

TEST(PXMLParse, FilesAndStreams) {
  win::ScopedRoot root;
  PXML xml;
  ErrorCode e = xml.ParseFileStrict("C:\\missing.xml", 127);
  EXPECT_STREQ(e.message(), "Could not open file C:\\missing.xml for parsing.");
  EXPECT_STREQ(xml.ParseFileStrict("", 127).message(), "Empty file name");
  FILE* f = ZUtils::fopenUtf8("C:\\bad.xml", "w");
  std::fputs("<a><b></a>", f);
  std::fclose(f);
  e = xml.ParseFileStrict("C:\\bad.xml", 127);
  EXPECT_STREQ(e.message(), "Failed parsing XML file: C:\\bad.xml");
  // The outer message names the file, but the code is still the 1 that a mismatched closing tag
  // gives.
  EXPECT_EQ(e.code(), 1);
  char text[] = "<x><y>1</y></x>";
  PBufStream s;
  s.attach(text, static_cast<int32_t>(std::strlen(text)));
  PXML tree;
  ASSERT_TRUE(tree.ParseAndInsertStreamStrict(s, -1, 127).ok());
  s.attach(text, static_cast<int32_t>(std::strlen(text)));
  ASSERT_TRUE(tree.ParseAndInsertStreamStrict(s, 1, 0).ok());  // under y
  // The second parse appends to the table: its x gets index 2, after the first x (0) and y (1).
  EXPECT_EQ(tree.tag(2).parent, 1);
  // The tree holds four tags, 0 to 3, so parent 9 does not exist.
  EXPECT_EQ(tree.ParseAndInsertStreamStrict(s, 9, 0).code(), 4);
}

TEST(PXMLExtras, AttributesLastOneCounts) {
  PXML xml;
  ASSERT_TRUE(parse(xml, "<t a='1' A='2'/>").ok());
  EXPECT_STREQ(xml.getAttribute(0, "a"), "2");
  // Writing picks the same entry as reading, the last of the equal names, so entry 0 keeps its 1.
  EXPECT_EQ(xml.setAttribute(0, "a", "3"), 0);
  EXPECT_STREQ(xml.tag(0).attributes->entries[0].value, "1");
  EXPECT_STREQ(xml.tag(0).attributes->entries[1].value, "3");
  EXPECT_EQ(xml.setAttribute(0, "new", "v"), 0);
  EXPECT_STREQ(xml.getAttribute(0, "NEW"), "v");
  EXPECT_EQ(xml.setAttribute(5, "a", "x"), -1);
  // Null stands both for a bad index and for an unknown name, so a caller cannot tell them apart.
  EXPECT_EQ(xml.getAttribute(-1, "a"), nullptr);
  EXPECT_EQ(xml.getAttribute(0, "none"), nullptr);
}

TEST(PXMLExtras, AddTagAndRelativePaths) {
  PXML xml;
  // Missing segments are created on the way and the index of the last is returned: Settings
  // becomes 0 with an empty text, Value 1 with the text given.
  int value = xml.addTag(-1, "Settings/Value", "x", 0);
  ASSERT_EQ(value, 1);
  EXPECT_STREQ(xml.tag(0).name, "Settings");
  EXPECT_STREQ(xml.tag(0).text, "");
  EXPECT_STREQ(xml.tag(1).text, "x");
  // With alwaysAdd 0 an existing path is reused and its text replaced.
  EXPECT_EQ(xml.addTag(-1, "Settings/Value", "y", 0), 1);
  EXPECT_STREQ(xml.tag(1).text, "y");
  // With alwaysAdd 1 the last segment is new, but Settings (0) is still reused as its parent.
  EXPECT_EQ(xml.addTag(-1, "Settings/Value", "z", 1), 2);
  EXPECT_EQ(xml.tag(2).parent, 0);
  for (const char* path : {"Settings/Value", "/Settings/Value", "Settings/Value/"})
    EXPECT_EQ(xml.findRelativePath(-1, path), 1) << path;
  EXPECT_EQ(xml.findRelativePath(0, "Value"), 1);
  EXPECT_EQ(xml.findRelativePath(-1, "Settings/value"), -1);
  // The search begins after the index passed in, so feeding each result back walks through the
  // tags of one name.
  EXPECT_EQ(xml.findNextByName("Value", 1), 2);
  EXPECT_EQ(xml.findNextByName("Value", 2), -1);
  ZE::Table<int32_t> children;
  xml.listChildren(0, children);
  EXPECT_EQ(children.count(), 2);
  // A doubled slash makes the second segment start with '/'.
  EXPECT_EQ(xml.addTag(-1, "a//b", nullptr, 0), 4);
  EXPECT_STREQ(xml.tag(4).name, "/b");
  EXPECT_EQ(xml.tag(4).text, nullptr);
}

TEST(PXMLSave, ByteExactOutput) {
  win::ScopedRoot root;
  PXML xml;
  int r = xml.addTag(-1, "Root", "ignored because it has children", 0);
  xml.setAttribute(r, "q", "say \"hi\" & <go>");
  int c = xml.addTag(r, "Child/Leaf", "a<b'c", 0);
  xml.setAttribute(c, "cleared", nullptr);
  xml.addTag(r, "Empty", nullptr, 0);
  ASSERT_EQ(xml.saveFile("C:\\out.xml"), 0);
  // Each level indents by one space. A tag with children puts them on their own lines and loses
  // its text, while a leaf stays on one line.
  EXPECT_EQ(hostBytes("C:\\out.xml"),
            "<Root q=\"say &quot;hi&quot; &amp; &lt;go&gt;\">\r\n"
            " <Child>\r\n"
            "  <Leaf cleared=\"\">a&lt;b&apos;c</Leaf>\r\n"
            " </Child>\r\n"
            " <Empty></Empty>\r\n"
            "</Root>\r\n");
  PXML single;
  single.addTag(-1, "Root", "a<b", 0);
  ASSERT_EQ(single.saveFile("C:\\one.xml"), 0);
  EXPECT_EQ(hostBytes("C:\\one.xml"), "<Root>a&lt;b</Root>\r\n");
  EXPECT_EQ(single.saveFile("C:\\no\\dir.xml"), -1);
  // A long text is escaped whole.
  std::string big(3000, '&');
  PXML longText;
  longText.addTag(-1, "T", big.c_str(), 0);
  char out[20000];
  PBufStream s;
  s.attach(out, sizeof out);
  s.Open();
  EXPECT_EQ(longText.writeTag(0, &s, 0), 0);
  // 15008 bytes: <T> takes 3, each & becomes the 5 of &amp;, and </T> with one line-end byte takes
  // 5.
  EXPECT_EQ(s.Tell(), static_cast<int64_t>(3 + 3000 * 5 + 5));
  // A stream that fills up fails the write.
  PBufStream small;
  small.attach(out, 8);
  small.Open();
  EXPECT_EQ(longText.writeTag(0, &small, 0), 1);
}

TEST(PXMLSave, RoundTrip) {
  win::ScopedRoot root;
  PXML a;
  // Entities must be decoded once on reading and escaped once on saving, or the values would
  // differ after the second read.
  ASSERT_TRUE(parse(a, "<r x='&amp;1'><k>v &gt; w</k><e/></r>").ok());
  ASSERT_EQ(a.saveFile("C:\\rt.xml"), 0);
  PXML b;
  ASSERT_TRUE(b.ParseFileStrict("C:\\rt.xml", 127).ok());
  ASSERT_EQ(b.count(), 3);
  EXPECT_STREQ(b.getAttribute(0, "x"), "&1");
  EXPECT_STREQ(b.tag(1).text, "v > w");
}

TEST(EscapeXmlText, StopsWhenFull) {
  char buf[8];
  // One byte for a, five for &amp; and one for b make 7; the terminator fills the eighth.
  EXPECT_EQ(escapeXmlText(buf, sizeof buf, "a&b", 3), 7);
  EXPECT_STREQ(buf, "a&amp;b");
  // After a, four bytes are left, too few for &amp; and the terminator, so the entity is left out
  // whole and 1 is returned.
  EXPECT_EQ(escapeXmlText(buf, 5, "a&b", 3), 1);
  EXPECT_STREQ(buf, "a");
}

}  // namespace
