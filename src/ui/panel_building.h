// What every side-panel page is built with: the helpers the pages share, the panels'
// spin boxes set up in the order that keeps their values, and the page frame. Texts are
// translated in the main window's context.
#pragma once

#include <QSizePolicy>
#include <QString>

#include "ui/tesmor_spin_box.h"

class QGridLayout;
class QLayout;
class QScrollArea;
class QToolButton;
class QWidget;
class TesmorClickableLabel;

namespace panel {

// The panels' layout constants.
constexpr int kSpacing = 4;
constexpr int kPageMargin = 4;
// The file labels' widest.
constexpr int kFileLabelMaxWidth = 126;

// A text of the main window, translated in its context.
QString tr(const char* text);

// Fixed width, preferred height; the widget keeps its retain-size-when-hidden flag.
void fixWidthPolicy(QWidget* widget);
// A clickable label without text or parent, fixed width, at least 117 wide.
TesmorClickableLabel* newClickableLabel();
// Two expanding 0 x 0 spacers in the grid's next free row, one per column, so both
// columns stretch alike; returns the row after them.
int addColumnSpacerRow(QGridLayout* grid);
// A sunken horizontal line over both columns of a row.
void addSeparatorRow(QGridLayout* grid, int row);
// A collapsible section's header: checkable, auto-raised, text beside the arrow, at
// most 16 high.
QToolButton* newRolloutButton(const QSizePolicy& policy, const QString& text);
// The closing spacer of a page: 0 x 0, growing downwards, in the given row.
void addClosingSpacer(QGridLayout* grid, int row);

// A grid of the panels: spacing 4, margins 0 (or the page's 4 with pageMargins).
QGridLayout* newGrid(QWidget* owner, bool pageMargins = false);
// A frameless, resizable scroll area (horizontal bar off with noHorizontalBar).
QScrollArea* newScrollArea(QWidget* content, bool noHorizontalBar = false);
// The page frame: a vertical box (spacing and margins 4) holding a frameless scroll
// area; returns the grid (spacing 4, margins 0) of the area's content widget.
QGridLayout* newScrolledPage(QWidget* page);

// Spin boxes of the panels: decimals before range, range before value.
TesmorDoubleSpinBox* doubleBox(double minimum, double maximum, double step, int decimals = 3,
                               const QString& suffix = QString());
TesmorIntSpinBox* intBox(int minimum, int maximum, const QString& suffix = QString());

}  // namespace panel
