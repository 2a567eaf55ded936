/*
 * Compares live widgets with rows of expected values and plays user input into tabbed windows.
 * expectFormRows looks up each control and its grid by object name, then turns class, cell, text
 * and state into strings through formKind, formText and formState, so that a mismatch reads as
 * words in the failure message. The input helpers go through showPageOf first, because a control
 * on a page that is not current cannot take clicks or focus as it would for a user. Nothing is
 * kept between calls; the widgets hold all the state.
 */
#include "ui/testing/form_rows.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QTabWidget>
#include <QTest>

#include "settings/tesmor_props_base.h"

#include "ui/tesmor_color_button.h"
#include "ui/tesmor_spin_box.h"
#include "ui/tesmor_tooltip_slider.h"
#include "ui/testing/qt_printers.h"

namespace uitest {

namespace {

// A template because QSpinBox and QDoubleSpinBox share these getters by name only, not through
// QAbstractSpinBox. A box from 0 to 10 in steps of 1 holding 5 gives "range 0 to 10, step 1, value
// 5".
template <typename SpinBox>
QString spinState(const SpinBox* box) {
  return QStringLiteral("range %1 to %2, step %3, value %4")
      .arg(box->minimum())
      .arg(box->maximum())
      .arg(box->singleStep())
      .arg(box->value());
}

QString formText(const QWidget* widget) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
  // QAbstractSpinBox itself has no suffix, so the concrete class has to be found first.
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) {
    if (const auto* ints = qobject_cast<const QSpinBox*>(spin)) return ints->suffix();
    if (const auto* doubles = qobject_cast<const QDoubleSpinBox*>(spin)) return doubles->suffix();
  }
  // Other widgets have no text of this kind; the null string equals the empty text of their row.
  return QString();
}

}  // namespace

// The project's own classes are tried before the fallback, which reports the nearest class with
// its own meta-object: a subclass without Q_OBJECT appears under its base's name.
QString formKind(const QWidget* widget) {
  if (dynamic_cast<const TesmorIntSpinBox*>(widget)) return QStringLiteral("int spin");
  if (dynamic_cast<const TesmorDoubleSpinBox*>(widget)) return QStringLiteral("double spin");
  if (qobject_cast<const TesmorColorButton*>(widget)) return QStringLiteral("colour button");
  if (qobject_cast<const TesmorTooltipSlider*>(widget)) return QStringLiteral("tool-tip slider");
  return QString::fromLatin1(widget->metaObject()->className());
}

QString formState(const QWidget* widget, const QWidget* window) {
  QString state;
  if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
    // A group or button that cannot be checked leaves the state empty, so it adds no part to the
    // result.
    if (group->isCheckable()) state = group->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    if (button->isCheckable()) state = button->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
  } else if (const auto* ints = qobject_cast<const QSpinBox*>(widget)) {
    state = spinState(ints);
  } else if (const auto* doubles = qobject_cast<const QDoubleSpinBox*>(widget)) {
    state = spinState(doubles);
  } else if (const auto* slider = qobject_cast<const TesmorSlider*>(widget)) {
    state = QStringLiteral("range %1 to %2").arg(slider->minimum).arg(slider->maximum);
  } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items.append(combo->itemText(i));
    state = items.join(QLatin1Char('|'));
  }
  QStringList parts;
  if (!state.isEmpty()) parts.append(state);
  // isEnabledTo counts disabled parents below the window but not the window's own state. isHidden
  // reads the control's own flag, so a control out of sight merely because its page is not current
  // is not called hidden.
  if (!widget->isEnabledTo(window)) parts.append(QStringLiteral("disabled"));
  if (widget->isHidden()) parts.append(QStringLiteral("hidden"));
  return parts.join(QStringLiteral(", "));
}

