/*
 * Checks the XML reader through its visible results: the flat tag table with its parent links, the
 * decoded text and attributes, and the exact text of each error. Most tests run a string through
 * the parse helper on a fresh reader and read tags back by index, in opening order. Later tests go
 * through streams and files, where the errors gain outer records, and the final ones make
 * allocations fail on purpose. An ErrorCode tests true when it holds an error, so ASSERT_FALSE
 * around a call demands success.
 */
#include "foundation/pxml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/pbuffered_stream.h"
#include "foundation/pmem_stream.h"
#include "foundation/special_files_for_tests.h"
#include "zeth/failing_allocator.h"

namespace {

using ZUtils::ErrorCode;

// Copies the message into a std::string, so comparisons go by content and not by pointer. Chained
// records come out joined by " | ", outermost first.
std::string textOf(const ErrorCode& error) {
  return ErrorCode::getText(error).text();
}

ErrorCode parse(PXML& xml, const std::string& text, uint32_t flags = 0, int32_t parent = -1) {
  return xml.parseText(text.data(), text.size(), parent, flags);
}

// Maps a null text to a marker, which keeps "received no text" apart from "received empty text"
// and avoids building a std::string from null.
std::string textOfTag(const PXML& xml, int32_t i) {
  const char* t = xml.tag(i).text;
  return t ? t : "<null>";
}

TEST(PXML, LookUpTableDocument) {
  PXML xml;
  ASSERT_FALSE(
      parse(xml, "<look>\n <LUT>\n  <size>32</size>\n  <data>\n 1 2 3\t\n</data>\n </LUT>\n</look>\n"));
  ASSERT_EQ(xml.tagCount(), 4);
  // Tags are numbered as they open, so size and data both give 1, the index of LUT, as their
  // parent.
  const char* names[] = {"look", "LUT", "size", "data"};
  const int32_t parents[] = {-1, 0, 1, 1};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(xml.tag(i).name, names[i]);
    EXPECT_EQ(xml.tag(i).parent, parents[i]);
    EXPECT_EQ(xml.tag(i).index, i);
  }
  // A leading slash makes no difference: both spellings reach index 1.
  EXPECT_EQ(xml.findPath("look/LUT", -1), 1);
  EXPECT_EQ(xml.findPath("/look/LUT", -1), 1);
  int32_t size = xml.findChild(1, "size", -1);
  ASSERT_EQ(size, 2);
  EXPECT_EQ(textOfTag(xml, size), "32");
  EXPECT_EQ(xml.tag(size).textLength, 2);
  // White space around leaf text is trimmed while the inner spaces stay. The containers hold
  // nothing but white space, so their text remains null.
  EXPECT_EQ(textOfTag(xml, 3), "1 2 3");
  EXPECT_EQ(textOfTag(xml, 0), "<null>");
  EXPECT_EQ(textOfTag(xml, 1), "<null>");
  EXPECT_EQ(xml.findChild(1, "size", size), -1);  // searching after the match
  EXPECT_EQ(xml.findChild(1, "siz", -1), -1);
  EXPECT_EQ(xml.findPath("look/LUT/", -1), -1);  // an empty last segment is never found

  // The optional table receives the index of each matched segment from the outside in, and its
  // last entry equals the returned index.
  ZE::Table<int32_t, -1> found;
  EXPECT_EQ(xml.findPath("look/LUT/data", -1, &found), 3);
  ASSERT_EQ(found.count(), 3);
  EXPECT_EQ(found[0], 0);
  EXPECT_EQ(found[1], 1);
  EXPECT_EQ(found[2], 3);
}

// A segment that is not found is skipped and the search continues under the last match:
// "other/missing/x" finds other at 1, passes over missing, then finds x at 2. When the last
// segment itself is not found, the result is -1.
TEST(PXML, FindPathGoesOnUnderTheLastTagFound) {
  PXML xml;
  ASSERT_FALSE(parse(xml, "<look/><other><x/></other>"));
  EXPECT_EQ(xml.findPath("missing/other", -1), 1);
  EXPECT_EQ(xml.findPath("other/missing/x", -1), 2);
  EXPECT_EQ(xml.findPath("other/missing", -1), -1);
}

TEST(PXML, EntitiesDecodeAndCharacterReferencesStay) {
  PXML xml;
  ASSERT_FALSE(parse(xml, "<a>&lt;&#60;&amp;&gt;&apos;&quot;&unknown;&</a><b v='&amp;&lt;'/>"));
  EXPECT_EQ(textOfTag(xml, 0), "<&#60;&>'\"&unknown;&");
  // The length counts decoded characters: the 40 source characters become 20 here.
  EXPECT_EQ(xml.tag(0).textLength, static_cast<int32_t>(std::strlen("<&#60;&>'\"&unknown;&")));
  ASSERT_NE(xml.tag(1).attributes, nullptr);
  EXPECT_STREQ(xml.tag(1).attributes->find("v"), "&<");
}

