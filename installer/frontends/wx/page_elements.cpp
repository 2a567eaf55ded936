/*
 * Turns the static element records of a page into controls or bitmaps. buildStaticElement computes
 * the rectangle through layoutStaticElement, then picks a helper by the record's kind; the helper
 * returns a window, while picture kinds fill entry.bitmap and leave the window null. Text views
 * load their content by alias from the engine and pass it through a markup translator, the RTF
 * reader or straight into the control. The task list depends on collectTaskEntries, which asks the
 * dialog manager for its current position, so that position must be set before the page is built.
 * Results shared beyond an entry are frame->taskEntries, frame->progressBar and the last slide
 * index.
 */
#include "frontends/wx/page_elements.h"

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/installer.h"
#include "engine/variable_manager.h"
#include "frontends/dialog_manager.h"
#include "frontends/markup/html_translator.h"
#include "frontends/markup/plain_text_translator.h"
#include "frontends/markup/rtf_text_reader.h"
#include "frontends/markup/zgm_parser.h"
#include "frontends/wx/custom_controls.h"
#include "frontends/wx/image_helpers.h"
#include "frontends/wx/image_loader.h"
#include "frontends/wx/rich_text_writers.h"
#include "frontends/wx/wx_common.h"
#include "frontends/wx/wx_gui.h"

namespace wxfe {

// Coordinates are scaled by uiScale first. With hAlign 23 the x offset counts back from the right
// edge, with vAlign 24 the y offset counts up from the bottom.
wxRect elementRect(const ElementLayout& l, int W, int H) {
  const double s = uiScale;
  const int x = l.hAlign == 23 ? W - int(l.x * s) : int(l.x * s);
  const int y = l.vAlign == 24 ? H - int(l.y * s) : int(l.y * s);
  // A negative width is a margin from the right edge of the page: at scale 1, W = 600, x = 20 and
  // l.w = -20 give 600 - 20 - 20 + 1 = 561. A positive width is taken as it is and zero stays
  // zero. The height follows the same rule.
  const int w = l.w < 0 ? W + int(l.w * s) - x + 1 : l.w > 0 ? int(l.w * s) : 0;
  const int h = l.h < 0 ? H + int(l.h * s) - y + 1 : l.h > 0 ? int(l.h * s) : 0;
  return wxRect(x, y, w, h);
}

// Reads a list of name=value items separated by semicolons, ignoring case in names and alignment
// words. Unknown names are skipped, and a null list gives the defaults of ViewDetails.
ViewDetails parseViewDetails(const char* details, int defaultPointSize) {
  ViewDetails v;
  if (!details) return v;
  std::string all = details;
  size_t start = 0;
  auto alignCode = [](const std::string& value) {
    if (strcasecmp(value.c_str(), "left") == 0) return 1;
    if (strcasecmp(value.c_str(), "right") == 0) return 2;
    if (strcasecmp(value.c_str(), "center") == 0) return 3;
    if (strcasecmp(value.c_str(), "justify") == 0) return 4;
    return 0;
  };
  // The test is <= because the last item has no semicolon after it: end becomes all.size() and
  // start then passes it, which ends the loop. An empty item matches no name and does nothing.
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(start, end - start);
    start = end + 1;
    const size_t eq = item.find('=');
    std::string name = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    // The name alone switches markup on; whatever follows an equals sign is not looked at.
    if (strcasecmp(name.c_str(), "ZubraMarkdown") == 0) {
      v.markup = true;
    } else if (strcasecmp(name.c_str(), "font-size") == 0 && !value.empty()) {
      char* rest = nullptr;
      // The whole value must be a number, so "12pt" is ignored. A sign makes it relative to the
      // default: with a default of 9, "+2" gives 11 and "-1" gives 8, while "12" gives 12. The
      // result may be zero or negative, which the callers treat as unset.
      const long n = std::strtol(value.c_str(), &rest, 10);
      if (rest && rest != value.c_str() && *rest == 0)
        v.fontSize = (value[0] == '+' || value[0] == '-') ? defaultPointSize + int(n) : int(n);
    } else if (strcasecmp(name.c_str(), "HAlign") == 0) {
      v.headingAlign = alignCode(value);
    } else if (strcasecmp(name.c_str(), "TAlign") == 0) {
      v.paragraphAlign = alignCode(value);
    }
  }
  return v;
}