void expectFormRows(const QWidget* window, std::span<const FormRow> rows) {
  for (const FormRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto* widget = window->findChild<QWidget*>(QString::fromLatin1(row.name));
    const auto* grid = window->findChild<QGridLayout*>(QString::fromLatin1(row.layout));
    // A failed ASSERT returns from the whole function, which keeps the null pointer from being
    // used below and also leaves the remaining rows unchecked.
    ASSERT_NE(widget, nullptr);
    ASSERT_NE(grid, nullptr) << row.layout;
    EXPECT_EQ(formKind(widget), QString::fromLatin1(row.kind));
    // indexOf sees only the items placed directly in this grid; a control inside a nested layout
    // gives -1.
    const int index = grid->indexOf(const_cast<QWidget*>(widget));
    ASSERT_GE(index, 0) << "not in " << row.layout;
    int r = -1, c = -1, rowSpan = -1, columnSpan = -1;
    grid->getItemPosition(index, &r, &c, &rowSpan, &columnSpan);
    // The four numbers are compared as one string, such as "2, 0, 1 x 3", so a misplaced control
    // gives a single failure that shows the whole position.
    EXPECT_EQ(
        QStringLiteral("%1, %2, %3 x %4").arg(r).arg(c).arg(rowSpan).arg(columnSpan),
        QStringLiteral("%1, %2, %3 x %4").arg(row.row).arg(row.column).arg(row.rowSpan).arg(row.columnSpan));
    EXPECT_EQ(formText(widget), QString::fromUtf8(row.text));
    EXPECT_EQ(formState(widget, window), QString::fromUtf8(row.state));
  }
}

QStringList focusChainOf(const QWidget* window, const QStringList& names) {
  QStringList met;
  const QWidget* widget = window;
  // The focus chain is a ring, so the walk ends when it comes back to the window. Testing at the
  // bottom lets the window itself be met first.
  do {
    if (names.contains(widget->objectName())) met.append(widget->objectName());
    widget = const_cast<QWidget*>(widget)->nextInFocusChain();
  } while (widget && widget != window);
  return met;
}

void expectFormPages(const QTabWidget* tabs, std::span<const FormPage> pages) {
  // This must stop the function on a mismatch, since the loop indexes pages by tab number.
  ASSERT_EQ(tabs->count(), static_cast<int>(pages.size()));
  for (int i = 0; i < tabs->count(); ++i) {
    EXPECT_EQ(tabs->widget(i)->objectName(), pages[i].name);
    EXPECT_EQ(tabs->tabText(i), pages[i].label);
    EXPECT_EQ(tabs->widget(i)->layout()->objectName(), pages[i].layout);
  }
}

void showPageOf(QTabWidget* tabs, QWidget* control) {
  for (int i = 0; i < tabs->count(); ++i) {
    // A control outside all the pages leaves the current page as it is.
    if (tabs->widget(i)->isAncestorOf(control)) tabs->setCurrentIndex(i);
  }
}

void clickOn(QTabWidget* tabs, QAbstractButton* button) {
  showPageOf(tabs, button);
  // The click lands 8 pixels in at mid-height, (8, 10) for a height of 20. The centre of a check
  // box stretched wider than its label may lie outside the area that reacts.
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

void pressOn(QTabWidget* tabs, QWidget* control, Qt::Key key) {
  showPageOf(tabs, control);
  control->setFocus();
  QTest::keyClick(control, key);
}

void typeInto(QTabWidget* tabs, QAbstractSpinBox* box, const QString& text) {
  showPageOf(tabs, box);
  box->setFocus();
  // With the old text selected, the first key replaces it: typing 12 over 5 gives 12 and not a mix
  // of both.
  box->findChild<QLineEdit*>()->selectAll();
  QTest::keyClicks(box, text);
  QTest::keyClick(box, Qt::Key_Return);
}

QStringList ownMethods(const QMetaObject& meta) {
  // Starting at methodOffset skips the methods inherited from base classes.
  QStringList methods;
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    methods.append(QString::fromLatin1(method.methodType() == QMetaMethod::Slot ? "slot " : "not a slot ") +
                   QString::fromLatin1(method.methodSignature()));
  }
  return methods;
}

QString ContextMarkingTranslator::translate(const char* context, const char* sourceText, const char*,
                                            int) const {
  // Both strings go into one arg call, which substitutes in a single pass, so a "%1" inside the
  // source text survives. "Open" in context "Menu" becomes "[Menu]Open".
  return QStringLiteral("[%1]%2").arg(QString::fromLatin1(context), QString::fromUtf8(sourceText));
}

void loadQuietly(TesmorPropsBase& props, const std::function<void()>& store) {
  props.blockSignals(true);
  store();
  // Signals have to be unblocked before notifyAll, or its announcements would be dropped as well.
  props.blockSignals(false);
  props.notifyAll();
}

}  // namespace uitest