TEST(PXML, DecodeEntitiesStaysInsideBothBuffers) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  // A size of 4 leaves room for three characters and the terminator, so the decoded "&abc" is cut
  // to "&ab". The result counts characters without the terminator, and the byte after the buffer's
  // stated end keeps its 'x'.
  EXPECT_EQ(PXML::decodeEntities(out, 4, "&amp;abc", 8), 3u);
  EXPECT_STREQ(out, "&ab");
  EXPECT_EQ(out[4], 'x');
  // An entity cut by the source length is copied as it stands.
  EXPECT_EQ(PXML::decodeEntities(out, 8, "a&amp;", 4), 4u);
  EXPECT_STREQ(out, "a&am");
  // With a destination size of 0 not even a terminator may be written, so the marker byte must
  // survive.
  out[0] = 'x';
  EXPECT_EQ(PXML::decodeEntities(out, 0, "abc", 3), 0u);
  EXPECT_EQ(out[0], 'x');
}

TEST(PXML, SelfClosingTagWithAttributes) {
  PXML xml;
  ASSERT_FALSE(parse(xml, "<tag one='1' two = \"two words\"/><next/>"));
  ASSERT_EQ(xml.tagCount(), 2);
  const PXMLTag& tag = xml.tag(0);
  ASSERT_NE(tag.attributes, nullptr);
  ASSERT_EQ(tag.attributes->count(), 2);
  EXPECT_STREQ((*tag.attributes)[0].name, "one");
  EXPECT_STREQ((*tag.attributes)[0].value, "1");
  EXPECT_STREQ((*tag.attributes)[1].name, "two");
  EXPECT_STREQ((*tag.attributes)[1].value, "two words");
  // A self-closing tag gets an empty text, not a null one, and its textLength is 1 although the
  // string has no characters.
  EXPECT_EQ(textOfTag(xml, 0), "");
  EXPECT_EQ(tag.textLength, 1);
  EXPECT_EQ(xml.tag(1).parent, -1);  // a self-closing tag does not become a parent
  EXPECT_EQ(xml.tag(1).attributes, nullptr);
}

TEST(PXML, ManyAndLongAttributes) {
  std::string text = "<t";
  // The value lengths cycle from 0 to 39, so a0, a40 and so on carry empty values, and the total
  // spreads over many pool chunks.
  for (int i = 0; i < 300; ++i) text += " a" + std::to_string(i) + "='" + std::string(i % 40, 'v') + "'";
  // A 1000-character value is longer than a 256-byte chunk. The short attribute after it checks
  // that storing goes on normally once such a value is in.
  std::string longValue(1000, 'L');
  text += " long='" + longValue + "' after='x'/>";
  PXML xml;
  ASSERT_FALSE(parse(xml, text));
  const PXMLAttributeList& list = *xml.tag(0).attributes;
  ASSERT_EQ(list.count(), 302);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(std::string(list[i].name), "a" + std::to_string(i));
    EXPECT_EQ(std::string(list[i].value), std::string(i % 40, 'v'));
  }
  EXPECT_EQ(std::string(list.find("long")), longValue);
  EXPECT_STREQ(list.find("after"), "x");
  EXPECT_EQ(list.find("none"), nullptr);
}

TEST(PXML, DeclarationCommentsAndDocumentType) {
  PXML xml;
  ASSERT_FALSE(parse(xml,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a <fake/> comment -->"
                     "<!DOCTYPE>\n<x>t<!-- c --> u</x><!-- three ---> <hidden/> -->"));
  // Neither the XML declaration nor the comments leave a tag record. The "--->" after three does
  // not end its comment, so hidden is still commented out.
  ASSERT_EQ(xml.tagCount(), 2);
  EXPECT_STREQ(xml.tag(0).name, "!DOCTYPE");
  EXPECT_STREQ(xml.tag(1).name, "x");
  EXPECT_EQ(xml.tag(1).parent, 0);    // the declaration is never closed
  EXPECT_EQ(textOfTag(xml, 1), "u");  // text before a comment is dropped
}

