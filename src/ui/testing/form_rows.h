// Checks a window built from a form against a test's own transcription of its tables:
// each control's class, the grid cell and span that hold it, its text and its state, and
// the keyboard focus order.
#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>
#include <Qt>

#include <functional>
#include <span>

class QAbstractButton;
struct QMetaObject;
class QAbstractSpinBox;
class QTabWidget;
class QWidget;
class TesmorPropsBase;

namespace uitest {

struct FormRow {
  const char* name;
  // The class as the tables name it: "QCheckBox", "QRadioButton", "QLabel", "QComboBox",
  // "QGroupBox", "QSpinBox", "int spin", "double spin", "colour button", "tool-tip slider".
  const char* kind;
  // The grid layout holding it.
  const char* layout;
  int row;
  int column;
  int rowSpan;
  int columnSpan;
  // Text, group title or spin box suffix.
  const char* text;
  // What formState gives.
  const char* state;
};

// The class of a control under the tables' names.
QString formKind(const QWidget* widget);
// A control's state in words: "on" or "off" for check boxes, radio buttons and checkable
// groups; "range A to B, step S, value V" for spin boxes; "range A to B" for sliders;
// the items, "|" between, for combo boxes; then ", disabled" and ", hidden" as they apply
// (counted within the window).
QString formState(const QWidget* widget, const QWidget* window);

// A page of a tab widget: its object name, tab label and layout.
struct FormPage {
  const char* name;
  const char* label;
  const char* layout;
};

// One failure per row that differs from the window.
void expectFormRows(const QWidget* window, std::span<const FormRow> rows);

// The order in which one lap of nextInFocusChain from the window meets the named
// controls (others in between, a spin box's line edit or an unlisted control, are
// passed over).
QStringList focusChainOf(const QWidget* window, const QStringList& names);

void expectFormPages(const QTabWidget* tabs, std::span<const FormPage> pages);

// What the user does in a window with pages: first shows the page holding the control.
void showPageOf(QTabWidget* tabs, QWidget* control);
// A click near the left end of a button (a check box's or radio button's box).
void clickOn(QTabWidget* tabs, QAbstractButton* button);
// Focuses the control and presses a key.
void pressOn(QTabWidget* tabs, QWidget* control, Qt::Key key);
// Selects the field's text, types over it and takes it with Enter.
void typeInto(QTabWidget* tabs, QAbstractSpinBox* box, const QString& text);

// A class's own methods, "slot name(types)" or "not a slot name(types)", in order.
QStringList ownMethods(const QMetaObject& meta);

// Marks every text with the context it is translated in: "[context]text".
class ContextMarkingTranslator : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override;
};

// A settings or scene load: values stored with nothing told, then re-announced.
void loadQuietly(TesmorPropsBase& props, const std::function<void()>& store);

}  // namespace uitest
