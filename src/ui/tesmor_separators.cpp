/*
 * Builds both lines from a frame without a shape of its own, whose style sheet draws one border
 * side: the top for a horizontal line, the left for a vertical one. The one-pixel minimum size
 * keeps room for that border.
 */
#include "ui/tesmor_separators.h"

#include "ui/ui_palette.h"

namespace {

void makeSeparator(QFrame* frame, const char* borderSide) {
  frame->setFrameShape(QFrame::NoFrame);
  frame->setFrameShadow(QFrame::Sunken);
  frame->setStyleSheet(QStringLiteral("QWidget { border-radius: 0; %1: 1px solid %2; }")
                           .arg(QLatin1String(borderSide), uiPalette().color(QPalette::Dark).name()));
}

}  // namespace

TesmorHSeparator::TesmorHSeparator() {
  setMinimumSize(0, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  makeSeparator(this, "border-top");
}

TesmorVSeparator::TesmorVSeparator() {
  setMinimumSize(1, 0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  makeSeparator(this, "border-left");
}
