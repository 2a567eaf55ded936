/*
 * Supplies the two converters that turn a page text into plain text wrapped at a given width. Each
 * copies its input into a string, because the readers take zero-terminated text, and a null
 * becomes an empty text. They return false and leave out untouched when the reader fails.
 */
#include "frontends/page_text.h"

#include <string>

#include "frontends/markup/plain_text_translator.h"
#include "frontends/markup/rtf_text_reader.h"
#include "frontends/markup/zgm_parser.h"

namespace {

bool markupToPlain(const char* text, size_t size, int width, std::string& out) {
  const std::string source(text ? text : "", text ? size : 0);
  ZGMParserOptions options;
  options.flags = 3;
  options.tabWidth = 4;
  options.joiner = ' ';
  ZGMParser parser(options);
  // Bit 2 is not set, so a markup error fails the whole text; so does an empty one.
  if (parser.parse(source.c_str()).failed()) return false;
  PlainTextOptions plain;
  plain.flags = 0x0E;
  plain.fillChar = ' ';
  plain.bulletChar = '-';
  plain.indentWidth = 2;
  plain.wrapWidth = width;
  InstallerPlainTextTranslator translator(plain);
  parser.translate(translator);
  const char* result = translator.getText();
  out = result ? result : "";
  return true;
}

bool rtfToPlain(const char* text, size_t size, int width, std::string& out) {
  const std::string source(text ? text : "", text ? size : 0);
  RTFTextReader reader;
  const char* result = reader.convert(source.c_str(), 2, width);
  if (!result) return false;
  out = result;
  return true;
}

}  // namespace

PageTextConverters pageTextReaders() {
  PageTextConverters converters;
  converters.markupToPlain = markupToPlain;
  converters.rtfToPlain = rtfToPlain;
  return converters;
}

void installPageTextConverters() { setPageTextConverters(pageTextReaders()); }