TEST(PXML, LenientNestingAndUnbalancedTags) {
  PXML xml;
  // Closing names are not compared here, so </a> closes b, the last opened tag, and gives it the
  // text. That leaves a open at the end, which is an error only under kRootClosed.
  ASSERT_FALSE(parse(xml, "<a><b>text</a>"));
  ASSERT_EQ(xml.tagCount(), 2);
  EXPECT_EQ(textOfTag(xml, 1), "text");
  EXPECT_EQ(textOfTag(xml, 0), "<null>");

  PXML strict;
  EXPECT_EQ(textOf(parse(strict, "<a><b>text</a>", PXML::kRootClosed)), "1: Root tag (<a>) never closed");

  // Closing tags with nothing open touch no tag record.
  PXML stray;
  ASSERT_FALSE(parse(stray, "</x></y><a/></a></b>", PXML::kRootClosed));
  ASSERT_EQ(stray.tagCount(), 1);

  // Only the innermost last-opened tag of a closing gets text.
  PXML inner;
  // The "2" is dropped, because a is no longer the last opened tag when its closing arrives.
  ASSERT_FALSE(parse(inner, "<a><b>1</b>2</a>"));
  EXPECT_EQ(textOfTag(inner, 1), "1");
  EXPECT_EQ(textOfTag(inner, 0), "<null>");
}

TEST(PXML, ClosingNamesAreComparedOverTheirOwnLength) {
  PXML xml;
  // Offsets count from 0, and this one is the '>' that ends </c>; its '<' is at byte 7.
  EXPECT_EQ(textOf(parse(xml, "<a><b>x</c></a>", PXML::kMatchClosingName)),
            "1: Closing tag (</c>) at byte 10 doesn't match last opening tag (<b>)");
  // Only as many characters as the closing name has are compared: "ab" agrees with the first two
  // of "abc" and passes, whereas closing "ab" with "abc" fails on the third.
  PXML prefix;
  EXPECT_FALSE(parse(prefix, "<abc>x</ab>", PXML::kMatchClosingName));
  PXML longer;
  EXPECT_EQ(ErrorCode::codeAt(parse(longer, "<ab>x</abc>", PXML::kMatchClosingName), 0), 1);
}

// One rejected text, the flags it needs and the full error expected. Flags of 0 mark a text that
// is refused even in lenient mode.
struct MalformedCase {
  const char* text;
  uint32_t flags;
  const char* error;
};

TEST(PXML, MalformedTexts) {
  // The byte offsets point at different places: at the stray '<' for a nested opening, but at the
  // name for a second root, where b is byte 5 and its '<' byte 4. In the last row the fault lies
  // in a nested tag, so a record naming the parent and its index precedes the cause.
  const MalformedCase cases[] = {
      {"<a <b>>", PXML::kNoNestedOpening, "1: Opening tag at byte 3 before root tag is closed"},
      {"<r><a <b>", PXML::kNoNestedOpening, "1: Opening tag at byte 6 before previous tag (<r>) is closed"},
      {"<a", PXML::kNoEofInTag, "1: Reached EOF before closing root tag"},
      {"<r><a", PXML::kNoEofInTag, "1: Reached EOF before closing tag <r>"},
      {"<a/><b/>", PXML::kSingleRoot, "-1: Multiple root tags: <a> and then <b/> at byte 5"},
      {"<r><a></a>", PXML::kRootClosed, "1: Root tag (<r>) never closed"},
      {"<1a/>", PXML::kStrictTagNames, "-1: Invalid characters in tagname: 1a"},
      {"<a$b/>", PXML::kStrictTagNames, "-1: Invalid characters in tagname: a$b"},
      {"<.a/>", PXML::kStrictTagNames, "-1: Invalid characters in tagname: .a"},
      {"<a b$c='1'/>", PXML::kStrictAttribNames, "-1: Invalid attrib name - invalid characters: b$c"},
      {"<>", 0, "-1: Invalid tag name - no name or leading whitespace"},
      {"< />", 0, "-1: Invalid tag name - no name or leading whitespace"},
      {"<tag a>", 0, "-1: Invalid attrib name - length overrun (not possible?)"},
      {"<tag a/>", 0, "-1: Invalid attrib name - length overrun (not possible?)"},
      {"<a b=1/>", 0, "-2: Missing opening quotation for attribute: b"},
      {"<a b=\"1/>", 0, "-3: Missing closing quotation for attribute: b"},
      {"<a b='1\"/>", 0, "-3: Missing closing quotation for attribute: b"},
      {"<r><t a></t></r>", 0,
       "-1: Tag parent: r (0) | -1: Invalid attrib name - length overrun (not possible?)"},
  };
  for (const MalformedCase& c : cases) {
    PXML xml;
    EXPECT_EQ(textOf(parse(xml, c.text, c.flags)), c.error) << c.text;
  }
}