// Works on unsigned bytes so that values from 128 up compare correctly and UTF-8 sequences pass
// whole. Tabs, carriage returns and byte 127 are dropped; a null text gives an empty string.
std::string filterElementText(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p)
    if ((*p >= 32 && *p <= 126) || *p >= 128 || *p == 10) out += char(*p);
  return out;
}

// Draws again until the index differs from the previous one. The previous index is static, so it
// is shared by every slide show and carries over from one page to the next.
int nextSlideIndex(int n) {
  static bool seeded = false;
  static int last = -1;
  if (!seeded) {
    std::srand(unsigned(std::time(nullptr)));
    seeded = true;
  }
  // Returns before last is changed, so an empty slide show does not affect the next pick. The n >
  // 1 test below matters too: with one slide, the loop could never find a different index.
  if (n < 1) return -1;
  int j = std::rand() % n;
  while (j == last && n > 1) j = std::rand() % n;
  last = j;
  return j;
}

namespace {

Installer* engine(MainFrame* frame) { return frame->installer(); }
// False without an engine as well, so code inside a themed branch may use engine(frame) without a
// null check.
bool themed(MainFrame* frame) { return engine(frame) && engine(frame)->hasColourTheme(); }

// Copies the data behind an alias into out, using its stored size, so zero bytes survive here. On
// failure it returns false and leaves out untouched; true can still mean an empty string.
bool aliasData(MainFrame* frame, const char* alias, std::string& out) {
  if (!engine(frame) || !alias) return false;
  ZUtils::ErrorCode error;
  AliasData data;
  engine(frame)->GetAliasData(error, alias, data);
  if (error || !data.data) return false;
  out.assign(data.data, size_t(data.size));
  return true;
}

// Fills entry.bitmap from an alias, scaled to the entry's width and height, which must therefore
// be set beforehand. Any failure returns quietly and leaves the bitmap as it was;
// buildStaticElement has reset it by then, so a bad picture simply yields none.
void prepareImage(MainFrame* frame, StaticElementEntry& entry, const StaticElementDesc& record, const char* alias) {
  std::string bytes;
  if (!aliasData(frame, alias, bytes) || bytes.empty()) return;
  wxImage image = decodeImageBytes(bytes.data(), int64_t(bytes.size()));
  if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0) return;
  image = fitImage(image, entry.w, entry.h);
  if (!image.IsOk()) return;
  if (image.HasAlpha()) {
    // Transparent pixels are blended onto the element's own background colour, or onto white when
    // that is unset.
    const uint32_t bg = record.layout.colours[0];
    flattenAlpha(image, colourSet(bg) ? opaqueColour(bg) : *wxWHITE);
  } else {
    avoidPanelGrey(image);
  }
  entry.bitmap = wxBitmap(image);
}

