// "controls": every control of the panels, dialogs and popups, resting, hovered and
// disabled, with a small window of side bars, a pinned and a floating panel and the
// viewport's aspect wrapper.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

#include <functional>
#include <vector>

#include "ui/aspect_ratio_widget.h"
#include "ui/tesmor_adv_setting_button.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_resolution_widget.h"
#include "ui/tesmor_rollout_button.h"
#include "ui/tesmor_separators.h"
#include "ui/tesmor_side_bar.h"
#include "ui/tesmor_slider.h"
#include "ui/tesmor_slider_edit.h"
#include "ui/tesmor_spin_box.h"
#include "ui/testing/ui_events.h"
#include "ui/tool_group.h"
#include "ui/ui_palette.h"
#include "ui_shot.h"

namespace {

// The values double as column offsets in the gallery: 1 + look gives columns 1, 2 and 3, so their
// order has to match the headings there.
enum class Look { Resting, Hovered, Disabled };

// Shows a control as hovered: the flag the style reads, and for the slider its own.
void hover(QWidget* widget) {
  // Qt sets this attribute when the pointer enters a widget; setting it by hand gives the hovered
  // look with no pointer involved.
  widget->setAttribute(Qt::WA_UnderMouse);
  for (QWidget* child : widget->findChildren<QWidget*>()) child->setAttribute(Qt::WA_UnderMouse);
  // findChildren leaves out the widget it is called on, so a bare slider needs this cast and a
  // slider inside a composite control needs the loop below.
  if (auto* slider = qobject_cast<TesmorSlider*>(widget)) slider->hovered = true;
  for (TesmorSlider* slider : widget->findChildren<TesmorSlider*>()) slider->hovered = true;
}

// Three tool actions as the tool bar shows them, "Move" checked.
QWidget* toolActions(QObject* owner) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* group = new ToolGroup(owner);
  for (const char* name : {"Select", "Move", "Rotate"}) {
    // The row owns its actions: setDefaultAction does not take ownership, so they go when the row
    // goes.
    auto* action = new QAction(QString::fromLatin1(name), row);
    action->setCheckable(true);
    // strcmp compares the text; comparing the pointers of two equal literals would not be
    // reliable.
    action->setChecked(std::strcmp(name, "Move") == 0);
    group->addAction(action);
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    // The button takes its text and its checkable and checked state from the action, so "Move"
    // shows as pressed without further calls.
    button->setDefaultAction(action);
    layout->addWidget(button);
  }
  return row;
}

QWidget* separators() {
  auto* box = new QWidget;
  auto* layout = new QGridLayout(box);
  layout->addWidget(new QLabel(QStringLiteral("above")), 0, 0);
  layout->addWidget(new TesmorHSeparator, 1, 0);
  layout->addWidget(new QLabel(QStringLiteral("below")), 2, 0);
  // Spans all three rows, so the vertical line runs the full height of the labels and the
  // horizontal line to its left.
  layout->addWidget(new TesmorVSeparator, 0, 1, 3, 1);
  layout->addWidget(new QLabel(QStringLiteral("beside")), 0, 2, 3, 1);
  return box;
}

// One line of the gallery. make runs once for each Look, so it has to return a new widget on every
// call; the widget may have no parent, as the gallery's layout adopts it. owner is the gallery,
// for helper objects that are not part of the returned widget.
struct Row {
  const char* name;
  std::function<QWidget*(QObject* owner)> make;
};