// These kinds of text each break a rule that some flag turns on, apart from the last, whose name
// also passes the strict check below.
TEST(PXML, StrictnessIsOffByDefault) {
  const char* texts[] = {"<a <b='1'>", "<a",           "<a/><b/>",    "<r><a></a>",
                         "<1a/>",      "<a b$c='1'/>", "<a-b.c:d_e/>"};
  for (const char* text : texts) {
    PXML xml;
    EXPECT_FALSE(parse(xml, text)) << text;
  }
  // The strict checks still accept '-', '.', ':' and '_' inside a tag name, and '.' and '-' inside
  // an attribute name.
  PXML named;
  EXPECT_FALSE(parse(named, "<a-b.c:d_e x.y-z='1'/>", PXML::kStrictTagNames | PXML::kStrictAttribNames));
}

TEST(PXML, InsertsUnderAParentWithoutClimbingAboveIt) {
  PXML xml;
  ASSERT_FALSE(parse(xml, "<root/><other/>"));
  PMemStream stream(16);
  ASSERT_FALSE(stream.Open());
  // The stray </q> and the </root> both meet no tag opened by this text. They must not move the
  // insertion point above parent 0, so c2 still lands under root.
  ASSERT_FALSE(stream.WriteBuffer("</q><child>v</child></root><c2/>"));
  ASSERT_FALSE(stream.Close());
  ASSERT_FALSE(xml.ParseAndInsertStreamStrict(stream, 0, 0));
  EXPECT_FALSE(stream.IsOpen());  // opened for the read and closed again
  ASSERT_EQ(xml.tagCount(), 4);
  EXPECT_EQ(xml.tag(2).parent, 0);
  EXPECT_EQ(textOfTag(xml, 2), "v");
  EXPECT_EQ(xml.tag(3).parent, 0);
  EXPECT_EQ(xml.findChild(0, "c2", -1), 3);

  // With four tags the valid parents are -1 to 3, so 4 is the first index past the end and -2 the
  // first below the range.
  EXPECT_EQ(textOf(xml.ParseAndInsertStreamStrict(stream, 4, 0)),
            "4: Trying to insert XML with non-existent parent tag");
  EXPECT_EQ(textOf(xml.ParseAndInsertStreamStrict(stream, -2, 0)),
            "4: Trying to insert XML with non-existent parent tag");
}

TEST(PXML, StreamFailures) {
  PXML xml;
  // Nothing is attached to this stream, so its Open fails and the reader puts its own record in
  // front of that error.
  PBufferedStream unbound;
  EXPECT_EQ(textOf(xml.ParseAndInsertStreamStrict(unbound, -1, 0)),
            "[PXML::ParseAndInsertStreamStrict] -1: The provided stream could not be opened | "
            "[PBufferedStream::Open] -1: Not initialized");

  // A stream that promises more than it holds.
  class Liar : public PMemStream {
   public:
    // The five bytes written are reported as ten, so the read comes up short and the two counts
    // differ.
    int64_t GetSize() override { return PMemStream::GetSize() + 5; }
  } liar;
  ASSERT_FALSE(liar.Open());
  ASSERT_FALSE(liar.WriteBuffer("<a/>x"));
  // Writing left the position at the end; the text has to be read from the start.
  ASSERT_FALSE(liar.Seek(0));
  EXPECT_EQ(textOf(xml.ParseAndInsertStreamStrict(liar, -1, 0)),
            "3: Read data does not match file size (read: 5, file size: 10)");
  EXPECT_FALSE(liar.IsOpen());

  class Broken : public PMemStream {
   public:
    ErrorCode Read(void*, int32_t, int32_t& count) override {
      count = 0;
      ErrorCode error;
      ErrorCode::make(error, "Broken::Read", 9, "disk gone");
      return error;
    }
  } broken;
  ASSERT_FALSE(broken.Open());
  ASSERT_FALSE(broken.WriteBuffer("<a/>"));
  // The cause appears twice, once quoted inside the reader's message and once as the chained
  // record.
  EXPECT_EQ(textOf(xml.ParseAndInsertStreamStrict(broken, -1, 0)),
            "[PXML::ParseAndInsertStreamStrict] -1: Error occurred while reading the input stream: "
            "[Broken::Read] 9: disk gone | [Broken::Read] 9: disk gone");
  // All three failures used this one reader, so this also shows that none of them left a tag
  // behind.
  EXPECT_EQ(xml.tagCount(), 0);
}