// Expands variables in the text, then filters it, so unwanted bytes that come from variable values
// are removed as well. An empty text produces no control.
wxWindow* createTextElement(MainFrame* frame, const StaticElementDesc& record, int id, wxPoint pos, wxSize size) {
  if (!record.text || !*record.text) return nullptr;
  ZUtils::RefString expanded;
  VariableManager* vars = engine(frame) ? engine(frame)->getVariableManager() : nullptr;
  if (vars)
    vars->expandToString(record.text, expanded, false);
  else
    expanded = record.text;
  const std::string text = filterElementText(expanded.text());
  auto* panel = new wxPanel(frame->panel(), id, pos, size, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  panel->Hide();
  long align = wxALIGN_LEFT;
  bool bold = false, italic = false;
  std::string details = record.details;
  size_t start = 0;
  // The items here are bare words, not name=value pairs. If both "center" and "right" occur, the
  // later one wins.
  while (start <= details.size()) {
    size_t end = details.find(';', start);
    if (end == std::string::npos) end = details.size();
    const std::string item = details.substr(start, end - start);
    start = end + 1;
    if (strcasecmp(item.c_str(), "center") == 0) align = wxALIGN_CENTRE_HORIZONTAL;
    if (strcasecmp(item.c_str(), "right") == 0) align = wxALIGN_RIGHT;
    if (strcasecmp(item.c_str(), "bold") == 0) bold = true;
    if (strcasecmp(item.c_str(), "italics") == 0) italic = true;
  }
  // The element's id belongs to the panel, so the label takes wxID_ANY. wxST_NO_AUTORESIZE keeps
  // the label at the element's size instead of shrinking it to its text; without that, centre and
  // right alignment would have no spare width to work in.
  auto* label = new wxStaticText(panel, wxID_ANY, fromUtf8(text.c_str()), wxDefaultPosition, size,
                                 align | wxST_NO_AUTORESIZE, "staticText");
  frame->bindDragHandlers(label);
  wxFont font;
  // Bold or italics in the details start from the label's default font, and the size and weight in
  // the record's layout are then not used.
  if (bold || italic) {
    font = label->GetFont();
    if (bold) font.SetWeight(wxFONTWEIGHT_BOLD);
    if (italic) font.SetStyle(wxFONTSTYLE_ITALIC);
  } else {
    font = makeFont(record.layout.fontSize, record.layout.fontWeight, panel);
  }
  label->SetFont(font);
  // Set on the label itself, because buildStaticElement applies its colours to the returned panel.
  if (themed(frame) && colourSet(record.layout.colours[1])) label->SetForegroundColour(opaqueColour(record.layout.colours[1]));
  return panel;
}

// Without a variable manager the condition counts as met. The three text views test it while
// building, so a condition that is false then means no control is created.
bool viewCondition(MainFrame* frame, const StaticElementDesc& record) {
  VariableManager* vars = engine(frame) ? engine(frame)->getVariableManager() : nullptr;
  return !vars || vars->evaluateCondition(record.condition) != 0;
}

// Shared by the three text views, so the same markup is parsed alike whichever view shows it.
ZGMParserOptions parserOptions() {
  ZGMParserOptions options;
  options.flags = 3;
  options.tabWidth = 4;
  options.joiner = ' ';
  return options;
}

// The element's own text colour wins over theme colour 10. It dereferences the engine, so call it
// only after themed() has returned true.
uint32_t textColour(MainFrame* frame, const StaticElementDesc& record) {
  return colourSet(record.layout.colours[1]) ? record.layout.colours[1] : engine(frame)->getThemeColour(10);
}

// Here record.text is the alias of the content, not the text itself. The content is either markup,
// translated into rich text calls, or RTF, fed through a callback that writes into the same
// control.
wxWindow* createRichEditElement(MainFrame* frame, const StaticElementDesc& record, int id, wxPoint pos, wxSize size) {
  if (!viewCondition(frame, record)) return nullptr;
  std::string content;
  if (!aliasData(frame, record.text, content)) return nullptr;
  auto* control = new wxRichTextCtrl(frame->panel(), id, wxString(), pos, size,
                                     wxVSCROLL | wxBORDER_STATIC | wxTE_MULTILINE | wxTE_READONLY,
                                     wxDefaultValidator, "text");
  control->Hide();
  const ViewDetails v = parseViewDetails(record.details, wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize());
  // Sets the size for everything written until EndFontSize below; both calls test the same
  // condition so that the pair stays balanced.
  if (v.fontSize > 0) control->BeginFontSize(v.fontSize);
  if (v.markup) {
    ZGMParser parser(parserOptions());
    parser.parse(content.c_str());
    RichEditOptions options;
    options.flags = 2;
    options.indentStep = 120;
    // The colour goes into the options before the translator is constructed from them. The RTF
    // branch uses theme colour 10 directly and does not consult the element's own colour.
    if (themed(frame)) {
      options.flags |= 1;
      options.colour = textColour(frame, record);
    }
    WxRichEditTranslator translator(control, options);
    parser.translate(translator);
  } else {
    wxRTFCallback callback(control, control->GetFont().GetPointSize());
    if (themed(frame)) callback.setTextColour(opaqueColour(engine(frame)->getThemeColour(10)));
    RTFTextReader reader;
    reader.setCallback(&callback);
    reader.convert(content.c_str(), 1, 0);
  }
  if (v.fontSize > 0) control->EndFontSize();
  // The control is visible only briefly: buildStaticElement hides it again once this returns.
  control->Show();
  return control;
}

// Markup is reduced to plain text by a translator; other content is shown as it is, apart from
// carriage returns.
wxWindow* createPlainEditElement(MainFrame* frame, const StaticElementDesc& record, int id, wxPoint pos, wxSize size) {
  if (!viewCondition(frame, record)) return nullptr;
  std::string content;
  if (!aliasData(frame, record.text, content)) return nullptr;
  auto* control = new wxTextCtrl(frame->panel(), id, wxString(), pos, size,
                                 wxVSCROLL | wxBORDER_STATIC | wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator,
                                 "text");
  control->Hide();
  const ViewDetails v = parseViewDetails(record.details, wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize());
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  if (v.fontSize > 0) font.SetPointSize(v.fontSize);
  control->SetFont(font);
  std::string text;
  if (v.markup) {
    ZGMParser parser(parserOptions());
    parser.parse(content.c_str());
    PlainTextOptions options;
    options.flags = 2;
    options.fillChar = '\t';
    options.indentWidth = 1;
    InstallerPlainTextTranslator translator(options);
    parser.translate(translator);
    text = translator.getText();
  } else {
    // Dropping the carriage returns turns CR LF line ends into the single line feeds that
    // wxTextCtrl works with.
    for (char c : content)
      if (c != '\r') text += c;
  }
  wxString value = wxString::FromUTF8(text.c_str());
  // FromUTF8 returns an empty string for invalid UTF-8. An empty result from non-empty input
  // therefore means another encoding, and the bytes are read again as ISO 8859-1, which can map
  // every byte.
  if (value.empty() && !text.empty()) value = wxString(text.c_str(), wxConvISO8859_1);
  control->SetValue(value);
  // Stays in force because buildStaticElement skips the foreground colour for kind 20.
  if (themed(frame)) control->SetForegroundColour(opaqueColour(engine(frame)->getThemeColour(10)));
  return control;
}

// Markup is translated to HTML with the heading and paragraph alignment from the details; other
// content is taken as finished HTML.
wxWindow* createHtmlEditElement(MainFrame* frame, const StaticElementDesc& record, int id, wxPoint pos, wxSize size) {
  if (!viewCondition(frame, record)) return nullptr;
  std::string content;
  if (!aliasData(frame, record.text, content)) return nullptr;
  auto* view = new wxCustomHtmlWindow(frame->panel(), id, pos, size, wxHW_SCROLLBAR_AUTO | wxHW_NO_SELECTION,
                                      "htmlWindow");
  view->Hide();
  const ViewDetails v = parseViewDetails(record.details, wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize());
  std::string html;
  if (v.markup) {
    ZGMParser parser(parserOptions());
    parser.parse(content.c_str());
    HTMLTranslatorOptions options;
    options.flags = 3;
    options.indentWidth = 1;
    options.baseLevel = 2;
    options.headingAlignment = uint8_t(v.headingAlign);
    options.paragraphAlignment = uint8_t(v.paragraphAlign);
    InstallerHTMLTranslator translator(options, themed(frame), themed(frame) ? textColour(frame, record) : 0);
    parser.translate(translator);
    html = translator.getText();
  } else {
    html = content;
    if (themed(frame)) {
      const uint32_t c = engine(frame)->getThemeColour(10);
      char open[64];
      // The colour holds red in its low byte and blue in its third, so the bytes are printed from
      // the low end: 0x336699 becomes #996633.
      std::snprintf(open, sizeof open, "<body><font color=\"#%02x%02x%02x\">", c & 0xff, (c >> 8) & 0xff,
                    (c >> 16) & 0xff);
      for (const char* tag : {"<BODY>", "<body>"})
        for (size_t at; (at = html.find(tag)) != std::string::npos;) html.replace(at, 6, open);
      for (const char* tag : {"</BODY>", "</body>"})
        for (size_t at; (at = html.find(tag)) != std::string::npos;) html.replace(at, 7, "</font></body>");
    }
  }
  if (v.fontSize > 0) {
    // wxHTML works with seven font sizes. Giving them all the same number of points means headings
    // are no larger than body text.
    int sizes[7];
    for (int i = 0; i < 7; ++i) sizes[i] = v.fontSize;
    view->SetFonts(wxString(), wxString(), sizes);
  }
  wxString page = wxString::FromUTF8(html.c_str());
  // Same fallback as in the plain text view: an empty result from non-empty bytes means they were
  // not valid UTF-8.
  if (page.empty() && !html.empty()) page = wxString(html.c_str(), wxConvISO8859_1);
  view->SetPage(page);
  return view;
}

// Returns the control as a window and also hands it out as ProgressBarInterface through bar. The
// pointer is assigned while the concrete type is still known, since a plain wxWindow pointer does
// not offer that interface.
wxWindow* createProgress(MainFrame* frame, const StaticElementDesc& record, int id, wxPoint pos, wxSize size,
                         ProgressBarInterface** bar) {
  const int radius = int(4 * uiScale);
  if (themed(frame)) {
    const DialogStyleSettings* ui = engine(frame)->getUIConfiguration();
    if (ui && ui->progressBarVersion == 1) {
      auto* b = new wxSpecialProgressBar(frame->panel(), id, 100, pos, size, 0, radius, record.layout.colours[0],
                                         record.layout.colours[1]);
      *bar = b;
      return b;
    }
    // Gets no colours here. buildStaticElement sets them on the window afterwards, and the bar
    // notices the change at its next drawing.
    auto* b = new wxCustomProgressBar(frame->panel(), id, 100, pos, size, 0, radius);
    *bar = b;
    return b;
  }
  auto* b = new NativeWxProgressBar(frame->panel(), id, 100, pos, size);
  *bar = b;
  return b;
}

// Builds a display-only list with one row per entry of frame->taskEntries, where the entry's state
// selects both the icon and the text colour.
wxWindow* createTaskList(MainFrame* frame, const StaticElementDesc& record, int id, wxPoint pos, wxSize size,
                         int elementWidth) {
  auto* list = new wxListCtrl(frame->panel(), id, pos, size, wxLC_REPORT | wxLC_ALIGN_LEFT | wxLC_NO_HEADER | wxBORDER_NONE,
                              wxDefaultValidator, "listCtrl");
  // These handlers do not call Skip, so mouse events end here and the user cannot select or drag
  // rows.
  for (const wxEventTypeTag<wxMouseEvent>& t : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN,
                                                 wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
                                                 wxEVT_MIDDLE_DCLICK, wxEVT_MOTION, wxEVT_ENTER_WINDOW,
                                                 wxEVT_LEAVE_WINDOW})
    list->Bind(t, [](wxMouseEvent&) {});
  list->Bind(wxEVT_SET_FOCUS, &MainFrame::onFocusNext, frame);
  const uint32_t bg = record.layout.colours[0];
  if (colourSet(bg)) list->SetBackgroundColour(opaqueColour(bg));
  // Must run before the rows are inserted below, as it refills frame->taskEntries for the current
  // dialog.
  collectTaskEntries(frame);
  int iw = 0, ih = 0;
  std::string details = record.details;
  size_t start = 0;
  while (start <= details.size()) {
    size_t end = details.find(';', start);
    if (end == std::string::npos) end = details.size();
    const std::string item = details.substr(start, end - start);
    start = end + 1;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const int value = std::atoi(item.c_str() + eq + 1);
    const std::string name = item.substr(0, eq);
    // Later items override earlier ones: "size=16;height=20" gives 16 by 20. A side left at 0
    // takes the first icon's own size. Unlike the view details, these names are case-sensitive.
    if (name == "size") iw = ih = value;
    if (name == "width") iw = value;
    if (name == "height") ih = value;
  }
  const wxColour imageBg = themed(frame) && colourSet(bg) ? opaqueColour(bg) : frame->panel()->GetBackgroundColour();
  // AssignImageList passes ownership to the control, which deletes the images with itself. Without
  // usable icons the list still shows its text.
  if (wxImageList* images = buildTaskStateImageList(frame, imageBg, iw, ih)) list->AssignImageList(images, wxIMAGE_LIST_SMALL);
  list->InsertColumn(0, wxString(), wxLIST_FORMAT_LEFT, elementWidth - 1);
  for (size_t i = 0; i < frame->taskEntries.size(); ++i) {
    const TaskEntry& t = frame->taskEntries[i];
    // The state doubles as the image index, so the order of the frame's icons must match the state
    // numbers.
    list->InsertItem(long(i), fromUtf8(t.label.c_str()), t.state);
    wxColour c = wxSystemSettings::GetColour(t.state == 4 ? wxSYS_COLOUR_GRAYTEXT : wxSYS_COLOUR_WINDOWTEXT);
    if (themed(frame)) c = opaqueColour(engine(frame)->getThemeColour(t.state == 4 ? 11 : 10));
    list->SetItemTextColour(long(i), c);
  }
  list->Show();
  list->Update();
  list->Refresh();
  return list;
}

}  // namespace

