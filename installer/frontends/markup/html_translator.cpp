/*
 * Builds an HTML text in one growing buffer from paired begin and end calls for headings, lists,
 * quotes, paragraphs and inline marks. Lists, items and quotes raise the shared depth when they
 * begin and lower it when they end, so the calls have to nest properly for the indentation to come
 * out right. A second piece of shared state remembers that a list item's tag is still alone on its
 * line. Bits of the option flags switch the document head (1), its foot (2), indentation (4) and
 * line ends (8) independently. The installer's variant also wraps the body in a font colour.
 */
#include "frontends/markup/html_translator.h"

#include <cstdio>
#include <cstring>

namespace {

using ZUtils::StringBuilder;

const char* const kAlignments[] = {"", " align=\"left\"", " align=\"right\"", " align=\"center\"",
                                   " align=\"justify\""};

// Index 0 and indexes past the table both give an empty string, so the tag is written without an
// align attribute.
const char* alignment(uint8_t index) {
  return index < 5 ? kAlignments[index] : "";
}

// The characters HTML text must not carry as they are, and what stands for them.
struct Entity {
  char c;
  const char* text;
};
constexpr Entity kEntities[] = {{'&', "&amp;"}, {'"', "&quot;"}, {'<', "&lt;"}, {'>', "&gt;"}};

const char* entityOf(char c) {
  for (const Entity& e : kEntities)
    if (e.c == c) return e.text;
  return nullptr;
}

}  // namespace

// The lowest byte is red and the third is blue: 0xFF8040 gives "#4080ff". The top byte is ignored,
// and the masks keep each part at two digits, so the text with its terminator fills the eight
// bytes exactly.
ZUtils::RefString formatHtmlColour(uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  return ZUtils::RefString::fromCString(text);
}

BasicHTMLTranslator::BasicHTMLTranslator(const HTMLTranslatorOptions& options) : options_(options) {
  StringBuilder::init(out_, 16384, 1.6f);
}

BasicHTMLTranslator::~BasicHTMLTranslator() {
  StringBuilder::release(out_);
}

void BasicHTMLTranslator::indent(int depth) {
  if (!(options_.flags & 4)) return;
  StringBuilder::appendRepeated(out_, options_.indentChar,
                                static_cast<int64_t>(options_.indentWidth) * (options_.baseLevel + depth));
}

void BasicHTMLTranslator::eol() {
  if (options_.flags & 8) StringBuilder::appendChar(out_, options_.newlineChar);
}

// Ends the line of a fresh "<li>" when a block starts inside it. Later blocks of the same item
// find the flag cleared and add no second break.
void BasicHTMLTranslator::open() {
  if (!itemJustOpened_) return;
  eol();
  itemJustOpened_ = false;
}

// Takes an absolute level, unlike indent(), which adds the base level and the current depth.
void BasicHTMLTranslator::documentLine(const char* line, int level) {
  if (options_.flags & 4)
    StringBuilder::appendRepeated(out_, options_.indentChar, static_cast<int64_t>(options_.indentWidth) * level);
  StringBuilder::append(out_, line);
  eol();
}