// Gives each test a path that holds the process id, so test processes running side by side do not
// share a file. The file is not created here, and removing a path that does not exist is no error.
class PXMLFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / ("pxml_test_" + std::to_string(::getpid()) + ".xml"))
                .string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_;
};

TEST_F(PXMLFile, ParseFileStrict) {
  PXML xml;
  EXPECT_EQ(textOf(xml.ParseFileStrict("", 0)), "[PXML::ParseFileStrict] -1: Empty file name");
  EXPECT_EQ(textOf(xml.ParseFileStrict(nullptr, 0)), "[PXML::ParseFileStrict] -1: Empty file name");

  ErrorCode missing = xml.ParseFileStrict(path_.c_str(), 0);
  EXPECT_EQ(ErrorCode::codeAt(missing, 0), -1);
  // The outer record is the reader's own; the one below carries the errno of the failed open. The
  // text check that follows compares only a prefix, since the rest is the system's wording.
  EXPECT_EQ(ErrorCode::codeAt(missing, 1), ENOENT);
  EXPECT_EQ(textOf(missing).rfind("[PXML::ParseFileStrict] -1: Could not open file " + path_ +
                                      " for parsing. | [PFileStream::Open] 2: ",
                                  0),
            0u);
  EXPECT_FALSE(std::filesystem::exists(path_));  // looking does not create the file

  // The temporary ofstream is destroyed at the end of the statement, which flushes and closes the
  // file before it is parsed.
  std::ofstream(path_) << "<look><LUT><size>2</size></LUT></look>";
  ASSERT_FALSE(xml.ParseFileStrict(path_.c_str(), 0));
  EXPECT_EQ(xml.findPath("look/LUT", -1), 1);

  std::ofstream(path_) << "<look><LUT a></LUT></look>";
  PXML bad;
  EXPECT_EQ(textOf(bad.ParseFileStrict(path_.c_str(), 0)),
            "[PXML::ParseFileStrict] -1: Failed parsing XML file: " + path_ +
                " | -1: Tag parent: look (0) | -1: Invalid attrib name - length overrun (not possible?)");
}

TEST_F(PXMLFile, AFifoOrADeviceIsRefusedAtOnce) {
  ZUtils::testfiles::TemporaryFifo fifo;
  ASSERT_TRUE(fifo.made());
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so the call
  // runs under a one-second limit to turn a hang into a failure.
  for (const char* name : {fifo.path(), "/dev/zero"}) {
    PXML xml;
    ErrorCode error;
    EXPECT_TRUE(ZUtils::testfiles::returnsWithin(
        std::chrono::seconds(1), [&] { error = xml.ParseFileStrict(name, 0); }, fifo.path()))
        << name;
    EXPECT_EQ(textOf(error), std::string("[PXML::ParseFileStrict] -1: Could not open file ") + name +
                                 " for parsing. | [PFileStream::Open] -1: \"" + name +
                                 "\" is not a regular file");
  }
}

}  // namespace

namespace {

TEST(PXML, AllocationFailuresGiveErrorsAndLeakNothing) {
  const std::string text = "<look a='1'><LUT><size>32</size><data>1 2 3</data></LUT><x/><y/><z/></look>";
  int failures = 0;
  // Moves the failure point forward one step per round. Each round must end either in the
  // out-of-memory error or with all seven tags, never in a partial result reported as success.
  for (int failAt = 1; failAt < 40; ++failAt) {
    PXML xml;
    ErrorCode error;
    {
      // The inner scope ends the forced failures before the checks, which allocate strings
      // themselves.
      zeth::FailingAllocator failing(failAt);
      error = parse(xml, text);
      failures += failing.failures();
    }
    if (error) {
      EXPECT_EQ(textOf(error), "-1: Out of memory") << failAt;
    } else {
      EXPECT_EQ(xml.tagCount(), 7) << failAt;
    }
  }
  // Guards against an empty pass in which no allocation was ever made to fail.
  EXPECT_GT(failures, 0);
}

TEST(PBufferedStream, NoMemoryForTheBufferLeavesItUnbound) {
  PMemStream memory(16);
  ASSERT_FALSE(memory.Open());
  PBufferedStream stream;
  {
    zeth::FailingAllocator failing(1);
    // The failure shows only later: Open reports the same error as for a stream that was never
    // attached.
    stream.attach(PBufferedStream::kRead, &memory, 4096);
  }
  EXPECT_EQ(ErrorCode::getText(stream.Open()).text(),
            std::string("[PBufferedStream::Open] -1: Not initialized"));
}

}  // namespace