// Refills frame->taskEntries from the tasks of the current dialog and returns their number. The
// vector is cleared first, so a missing engine or dialog manager leaves it empty rather than
// stale.
int collectTaskEntries(MainFrame* frame) {
  frame->taskEntries.clear();
  Installer* e = engine(frame);
  frontends::DialogManager* flow = frame->gui() ? frame->gui()->flow() : nullptr;
  if (!e || !flow) return 0;
  const int dialog = flow->position().dialog;
  VariableManager* vars = e->getVariableManager();
  const int n = e->getTaskCount(dialog);
  for (int i = 0; i < n; ++i) {
    TaskDesc* t = e->getTask(dialog, i);
    // Tasks whose show condition is false are left out, so a position in taskEntries can differ
    // from the task's index in the engine.
    if (!t || (vars && vars->evaluateCondition(t->showCondition) == 0)) continue;
    TaskEntry entry;
    entry.name = t->name;
    entry.label = t->unreachedLabel[0] ? t->unreachedLabel : t->currentLabel;
    // State 4 replaces the task's own state when its enable condition is false; createTaskList
    // draws such rows with the fifth icon and a grey or theme colour 11 text.
    entry.state = (!vars || vars->evaluateCondition(t->enableCondition) != 0) ? t->state : 4;
    frame->taskEntries.push_back(entry);
  }
  return int(frame->taskEntries.size());
}

