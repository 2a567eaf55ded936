// The Help menu's information windows: made once and kept, the missing licence file, the
// detached Debug Log window, the log view's appending refresh and its growing search.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include "ui/tesmor_scene_stats_dialog.h"
#include "ui/testing/main_window_fixture.h"

namespace {

// Adds lookups for widgets inside the information windows, which the tests reach through the main
// window's own pointers.
class InfoWindowsTest : public MainWindowFixture {
 protected:
  // Matches the text a widget shows, not its object name, at any depth below the window; the first
  // match wins. A miss records a failure and returns null without ending the test.
  template <typename T>
  static T* named(QWidget* window, const QString& text) {
    for (T* widget : window->findChildren<T*>())
      if (widget->text() == text) return widget;
    ADD_FAILURE() << "no " << text.toStdString();
    return nullptr;
  }
  static QPlainTextEdit* logView(QWidget* window) {
    return window->findChild<QPlainTextEdit*>(QStringLiteral("logView"));
  }
};

TEST_F(InfoWindowsTest, ASecondRequestShowsTheSameWindow) {
  window->showShortcutsWindow();
  QWidget* shortcuts = window->shortcutsWindow;
  ASSERT_NE(shortcuts, nullptr);
  EXPECT_EQ(shortcuts->windowTitle(), "Command shortcuts");
  auto* tabs = shortcuts->findChild<QTabWidget*>();
  ASSERT_EQ(tabs->count(), 6);
  EXPECT_EQ(tabs->tabText(5), "Animation Editor");
  // The tab holds the very table the main window keeps, not a second one; the cast gives both
  // sides the same pointer type.
  EXPECT_EQ(tabs->widget(0), static_cast<QWidget*>(window->shortcutTables[0].get()));
  // OK only hides the window. The pointer kept from the first request is compared and used again
  // after the second.
  named<QPushButton>(shortcuts, QStringLiteral("OK"))->click();
  EXPECT_FALSE(shortcuts->isVisible());
  window->showShortcutsWindow();
  EXPECT_EQ(window->shortcutsWindow, shortcuts);
  EXPECT_TRUE(shortcuts->isVisible());

  window->showAboutBox();
  QWidget* about = window->aboutWindow;
  named<QPushButton>(about, QStringLiteral("Close"))->click();
  window->showAboutBox();
  EXPECT_EQ(window->aboutWindow, about);
  EXPECT_TRUE(about->isVisible());
}

TEST_F(InfoWindowsTest, AboutShowsTheVersionAndAMissingLicence) {
  // The rest relies on there being no licence file beside the test program, as its text would
  // replace the message expected below.
  ASSERT_FALSE(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/LICENSE.zgmd")));
  window->showAboutBox();
  QWidget* about = window->aboutWindow;
  // The expected text stops before the date itself, which is left unchecked.
  EXPECT_TRUE(window->aboutText().contains(QStringLiteral("v1.0.2, build 908904, hash 0red5e60, date ")));
  auto* eula = about->findChild<QPlainTextEdit*>(QStringLiteral("eulaView"));
  EXPECT_FALSE(eula->isVisible());
  QPushButton* show = named<QPushButton>(about, QStringLiteral("Show EULA"));
  // One click reveals the text, hides the button and raises the window's minimum height to the 300
  // checked below.
  show->click();
  EXPECT_TRUE(eula->isVisible());
  EXPECT_FALSE(show->isVisible());
  EXPECT_EQ(eula->toPlainText(), "License file missing!");
  EXPECT_EQ(about->minimumHeight(), 300);
  named<QPushButton>(about, QStringLiteral("Show 3rd party licenses"))->click();
  auto* licences = about->findChild<QPlainTextEdit*>(QStringLiteral("thirdPartyView"));
  EXPECT_TRUE(licences->toPlainText().contains(QStringLiteral("Qt 5")));
  // Four line breaks in a row, that is, a gap of three blank lines somewhere in the text.
  EXPECT_TRUE(licences->toPlainText().contains(QStringLiteral("\n\n\n\n")));
}

TEST_F(InfoWindowsTest, DetachedLogWindowLivesOnItsOwn) {
  app.logText = "first line\n";
  window->showDebugLogWindow();
  // A QPointer becomes null when its widget is destroyed, which the last check of this test
  // depends on.
  QPointer<QWidget> detached = window->debugLogWindow;
  named<QPushButton>(detached, QStringLiteral("Detach Window"))->click();
  // Detaching makes the main window forget the log window and takes away its parent, so the next
  // request has to create another one.
  EXPECT_EQ(window->debugLogWindow, nullptr);
  EXPECT_EQ(detached->parent(), nullptr);
  EXPECT_TRUE(detached->isVisible());

  window->showDebugLogWindow();
  QWidget* attached = window->debugLogWindow;
  ASSERT_NE(attached, nullptr);
  EXPECT_NE(attached, detached.data());
  EXPECT_EQ(attached->parent(), window.get());

  app.logText += "second line\n";
  // Emits the timer's signal directly, so the refresh happens at once instead of after the timer's
  // interval. It also shows that a detached window goes on following the log.
  QMetaObject::invokeMethod(detached->findChild<QTimer*>(QStringLiteral("refreshTimer")), "timeout");
  EXPECT_EQ(logView(detached)->toPlainText(), "first line\nsecond line\n");
  detached->close();
  // The closed window is deleted through a posted event. No event loop runs here, so the event is
  // delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(detached.isNull());
}

TEST_F(InfoWindowsTest, RefreshAppendsOnlyWhatTheLogGained) {
  app.logText = QByteArray("line one\n");
  window->showDebugLogWindow();
  QPlainTextEdit* view = logView(window->debugLogWindow);
  EXPECT_EQ(view->toPlainText(), "line one\n");
  // The view's len property records how much of the log it has taken in; "line one" and its line
  // break make 9.
  EXPECT_EQ(view->property("len").toLongLong(), 9);
  // Each change of the document is recorded as position, characters removed and characters added.
  QSignalSpy changed(view->document(), &QTextDocument::contentsChange);
  window->refreshDebugLog(view);
  // With nothing new in the log the document is not touched at all.
  EXPECT_EQ(changed.count(), 0);
  // The accented letter is one character but two bytes in UTF-8, so this line has 7 characters in
  // 8 bytes.
  app.logText += QByteArray("zwei \xc3\xa9\n");
  window->refreshDebugLog(view);
  EXPECT_EQ(view->toPlainText(), QString::fromUtf8("line one\nzwei \xc3\xa9\n"));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toInt(), 9);  // appended at the end, nothing before it rewritten
  // Compared with the length of the log itself, not of the text in the view, because it marks
  // where the log's next new part begins.
  EXPECT_EQ(view->property("len").toLongLong(), app.logText.size());
}

TEST_F(InfoWindowsTest, TypingExtendsTheSameMatch) {
  app.logText = "warning: disk\nerror: none\nerror: one\n";
  window->showDebugLogWindow();
  QWidget* log = window->debugLogWindow;
  QPlainTextEdit* view = logView(log);
  auto* find = log->findChild<QLineEdit*>();
  EXPECT_EQ(find->placeholderText(), "Find text...");
  view->moveCursor(QTextCursor::Start);  // the refresh left it at the end
  // setText() emits the same change signal as typing, so each call starts a search. The first
  // "err" is at position 14, after "warning: disk" and its line break.
  find->setText(QStringLiteral("err"));
  const int start = view->textCursor().selectionStart();
  EXPECT_EQ(view->textCursor().selectedText(), "err");
  find->setText(QStringLiteral("erro"));
  // The longer text is matched from the start of the current selection. A search from its end
  // would jump to the second "error", at 26.
  EXPECT_EQ(view->textCursor().selectionStart(), start);
  EXPECT_EQ(view->textCursor().selectedText(), "erro");
  named<QPushButton>(log, QStringLiteral("Next"))->click();
  // Next moves from 14 to the match at 26, and Previous then returns to 14.
  EXPECT_GT(view->textCursor().selectionStart(), start);
  named<QPushButton>(log, QStringLiteral("Previous"))->click();
  EXPECT_EQ(view->textCursor().selectionStart(), start);
  const int before = view->textCursor().position();
  // An empty search text leaves the cursor where it was.
  find->clear();
  EXPECT_EQ(view->textCursor().position(), before);
}

TEST_F(InfoWindowsTest, StatisticsLinesTakeUtf8) {
  // The two bytes \xc2\xb7 are one middle dot in UTF-8. Read as Latin-1 they would become two
  // characters, and the label would not match.
  window->updateLoadInfo("Loaded in 2.5 s \xc2\xb7 ok");
  window->updateGeomInfo("12 objects");
  EXPECT_EQ(window->sceneStatsDialog->loadStatsLabel->text(), QString::fromUtf8("Loaded in 2.5 s \xc2\xb7 ok"));
  EXPECT_EQ(window->sceneStatsDialog->geomStatsLabel->text(), "12 objects");
}

}  // namespace
