// Static elements of a page: texts, images, slide shows, lines, borders, the
// progress bar, the details list, the task list and the three text views, each a
// ready but hidden control on the frame's panel.
#pragma once

#include <wx/imaglist.h>

#include <string>

#include "engine/dialog_records.h"
#include "frontends/wx/main_frame.h"

namespace wxfe {

// The rectangle of a static element in pixels on a W x H page.
wxRect elementRect(const ElementLayout& layout, int pageWidth, int pageHeight);

struct ViewDetails {
  bool markup = false;
  int fontSize = 0;  // points, 0 unset
  int headingAlign = 0, paragraphAlign = 0;
};
ViewDetails parseViewDetails(const char* details, int defaultPointSize);

// Bytes 32..126, 128..255 and the line feed.
std::string filterElementText(const char* text);

StaticElementEntry& buildStaticElement(MainFrame* frame, StaticElementEntry& entry, const StaticElementDesc& record,
                                       int& id, int index);
void layoutStaticElement(MainFrame* frame, const StaticElementDesc& record, StaticElementEntry& entry);
int collectTaskEntries(MainFrame* frame);
wxImageList* buildTaskStateImageList(MainFrame* frame, const wxColour& background, int width, int height);
// The next slide of n: never the last one shown again when n > 1.
int nextSlideIndex(int n);

}  // namespace wxfe