// The caller owns the returned list. Null means there are fewer than five icons or the first one
// is unusable.
wxImageList* buildTaskStateImageList(MainFrame* frame, const wxColour& background, int width, int height) {
  const std::vector<wxImage>* icons = frame->taskIcons();
  if (!icons || icons->size() < 5 || !(*icons)[0].IsOk()) return nullptr;
  // A requested size is scaled by uiScale, while the icon's own size is used unscaled.
  const int w = width > 0 ? int(width * uiScale) : (*icons)[0].GetWidth();
  const int h = height > 0 ? int(height * uiScale) : (*icons)[0].GetHeight();
  auto* list = new wxImageList(w, h, false, 5);
  for (const wxImage& icon : *icons) {
    wxImage fitted = fitImage(icon, w, h);
    // A blank picture takes the place of an icon that cannot be fitted, so the icons after it keep
    // their index. The rescale that follows gives every picture the exact size of the list.
    if (!fitted.IsOk()) fitted = wxImage(w, h);
    if (fitted.GetWidth() != w || fitted.GetHeight() != h) fitted.Rescale(w, h);
    // The list is created without masks, so transparency has to be blended into the background
    // beforehand.
    if (fitted.HasAlpha()) flattenAlpha(fitted, background);
    list->Add(wxBitmap(fitted));
  }
  return list;
}

