// The Help menu's information windows (Command shortcuts, About, Debug Log), each made on
// first use and kept, and the Scene Stats dialog's statistics lines.
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>

#include "telemetry/program_version.h"
#include "ui/app_interface.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_scene_stats_dialog.h"

#ifndef PROSKET_BUILD_DATE
// Used when the build defines no date of its own. The value must be a plain string literal,
// because aboutText() pastes it into QStringLiteral.
#define PROSKET_BUILD_DATE "unknown"
#endif

namespace {

// The log and licence views' face: "Courier New", which the font database maps to a
// monospaced face present here.
QFont monospaced(int pointSize) {
  // The substitution is registered before the font is built, so a system without Courier New
  // resolves the name to DejaVu Sans Mono. Repeated calls add no second entry.
  QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono"));
  QFont font(QStringLiteral("Courier New"), pointSize);
  // If neither family is found, the hint still steers the font matcher to a fixed-width face,
  // which keeps log columns aligned.
  font.setStyleHint(QFont::Monospace);
  return font;
}

// Building the layout on the window installs it there, so widgets added to the grid become the
// window's children. That is why the callers create labels, buttons and views without a parent.
QGridLayout* infoGrid(QWidget* window) {
  auto* grid = new QGridLayout(window);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setSpacing(8);
  return grid;
}

// Shows a window made earlier; false when there is none yet.
bool showAgain(QWidget* window) {
  // Null means the window has not been built yet. The result lets a caller return early, and a
  // window that was only hidden comes back with its contents as they were.
  if (window) window->show();
  return window != nullptr;
}

// A top-level dialog of the main window.
QDialog* infoDialog(QWidget* parent, const QString& title) {
  // The parent owns the dialog. Closing it only hides it, since delete-on-close is not set, so the
  // pointer kept by the caller stays usable for the next showing.
  auto* window = new QDialog(parent, Qt::Dialog);
  window->setWindowTitle(title);
  return window;
}

// The label has no parent, so the caller must put it in a layout. Without wrapping, a long
// sentence would force the window to the width of the whole text.
QLabel* wrappedLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

// Both sizes must be final before this runs, so callers resize first. Example: a main window at
// (100, 50) of 1200 x 800 has its centre at (700, 450); a 380 x 340 window is then moved to (510,
// 280).
void centreOn(QWidget* window, const QWidget* over) {
  window->move(over->pos() + QPoint(over->width() / 2, over->height() / 2) -
               QPoint(window->width() / 2, window->height() / 2));
}

// The fallback is returned only when the file can't be opened; an empty file gives empty text.
// Text mode turns Windows line ends into single newlines.
QString readText(const QString& path, const QString& missing) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return missing;
  return QString::fromUtf8(file.readAll());
}

}  // namespace

// Replaces the whole label with the given UTF-8 text. The dialog must already exist, though it
// need not be visible.
void TesmorQMainWindow::updateLoadInfo(const char* loadInfoString) {
  sceneStatsDialog->loadStatsLabel->setText(QString::fromUtf8(loadInfoString));
}

void TesmorQMainWindow::updateGeomInfo(const char* geomInfoString) {
  sceneStatsDialog->geomStatsLabel->setText(QString::fromUtf8(geomInfoString));
}

