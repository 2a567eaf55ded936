// Fuzzes the markup parser and its translators: the first byte picks the parser's
// flags and tab width, the second the plain-text options, the rest is the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "frontends/markup/html_translator.h"
#include "frontends/markup/plain_text_translator.h"
#include "frontends/markup/zgm_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t parserByte = data[0];
  const uint8_t plainByte = data[1];
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  ZUtils::StringBuilder sink;
  ZUtils::StringBuilder::init(sink, 1024, 1.6f);
  ZGMParserOptions options;
  options.flags = parserByte & 15;
  // Bits 4 to 6 give a tab width of 0 to 7, zero included; bit 7 is left for the joiner.
  options.tabWidth = (parserByte >> 4) & 7;
  options.joiner = (parserByte & 128) ? '\n' : ' ';
  options.debugSink = (plainByte & 128) ? &sink : nullptr;
  ZGMParser parser(options);
  // A zero byte within the input ends the markup here, though text.size() still counts what
  // follows it.
  ZGMParseResult result = parser.parse(text.c_str());
  if (result.failed() && !(options.flags & 4)) {
    ZUtils::StringBuilder::release(sink);
    return 0;
  }

  HTMLTranslatorOptions htmlOptions;
  htmlOptions.flags = plainByte & 15;
  htmlOptions.baseLevel = 2;
  // Yields 0 to 5, one more than the alignments the options list, so an unlisted value is tried
  // too.
  htmlOptions.headingAlignment = plainByte % 6;
  InstallerHTMLTranslator html(htmlOptions, plainByte & 16, 0x123456);
  parser.translate(html);

  PlainTextOptions plainOptions;
  plainOptions.flags = plainByte & 15;
  plainOptions.indentWidth = (plainByte >> 4) & 3;
  // Widths of 1 to 12 leave little or no room after the hanging indentation and force long words
  // to be cut.
  plainOptions.wrapWidth = (plainByte & 64) ? 1 + (plainByte >> 2) % 12 : 80;
  InstallerPlainTextTranslator plain(plainOptions);
  parser.translate(plain);
  // Stops the run when the output grows out of proportion: 100 bytes of text at indent width 2 may
  // give 64 * 164 * 4 = 41984 bytes.
  if (std::strlen(plain.getText()) > 64 * (text.size() + 64) * (plainOptions.indentWidth + 2)) __builtin_trap();

  ZUtils::StringBuilder::release(sink);
  return 0;
}