// Recomputes the rectangle from the current client size. During building entry.window is still
// null and just the entry is filled; a call after that also moves the control.
void layoutStaticElement(MainFrame* frame, const StaticElementDesc& record, StaticElementEntry& entry) {
  int W = 0, H = 0;
  frame->getClientSize(W, H);
  const wxRect r = elementRect(record.layout, W, H);
  entry.x = r.x, entry.y = r.y, entry.w = r.width, entry.h = r.height;
  entry.hAlign = record.layout.hAlign;
  entry.vAlign = record.layout.vAlign;
  if (entry.window) entry.window->SetSize(r);
}

// Fills the entry and creates its control as a child of the frame's panel, or null for pictures
// and for elements that have nothing to show.
StaticElementEntry& buildStaticElement(MainFrame* frame, StaticElementEntry& entry, const StaticElementDesc& record,
                                       int& id, int) {
  // Reset first, so that an element which fails to build does not keep the picture or window of an
  // earlier use of the entry. An earlier window is not destroyed here.
  entry.bitmap = wxBitmap();
  entry.window = nullptr;
  entry.name = record.name;
  entry.condition = record.condition;
  entry.kind = record.kind;
  entry.id = id;
  // Comes before the switch because the position and size below, and the scaling in prepareImage,
  // read the entry's rectangle.
  layoutStaticElement(frame, record, entry);
  const wxPoint pos(entry.x, entry.y);
  const wxSize size(entry.w, entry.h);
  wxWindow* w = nullptr;
  switch (record.kind) {
    case 10: w = createTextElement(frame, record, id, pos, size); break;
    case 11: prepareImage(frame, entry, record, record.text); break;
    case 12: w = new wxStaticLine(frame->panel(), id, pos, size, wxLI_HORIZONTAL, "staticLine"); break;
    case 13: w = createRichEditElement(frame, record, id, pos, size); break;
    case 14: {
      ProgressBarInterface* bar = nullptr;
      w = createProgress(frame, record, id, pos, size, &bar);
      // Just the bar named "Overall" is published to the frame; bars with other names leave
      // frame->progressBar unchanged.
      if (std::strcmp(record.name, "Overall") == 0) frame->progressBar = bar;
      break;
    }
    case 15: {
      auto* text = new wxTextCtrl(frame->panel(), id, wxString(), pos, size,
                                  wxVSCROLL | wxBORDER_STATIC | wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator,
                                  "text");
      wxFont f = text->GetFont();
      f.SetPointSize(f.GetPointSize() - 1);
      text->SetFont(f);
      w = text;
      break;
    }
    case 16: w = createTaskList(frame, record, id, pos, size, entry.w); break;
    case 17: w = new wxStaticBox(frame->panel(), id, wxString(), pos, size, 0, "groupBox"); break;
    case 18: {
      // A slide show takes its alias prefix from the record's name and its slide count from the
      // text. Name "Slide" with text "3" gives Slide0, Slide1 or Slide2. A missing or non-numeric
      // count gives 0 and no picture.
      char prefix[200] = {};
      ZUtils::RefString::copyBounded(prefix, record.name, sizeof prefix);
      const int n = record.text ? std::atoi(record.text) : 0;
      if (n >= 1) {
        const int j = nextSlideIndex(n);
        std::string alias = std::string(prefix) + std::to_string(j);
        if (alias.size() > 199) alias.resize(199);
        prepareImage(frame, entry, record, alias.c_str());
      }
      break;
    }
    case 19: w = createHtmlEditElement(frame, record, id, pos, size); break;
    case 20: w = createPlainEditElement(frame, record, id, pos, size); break;
    default: break;
  }
  // Advances even when no window was created, so ids depend on an element's place and not on its
  // conditions.
  ++id;
  entry.window = w;
  if (w) {
    w->Hide();
    if (themed(frame)) {
      const uint32_t fg = record.layout.colours[1], bg = record.layout.colours[0];
      const int k = record.kind;
      // Kinds 13, 16, 19 and 20 have already coloured their own text, which this would override.
      // The task list, 16, has set its background as well.
      if (colourSet(fg) && k != 13 && k != 16 && k != 19 && k != 20) w->SetForegroundColour(opaqueColour(fg));
      if (colourSet(bg) && k != 16) w->SetBackgroundColour(opaqueColour(bg));
    }
  }
  return entry;
}

}  // namespace wxfe