// The gallery shows the rows in this order, and a new entry needs no change elsewhere. toolActions
// already has the signature of make, while separators takes no owner and is wrapped in a lambda.
const Row kRows[] = {
    {"TesmorSlider",
     [](QObject*) {
       auto* slider = new TesmorSlider;
       slider->setValue(0.4);
       return static_cast<QWidget*>(slider);
     }},
    {"TesmorSliderEdit",
     [](QObject*) {
       auto* edit = new TesmorSliderEdit(QStringLiteral("Exposure"));
       edit->slider->setRange(-5.0, 5.0);
       edit->slider->setValue(1.25);
       return static_cast<QWidget*>(edit);
     }},
    {"TesmorSliderEdit, no title",
     [](QObject*) {
       auto* edit = new TesmorSliderEdit(QString());
       edit->slider->setRange(0.0, 100.0);
       edit->slider->setValue(50.0);
       return static_cast<QWidget*>(edit);
     }},
    {"TesmorSpinBoxT<int>",
     [](QObject*) {
       auto* box = new TesmorIntSpinBox;
       // The range is in force before the value arrives, here and in the rows like it: 1280 lies
       // within 128 to 16384.
       box->setRange(128, 16384);
       box->setValue(1280);
       return static_cast<QWidget*>(box);
     }},
    {"TesmorSpinBoxT<double>",
     [](QObject*) {
       auto* box = new TesmorDoubleSpinBox;
       box->setRange(0.0, 90.0);
       box->setSuffix(QStringLiteral(" deg"));
       box->setValue(45.0);
       return static_cast<QWidget*>(box);
     }},
    {"TesmorComboBox",
     [](QObject*) {
       auto* combo = new TesmorComboBox;
       combo->addItems({QStringLiteral("3ds Max"), QStringLiteral("Maya"), QStringLiteral("SketchUp")});
       return static_cast<QWidget*>(combo);
     }},
    {"TesmorColorButton",
     [](QObject*) {
       auto* button = new TesmorColorButton;
       button->setColor(QColor::fromRgbF(0.8, 0.3, 0.05));
       return static_cast<QWidget*>(button);
     }},
    {"TesmorClickableLabel",
     [](QObject*) {
       return static_cast<QWidget*>(new TesmorClickableLabel(QStringLiteral("<no LUT file>")));
     }},
    {"TesmorRolloutButton",
     [](QObject*) {
       auto* button = new TesmorRolloutButton;
       button->setText(QStringLiteral("Depth of field"));
       return static_cast<QWidget*>(button);
     }},
    {"TesmorRolloutButton, open",
     [](QObject*) {
       auto* button = new TesmorRolloutButton;
       button->setText(QStringLiteral("Tilt and shift"));
       button->setChecked(true);
       return static_cast<QWidget*>(button);
     }},
    {"TesmorAdvSettingButton",
     [](QObject*) { return static_cast<QWidget*>(new TesmorAdvSettingButton(QStringLiteral("Exposure"))); }},
    {"ToolGroup", toolActions},
    {"TesmorHSeparator, TesmorVSeparator", [](QObject*) { return separators(); }},
};

QLabel* heading(const QString& text) {
  auto* label = new QLabel(text);
  // Starts from the label's own font, so only the weight changes and the family and size stay
  // those of the application.
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  return label;
}

// A page of a side panel: a caption and a field or two.
QWidget* page(const QString& title) {
  auto* widget = new QWidget;
  // A child widget does not paint its background by default. Without this the viewport would show
  // through the right panel, which floats over it.
  widget->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(widget);
  layout->addWidget(heading(title));
  auto* box = new TesmorDoubleSpinBox;
  box->setValue(1.5);
  layout->addWidget(box);
  layout->addWidget(new TesmorRolloutButton);
  layout->addStretch();
  return widget;
}

// A small main window: side bars at both edges, the left panel pinned, the right one
// floating open over the viewport, a 16:9 viewport in its aspect wrapper, a bottom row.
QWidget* windowFrame(QWidget* parent) {
  auto* frame = new QWidget(parent);
  frame->setFixedSize(620, 260);
  frame->setAutoFillBackground(true);
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  auto* leftPanel = new QStackedWidget(frame);
  leftPanel->addWidget(page(QStringLiteral("Camera")));
  leftPanel->addWidget(page(QStringLiteral("Post")));
  // A widget hidden explicitly stays hidden when its parent is shown, so the panel does not appear
  // until its side bar opens it.
  leftPanel->hide();
  auto* left = new TesmorSideBar(leftPanel, false, frame);
  // The last argument follows the order in which the pages were added to the stack: Camera is page
  // 0, Post is page 1.
  left->addPanelTab(QIcon(), QStringLiteral("Camera"), 0);
  left->addPanelTab(QIcon(), QStringLiteral("Post"), 1);

  auto* rightPanel = new QStackedWidget(frame);
  rightPanel->addWidget(page(QStringLiteral("Lights")));
  rightPanel->hide();
  auto* right = new TesmorSideBar(rightPanel, true, frame);
  right->addPanelTab(QIcon(), QStringLiteral("Lights"), 0);
  // rightPanel holds a single page, so this tab has no page to name and passes -1.
  right->addPanelTab(QIcon(), QStringLiteral("Objects"), -1);

  auto* viewport = new QLabel(QStringLiteral("viewport 16:9"));
  viewport->setAlignment(Qt::AlignCenter);
  viewport->setAutoFillBackground(true);
  // Works on a copy of the palette and replaces the Window role alone. That role is what the
  // automatic background fill paints with, so both settings are needed for the dark area.
  QPalette dark = viewport->palette();
  dark.setColor(QPalette::Window, uiColor(UiColor::Darkest));
  viewport->setPalette(dark);
  auto* aspect = new AspectRatioWidget(viewport, 16.0f, 9.0f);

  auto* bottom = new QLabel(QStringLiteral("  status line"));
  bottom->setFixedHeight(20);
  // With a top alignment the bar keeps its preferred height instead of being stretched over the
  // whole row.
  grid->addWidget(left, 2, 0, Qt::AlignTop);
  grid->addWidget(aspect, 2, 2);
  grid->addWidget(right, 2, 4, Qt::AlignTop);
  grid->addWidget(bottom, 3, 0, 1, 5);
  // Only the viewport's column stretches, so it takes the width that the side bars leave of the
  // 620 pixels.
  grid->setColumnStretch(2, 1);
  // Pinned and floating once laid out.
  frame->setProperty("pin", QVariant::fromValue(static_cast<QObject*>(left)));
  // The bars travel to the caller as dynamic properties, since only the frame is returned. The
  // shot reads "pin" and "open" by the same names; a name that differs would yield a null pointer
  // there.
  frame->setProperty("open", QVariant::fromValue(static_cast<QObject*>(right)));
  return frame;
}

}  // namespace

