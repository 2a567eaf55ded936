// The rich-text writers read back from a real wxRichTextCtrl: the styles begun by
// markup and by RTF hold for the text written after them, with the theme colour; a
// heading is bold, a list item after it is not.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/richtext/richtextctrl.h>

#include <memory>
#include <string>

#include "frontends/markup/zgm_parser.h"
#include "frontends/wx/rich_text_writers.h"
#include "frontends/wx/wx_common.h"
#include "frontends/wx/xvfb_harness.h"

namespace {

using namespace wxfe;

const uint32_t kTheme = 0x3050C0;  // red in the low byte

const char* const kMarkup = "# Terms\n\nplain **strong** and *slanted* text\n\n- listed\n";
const char* const kRtf = "{\\rtf1 plain \\b strong\\b0  and \\i slanted\\i0  text\\par next}";

struct Written {
  std::unique_ptr<wxFrame> frame{new wxFrame(nullptr, wxID_ANY, "rich text")};
  wxRichTextCtrl* control = new wxRichTextCtrl(frame.get(), wxID_ANY, wxString(), wxDefaultPosition, wxSize(400, 300),
                                               wxRE_MULTILINE | wxRE_READONLY);
  ~Written() { frame.release()->Destroy(); }
  // The style of the character at the start of the first `word`.
  bool styleOf(const char* word, wxRichTextAttr& style) {
    const int at = control->GetValue().Find(word);
    return at != wxNOT_FOUND && control->GetStyle(at + 1, style);
  }
};

void writeMarkup(Written& w) {
  ZGMParserOptions parsing;
  parsing.flags = 3;
  parsing.tabWidth = 4;
  parsing.joiner = ' ';
  ZGMParser parser(parsing);
  parser.parse(kMarkup);
  RichEditOptions options;
  options.flags = 3;  // theme colour, indented list items
  options.colour = kTheme;
  WxRichEditTranslator translator(w.control, options);
  parser.translate(translator);
}

void writeRtf(Written& w) {
  wxRTFCallback callback(w.control, w.control->GetFont().GetPointSize());
  callback.setTextColour(opaqueColour(kTheme));
  RTFTextReader reader;
  reader.setCallback(&callback);
  reader.convert(kRtf, 1, 0);
}

struct StyleCase {
  const char* writer;
  void (*write)(Written&);
  const char* word;
  bool bold, italic;
};

TEST(WxRichText, WrittenStylesReadBack) {
  const StyleCase cases[] = {
      {"markup", writeMarkup, "Terms", true, false},
      {"markup", writeMarkup, "plain", false, false},
      {"markup", writeMarkup, "strong", true, false},
      {"markup", writeMarkup, "slanted", false, true},
      {"markup", writeMarkup, " text", false, false},
      {"markup", writeMarkup, "listed", false, false},
      {"rtf", writeRtf, "plain", false, false},
      {"rtf", writeRtf, "strong", true, false},
      {"rtf", writeRtf, "slanted", false, true},
      {"rtf", writeRtf, " text", false, false},
      {"rtf", writeRtf, "next", false, false},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(std::string(c.writer) + " \"" + c.word + "\"");
    Written w;
    c.write(w);
    wxRichTextAttr style;
    ASSERT_TRUE(w.styleOf(c.word, style)) << w.control->GetValue().utf8_string();
    EXPECT_EQ(style.GetFontWeight() == wxFONTWEIGHT_BOLD, c.bold);
    EXPECT_EQ(style.GetFontStyle() == wxFONTSTYLE_ITALIC, c.italic);
    EXPECT_EQ(style.GetTextColour(), opaqueColour(kTheme)) << style.GetTextColour().GetAsString(wxC2S_HTML_SYNTAX);
  }
}

}  // namespace