void BasicHTMLTranslator::beginDocument(const ZGMNode*) {
  depth_ = 0;
  itemJustOpened_ = false;
  StringBuilder::clear(out_);
  if (!(options_.flags & 1)) return;
  // A supplied header replaces the whole built-in head and is written without indentation or an
  // added line end.
  if (!options_.header.empty()) {
    StringBuilder::appendRefString(out_, options_.header);
    return;
  }
  documentLine("<!DOCTYPE html>", 0);
  documentLine("<html>", 0);
  documentLine("<head>", 1);
  StringBuilder title;
  StringBuilder::init(title, 64, 0);
  StringBuilder::append(title, "<title>");
  StringBuilder::append(title, options_.title.empty() ? "[Untitled]" : options_.title.c_str());
  StringBuilder::append(title, "</title>");
  documentLine(StringBuilder::c_str(title), 2);
  StringBuilder::release(title);
  documentLine("<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">", 2);
  documentLine("</head>", 1);
  documentLine("<body>", 1);
}

void BasicHTMLTranslator::endDocument() {
  if (!(options_.flags & 2)) return;
  if (!options_.footer.empty()) {
    StringBuilder::appendRefString(out_, options_.footer);
    return;
  }
  documentLine("</body>", 1);
  documentLine("</html>", 0);
}

// The level is written as one character, so it has to be a single digit.
void BasicHTMLTranslator::beginHeading(int level) {
  open();
  indent(depth_);
  StringBuilder::append(out_, "<h");
  StringBuilder::appendChar(out_, static_cast<char>('0' + level));
  StringBuilder::append(out_, alignment(options_.headingAlignment));
  StringBuilder::appendChar(out_, '>');
}

void BasicHTMLTranslator::endHeading(int level) {
  StringBuilder::append(out_, "</h");
  StringBuilder::appendChar(out_, static_cast<char>('0' + level));
  StringBuilder::appendChar(out_, '>');
  eol();
}

void BasicHTMLTranslator::beginList(int kind) {
  open();
  indent(depth_);
  StringBuilder::append(out_, kind == 0 ? "<ul>" : kind == 1 ? "<ol>" : "<ol type=\"a\">");
  eol();
  ++depth_;
}

void BasicHTMLTranslator::endList(int kind) {
  // Lowered before indenting, so the closing tag lines up with the opening one.
  --depth_;
  indent(depth_);
  StringBuilder::append(out_, kind == 0 ? "</ul>" : "</ol>");
  eol();
}

void BasicHTMLTranslator::beginListItem(const ZGMNode*) {
  indent(depth_);
  StringBuilder::append(out_, "<li>");
  ++depth_;
  itemJustOpened_ = true;
}

void BasicHTMLTranslator::endListItem() {
  --depth_;
  // With the flag still set no block was opened, so the item stays on one line, as in
  // "<li>text</li>". Otherwise the last block ended its own line and the closing tag needs
  // indentation.
  if (!itemJustOpened_) indent(depth_);
  itemJustOpened_ = false;
  StringBuilder::append(out_, "</li>");
  eol();
}

void BasicHTMLTranslator::beginStrong(const ZGMNode*) {
  StringBuilder::append(out_, "<strong>");
}

void BasicHTMLTranslator::endStrong() {
  StringBuilder::append(out_, "</strong>");
}

void BasicHTMLTranslator::beginEmphasis(const ZGMNode*) {
  StringBuilder::append(out_, "<em>");
}

void BasicHTMLTranslator::endEmphasis() {
  StringBuilder::append(out_, "</em>");
}

void BasicHTMLTranslator::beginQuote(const ZGMNode*) {
  open();
  indent(depth_);
  StringBuilder::append(out_, "<blockquote>");
  eol();
  ++depth_;
}

void BasicHTMLTranslator::endQuote() {
  --depth_;
  indent(depth_);
  StringBuilder::append(out_, "</blockquote>");
  eol();
}

void BasicHTMLTranslator::beginParagraph(const ZGMNode*) {
  open();
  indent(depth_);
  StringBuilder::append(out_, "<p");
  StringBuilder::append(out_, alignment(options_.paragraphAlignment));
  StringBuilder::appendChar(out_, '>');
}

void BasicHTMLTranslator::endParagraph() {
  StringBuilder::append(out_, "</p>");
  eol();
}

// Copies the runs between special characters whole: "a<b" is appended as "a", "&lt;" and "b".
// Bytes of multi-byte UTF-8 characters never equal the four ASCII characters, so they pass
// unchanged. Null adds nothing.
void BasicHTMLTranslator::text(const char* utf8) {
  if (!utf8) return;
  const char* start = utf8;
  for (const char* p = utf8; *p; ++p) {
    const char* entity = entityOf(*p);
    if (!entity) continue;
    StringBuilder::appendN(out_, start, p - start);
    StringBuilder::append(out_, entity);
    start = p + 1;
  }
  StringBuilder::append(out_, start);
}

void BasicHTMLTranslator::setSizeHint(int64_t size) {
  int64_t step = 2 * size;
  // The cap of 2^30 keeps the step within 32 bits.
  StringBuilder::setStep(out_, step > (1 << 30) ? (1 << 30) : static_cast<int32_t>(step));
}

ZUtils::RefString BasicHTMLTranslator::getResult() const {
  ZUtils::RefString result;
  StringBuilder::toRefString(out_, result);
  return result;
}

const char* BasicHTMLTranslator::getText() const {
  return StringBuilder::c_str(out_);
}

void InstallerHTMLTranslator::beginDocument(const ZGMNode* node) {
  // Has to come first, since it clears the buffer; the font tag then lands after "<body>", and
  // endDocument() closes it before "</body>".
  BasicHTMLTranslator::beginDocument(node);
  if (!useColour_) return;
  StringBuilder::append(out_, "<font color=\"");
  StringBuilder::appendRefString(out_, formatHtmlColour(colour_));
  StringBuilder::append(out_, "\">");
  eol();
}

void InstallerHTMLTranslator::endDocument() {
  if (useColour_) {
    eol();
    StringBuilder::append(out_, "</font>");
  }
  BasicHTMLTranslator::endDocument();
}