// Builds the window on the first call and shows that same one afterwards, so OK hides it instead
// of deleting it.
void TesmorQMainWindow::showShortcutsWindow() {
  if (showAgain(shortcutsWindow)) return;
  QDialog* window = infoDialog(this, tr("Command shortcuts"));
  QGridLayout* grid = infoGrid(window);
  grid->addWidget(wrappedLabel(tr("Scenes can be loaded by Drag & Drop directly in the viewport. If a .prosket file "
                                  "with the same name as the .zescene file is found in the same folder, it will be "
                                  "loaded automatically.")),
                  0, 0, 1, 2);
  grid->addWidget(wrappedLabel(tr("[M] in front of the command name means that the command is performed by moving "
                                  "the mouse in addition to its shortcut.")),
                  1, 0, 1, 2);
  auto* tabs = new QTabWidget;
  // The order must match shortcutTables, since the title at index i names the table at index i:
  // index 2, for instance, puts the "Camera" title on the third table.
  const QString titles[6] = {tr("General"), tr("Navigation"), tr("Camera"),
                             tr("Tool"),    tr("Selection"),  tr("Animation Editor")};
  // The tables stay the window's members: their owners delete them before the tab
  // widget's children go, and a deleted widget leaves its parent's list.
  for (int i = 0; i < 6; ++i) tabs->addTab(shortcutTables[i].get(), titles[i]);
  grid->addWidget(tabs, 2, 0, 1, 2);
  auto* ok = new QPushButton(tr("OK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, window, &QWidget::hide);
  grid->addWidget(ok, 3, 1);
  fillShortcutTables(false);
  window->setMinimumSize(300, 300);
  // Sized before centring, because centreOn() works from the window's current width and height.
  window->resize(380, 340);
  centreOn(window, this);
  shortcutsWindow = window;
  window->show();
}

QString TesmorQMainWindow::aboutText() const {
  // mid(1) drops the first character of the revision, so "x1a2b" is shown as "1a2b"; an empty
  // revision stays empty.
  const QString build = tr(", build %1, hash %2, date %3")
                            .arg(kProgramVersionBuild)
                            .arg(QString::fromLatin1(kProgramSourceRevision).mid(1))
                            .arg(QStringLiteral(PROSKET_BUILD_DATE));
  // The three single arg() calls fill %1 to %3, lowest number first. The last call fills the rest
  // at once: %4 gets the build text, %5 the organization and %6 the application name, so the name
  // comes first, in bold. Version 2.5.1 reads "v2.5.1, build ...". A translation may move the
  // markers but must keep their numbers.
  return tr("<b>%6</b><br>%5<br>v%1.%2.%3%4")
      .arg(kProgramVersionMajor)
      .arg(kProgramVersionMinor)
      .arg(kProgramVersionPatch)
      .arg(build, QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

// The licence texts are read only while the window is being built, so a licence file changed later
// is not picked up by this window.
void TesmorQMainWindow::showAboutBox() {
  if (showAgain(aboutWindow)) return;
  QDialog* window = infoDialog(this, tr("About"));
  QGridLayout* grid = infoGrid(window);
  grid->setColumnStretch(1, 1);
  auto* icon = new QLabel;
  const qreal ratio = screen() ? screen()->devicePixelRatio() : 1.0;
  // The icon covers 48 logical pixels. At a ratio of 1.5 it is rendered 72 pixels wide, and
  // setting that ratio on the pixmap below makes it draw at 48 again, but sharp.
  const int side = int(48 * ratio);
  // QIcon may return a size other than the one asked for, so the result is scaled to fit the
  // square.
  QPixmap picture = QIcon(QStringLiteral(":/res/icons/main_app_icon_green.svg"))
                        .pixmap(side, side)
                        .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  picture.setDevicePixelRatio(ratio);
  icon->setPixmap(picture);
  grid->addWidget(icon, 0, 0, Qt::AlignTop);
  auto* text = new QLabel(aboutText());
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  text->setOpenExternalLinks(true);
  grid->addWidget(text, 0, 1);

  // The EULA is a file beside the executable and can be absent, so a message takes its place. The
  // third-party texts are compiled-in resources and fall back to empty text.
  const QString eula = readText(QCoreApplication::applicationDirPath() + QStringLiteral("/LICENSE.zgmd"),
                                tr("License file missing!"));
  const QString thirdParty = readText(QStringLiteral(":/res/third_party_licenses.md"), QString()) +
                             QStringLiteral("\n\n\n\n") +
                             readText(QStringLiteral(":/res/third_party_licenses_zeth.md"), QString());
  const QString buttonTexts[2] = {tr("Show EULA"), tr("Show 3rd party licenses")};
  const QString* texts[2] = {&eula, &thirdParty};
  // Views take rows 1 and 2 and their buttons rows 3 and 4, leaving row 5 for Close. Another text
  // would need these offsets changed.
  for (int i = 0; i < 2; ++i) {
    auto* view = new QPlainTextEdit(*texts[i]);
    view->setObjectName(i == 0 ? QStringLiteral("eulaView") : QStringLiteral("thirdPartyView"));
    view->setReadOnly(true);
    view->setFont(monospaced(10));
    view->moveCursor(QTextCursor::Start);
    // A hidden widget takes no room in the layout, so the window opens small and grows only when a
    // text is asked for.
    view->hide();
    grid->addWidget(view, 1 + i, 0, 1, 2);
    auto* button = new QPushButton(buttonTexts[i]);
    grid->addWidget(button, 3 + i, 0, 1, 2);
    // Works one way: the button goes and its text stays visible from then on. The pointers are
    // captured by value because the loop variables are gone by the time of the click.
    connect(button, &QPushButton::clicked, window, [window, button, view] {
      button->hide();
      view->show();
      window->setMinimumHeight(300);
    });
  }
  auto* close = new QPushButton(tr("Close"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, window, &QWidget::hide);
  grid->addWidget(close, 5, 1, Qt::AlignRight);
  window->setMinimumSize(300, 150);
  window->adjustSize();
  centreOn(window, this);
  aboutWindow = window;
  window->show();
}

// Typing searches from the start of the current match, so extending "err" to "erro" can stay on
// the same hit instead of jumping to the next. Next and Previous leave the selection alone and
// move on from it. The search doesn't wrap around, and empty text changes nothing.
void TesmorQMainWindow::findInLog(QPlainTextEdit* view, const QString& text, bool fromSelectionStart, bool forward) {
  if (text.isEmpty()) return;
  if (fromSelectionStart) {
    QTextCursor cursor = view->textCursor();
    // Setting the position moves the anchor too, which drops the selection.
    cursor.setPosition(cursor.selectionStart());
    view->setTextCursor(cursor);
  }
  view->find(text, forward ? QTextDocument::FindFlags() : QTextDocument::FindBackward);
}

// The view's "len" property records how far the log has been shown; unset, it reads as 0, so the
// first call asks for the log from its start. With 500 shown and a total of 620, the tail is
// appended and "len" becomes 620.
void TesmorQMainWindow::refreshDebugLog(QPlainTextEdit* view) {
  const qint64 shown = view->property("len").toLongLong();
  qint64 total = 0;
  const QByteArray tail = app->logTail(shown, &total);
  if (total > shown && !tail.isEmpty()) {
    // Appending at the end keeps the rest of the document untouched.
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    // One edit block: the layout follows once for all the new lines.
    cursor.beginEditBlock();
    cursor.insertText(QString::fromUtf8(tail));
    cursor.endEditBlock();
    // This scrolls to the view's own cursor, not the local one. It starts in an empty document and
    // is pushed along by text inserted at its position, so the view follows the log until the
    // reader places the cursor elsewhere.
    view->ensureCursorVisible();
  }
  view->setProperty("len", total);
}

void TesmorQMainWindow::showDebugLogWindow() {
  if (showAgain(debugLogWindow)) return;
  // As a child with the Window flag it is a separate window, yet it is deleted with the main
  // window until it gets detached.
  auto* window = new QWidget(this, Qt::Window);
  window->setWindowTitle(tr("Debug Log"));
  QGridLayout* grid = infoGrid(window);
  auto* view = new QPlainTextEdit;
  view->setObjectName(QStringLiteral("logView"));
  view->setReadOnly(true);
  // A log view has no edits to undo; the history would keep a second copy of the log.
  view->setUndoRedoEnabled(false);
  view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setFont(monospaced(8));
  // Spans seven columns to match the row of controls below, which fills columns 0 to 6.
  grid->addWidget(view, 0, 0, 1, 7);
  auto* find = new QLineEdit;
  find->setPlaceholderText(tr("Find text..."));
  grid->addWidget(find, 1, 0);
  auto* next = new QPushButton(tr("Next"));
  auto* previous = new QPushButton(tr("Previous"));
  grid->addWidget(next, 1, 1);
  grid->addWidget(previous, 1, 2);
  auto* filler = new QWidget;
  filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  grid->addWidget(filler, 1, 3);
  grid->addWidget(new QLabel(tr("Font size:")), 1, 4);
  auto* fontSize = new QSpinBox;
  fontSize->setRange(8, 18);
  // Must agree with the size given to the view's font above: the signal is connected later, so
  // this call does not set the font.
  fontSize->setValue(8);
  grid->addWidget(fontSize, 1, 5);
  auto* detach = new QPushButton(tr("Detach Window"));
  grid->addWidget(detach, 1, 6);

  connect(find, &QLineEdit::textChanged, view, [view](const QString& text) { findInLog(view, text, true, true); });
  connect(next, &QPushButton::clicked, view, [view, find] { findInLog(view, find->text(), false, true); });
  connect(previous, &QPushButton::clicked, view, [view, find] { findInLog(view, find->text(), false, false); });
  connect(fontSize, qOverload<int>(&QSpinBox::valueChanged), view, [view](int size) { view->setFont(monospaced(size)); });
  // The button is hidden first, so this handler, which holds a bare pointer to the main window,
  // can't be clicked again after the window may have outlived it.
  connect(detach, &QPushButton::clicked, window, [this, window, detach] {
    detach->hide();
    // Changing the parent hides the window, hence the show() below. With no parent left to delete
    // it, it must delete itself on close.
    window->setParent(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // Forgetting the detached window lets the next menu use build a new, attached one.
    if (debugLogWindow == window) debugLogWindow = nullptr;
  });

  // Fills the view at once instead of leaving it empty until the timer's first tick a second
  // later.
  refreshDebugLog(view);
  // Owned by the window, the timer keeps running while the window is hidden and ends when it is
  // deleted.
  auto* timer = new QTimer(window);
  timer->setObjectName(QStringLiteral("refreshTimer"));
  // A detached window may outlive the main window; it then stops refreshing.
  connect(timer, &QTimer::timeout, view, [owner = QPointer<TesmorQMainWindow>(this), view] {
    if (owner) owner->refreshDebugLog(view);
  });
  timer->start(1000);
  window->setMinimumSize(200, 80);
  window->resize(600, 600);
  centreOn(window, this);
  debugLogWindow = window;
  window->show();
}