// Works in two phases: everything is created and laid out first, then the gallery is shown and the
// states that depend on a shown window are applied. Hovering, pinning and the click therefore
// stand at the end, in that order.
UISHOT("controls", "the panels' controls: resting, hovered, disabled; side bars and the viewport wrapper") {
  auto* gallery = new QWidget;
  gallery->setWindowTitle(QStringLiteral("Controls"));
  auto* layout = new QGridLayout(gallery);
  layout->setHorizontalSpacing(16);
  layout->addWidget(heading(QStringLiteral("control")), 0, 0);
  layout->addWidget(heading(QStringLiteral("resting")), 0, 1);
  layout->addWidget(heading(QStringLiteral("hovered")), 0, 2);
  layout->addWidget(heading(QStringLiteral("disabled")), 0, 3);
  int row = 1;
  // Collects the controls of the hovered column, because they are marked only after the gallery is
  // shown.
  std::vector<QWidget*> hovered;
  for (const Row& entry : kRows) {
    layout->addWidget(new QLabel(QString::fromLatin1(entry.name)), row, 0);
    for (Look look : {Look::Resting, Look::Hovered, Look::Disabled}) {
      QWidget* control = entry.make(gallery);
      // Adding the control to the layout also makes it a child of the gallery. Look::Disabled has
      // the value 2 and so lands in column 3. The left alignment keeps each control at its
      // preferred width instead of filling the column.
      layout->addWidget(control, row, 1 + static_cast<int>(look), Qt::AlignLeft | Qt::AlignVCenter);
      if (look == Look::Disabled) control->setEnabled(false);
      if (look == Look::Hovered) hovered.push_back(control);
    }
    ++row;
  }

  auto* presets = new QComboBox;
  presets->addItem(QStringLiteral("Custom"));
  for (const QSize size : {QSize(960, 540), QSize(1280, 720), QSize(1920, 1080), QSize(3840, 2160)}) {
    // The size is stored as the item's data and the label is made from the height alone: 960 x 540
    // becomes "540p". "Custom" above carries no size.
    presets->addItem(QStringLiteral("%1p").arg(size.height()), size);
  }
  layout->addWidget(new QLabel(QStringLiteral("TesmorResolutionWidget")), row, 0);
  layout->addWidget(presets, row, 1);
  // The widget is given the preset box that stands beside it in column 1, so this row shows one
  // working pair instead of the three looks.
  auto* resolution = new TesmorResolutionWidget(presets, &context.app, &context.window);
  resolution->setDisplaySize(QSize(1920, 1080));
  layout->addWidget(resolution, row, 2, 1, 2);
  ++row;

  layout->addWidget(new QLabel(QStringLiteral("TesmorSideBar, AspectRatioWidget")), row, 0, Qt::AlignTop);
  QWidget* frame = windowFrame(gallery);
  layout->addWidget(frame, row, 1, 1, 3);

  gallery->show();
  for (QWidget* control : hovered) hover(control);
  qobject_cast<TesmorSideBar*>(frame->property("pin").value<QObject*>())->togglePinned();
  // Pinning changes the layout, and Qt handles that through posted events. They have to run before
  // the tab's position is read below, or the click could use outdated geometry.
  QApplication::processEvents();
  auto* right = qobject_cast<TesmorSideBar*>(frame->property("open").value<QObject*>());
  // Tab 0 is "Lights", the tab that has a page; the click opens the panel the way a user would.
  uitest::click(right, right->tabRect(0).center());
  return gallery;
}
