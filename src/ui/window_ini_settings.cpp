// The window's settings file "prosket.ini": geometry and pinned side bars, the
// resolution editor's Fill switch, the dialogs' last folders, six recent lists and the
// persisted preferences. The file is outside input: a value that is missing or does not
// read as its kind keeps what the window or the property has.
#include <QAction>
#include <QColor>
#include <QFileInfo>
#include <QMenu>
#include <QMetaProperty>
#include <QSettings>
#include <QSize>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "settings/app_props.h"
#include "ui/app_interface.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_resolution_widget.h"
#include "ui/tesmor_side_bar.h"
#include "ui/tesmor_widget_auto_hider.h"

namespace {

// The frame a decorated window adds above and left of its client area: "Pos" is kept
// without it.
const QPoint kFrameOffset(1, 31);

// Bool is left out on purpose of the switch, so a typed true does not pass for the number 1 in
// readAs.
bool isNumber(const QVariant& value) {
  switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
      return true;
    default:
      return false;
  }
}

// Takes a typed bool or the words true, false, 1 and 0 in any case, with blanks around them
// ignored. Anything else, such as "3" or a missing key, gives nothing, which callers can tell from
// a stored false.
std::optional<bool> readBool(const QVariant& value) {
  if (value.userType() == QMetaType::Bool) return value.toBool();
  if (value.userType() != QMetaType::QString) return std::nullopt;
  const QString text = value.toString().trimmed().toLower();
  if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
  if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
  return std::nullopt;
}

// A stored value as the type the table names, or nothing when it is not one: text that
// is no number, a number out of range, a list where a name belongs, an invalid colour.
QVariant readAs(const QVariant& value, int type) {
  // QSettings answers a missing key with an invalid variant, and an invalid result is also how
  // this function says that the value is unusable.
  if (!value.isValid()) return {};
  // A file read from disk gives text; the settings object of this run hands back the
  // typed values it wrote. Numbers are checked as text either way.
  const bool isText = value.userType() == QMetaType::QString || isNumber(value);
  const QString text = isText ? value.toString().trimmed() : QString();
  bool ok = false;
  switch (type) {
    case QMetaType::Bool:
      if (const auto b = readBool(value)) return *b;
      return {};
    // Empty text fails the conversion as well, so a key with nothing after its "=" does not become
    // 0.
    case QMetaType::Int: {
      const int n = isText ? text.toInt(&ok) : 0;
      return ok ? QVariant(n) : QVariant();
    }
    case QMetaType::LongLong: {
      const qlonglong n = isText ? text.toLongLong(&ok) : 0;
      return ok ? QVariant(n) : QVariant();
    }
    case QMetaType::Float: {
      // toFloat() accepts "nan" and "inf" as numbers, which is why the finite check follows the ok
      // flag.
      const float f = isText ? text.toFloat(&ok) : 0.0f;
      return ok && std::isfinite(f) ? QVariant(f) : QVariant();
    }
    case QMetaType::QString:
      // QSettings splits an unquoted "a, b" into a list. A list is refused here rather than turned
      // into text.
      return value.userType() == QMetaType::QString ? QVariant(value.toString()) : QVariant();
    case QMetaType::QColor: {
      // Needs the typed form that QSettings writes for a colour: a plain word is refused, even one
      // that names a colour.
      if (value.userType() != QMetaType::QColor) return {};
      const QColor color = value.value<QColor>();
      return color.isValid() ? QVariant(color) : QVariant();
    }
    case QMetaType::QSize: {
      if (value.userType() != QMetaType::QSize) return {};
      // A QSize is valid when neither side is negative, so (-5, 3) is dropped while a zero side
      // passes.
      const QSize size = value.toSize();
      return size.isValid() ? QVariant(size) : QVariant();
    }
    // A type without a case above gives nothing, so a preference of a new type is saved but not
    // restored until it gets one here.
    default:
      return {};
  }
}

// No screen is this large: a bigger window size or place is a damaged file (a window of
// 100000 x 100000 would ask for tens of gigabytes of backing store, and adding the frame
// to a coordinate near the int limit overflows).
constexpr int kLargestWindowCoordinate = 1 << 16;

// Wants a real QSize, not text. The limit itself is allowed: 65536 passes, and 100000 on either
// side gives nothing.
std::optional<QSize> readSize(const QVariant& value) {
  if (value.userType() != QMetaType::QSize) return std::nullopt;
  const QSize size = value.toSize();
  if (!size.isValid() || size.width() > kLargestWindowCoordinate || size.height() > kLargestWindowCoordinate)
    return std::nullopt;
  return size;
}

std::optional<QPoint> readPoint(const QVariant& value) {
  if (value.userType() != QMetaType::QPoint) return std::nullopt;
  const QPoint point = value.toPoint();
  // Negative places are valid, since a second screen may lie left of the main one or above it.
  if (std::abs(point.x()) > kLargestWindowCoordinate || std::abs(point.y()) > kLargestWindowCoordinate)
    return std::nullopt;
  return point;
}

// A missing key, or text that QSettings split at a comma, gives an empty string.
QString readText(QSettings& settings, const QString& key) {
  const QVariant value = settings.value(key);
  return value.userType() == QMetaType::QString ? value.toString() : QString();
}

// A bar without an auto hider counts as not pinned.
bool isPinned(const TesmorSideBar* bar) {
  return bar->autoHider && bar->autoHider->pinned;
}

}  // namespace

// Fills the map from property name to stored type that loadIniSettings and saveIniSettings both
// consult. It has to run before either of them: with an empty map no preference is read, and a
// save would write a file without any.
void TesmorQMainWindow::fillPersistedPreferences() {
  // Each name must equal a property of the application's settings object, as both loops start from
  // the object's properties and an unmatched name here is silently passed over. The type picks the
  // case in readAs.
  static const struct {
    const char* name;
    int type;
  } kPreferences[] = {
      {"saveCamInConfig", QMetaType::Bool},         {"compactBLASes", QMetaType::Bool},
      {"dropBehavior", QMetaType::Int},             {"importGeometry", QMetaType::Bool},
      {"importMaterials", QMetaType::Bool},         {"importLights", QMetaType::Bool},
      {"loadStartupScene", QMetaType::Bool},        {"selectionOutlining", QMetaType::Bool},
      {"selectionHighlighting", QMetaType::Bool},   {"selectionShadowing", QMetaType::Bool},
      {"selectionInnerContours", QMetaType::Bool},  {"selectionHighlightMoves", QMetaType::Bool},
      {"selectionColor", QMetaType::QColor},        {"selectionHighlightColor", QMetaType::QColor},
      {"selectionOpacity", QMetaType::Int},         {"camTransitionTime", QMetaType::Float},
      {"mouseSensitivity", QMetaType::Float},       {"snapshotResDefault", QMetaType::QSize},
      {"snapshotSamplesDefault", QMetaType::Int},   {"sequenceFPSDefault", QMetaType::Float},
      {"snapshotDenoiseDefault", QMetaType::Bool},  {"snapshotMoblurDefault", QMetaType::Bool},
      {"showTabsOnHover", QMetaType::Bool},         {"iconSize", QMetaType::Int},
      {"pauseOnLostFocus", QMetaType::Bool},        {"safeAllocations", QMetaType::Bool},
      {"navigationPreset", QMetaType::Int},         {"navigationPivotType", QMetaType::Int},
      {"showAllLights", QMetaType::Bool},           {"rollSnapAngleDeg", QMetaType::Float},
      {"startLiveLinkServerWithApp", QMetaType::Bool}, {"liveLinkPort", QMetaType::Int},
      {"lastVersionCheckTime", QMetaType::LongLong}, {"lastVersionClickTime", QMetaType::LongLong},
      {"untestedDriverWarned", QMetaType::QString}, {"alwaysOnTop", QMetaType::Bool},
      {"enlargeFont", QMetaType::Bool},
  };
  // Starting from empty lets the function run more than once.
  persistedPreferences.clear();
  for (const auto& preference : kPreferences)
    persistedPreferences.insert(QString::fromLatin1(preference.name), preference.type);
}

QString TesmorQMainWindow::iniSettingsPath() const {
  // Built anew on each call, so the data folder must be set before the first load or save.
  return appDataFolder + QStringLiteral("/prosket.ini");
}

// Loading and saving both walk this array, so a list added here takes part in both. The pointers
// are to the window's own members and live as long as it does.
std::array<RecentFileList*, 6> TesmorQMainWindow::recentLists() {
  return {&recentFiles, &recentLUTs, &recentEnvs, &recentBackgrounds, &recentPhotometricFiles, &recentLightTextures};
}

// Applies the file group by group. The groups must not nest: every beginGroup() needs its
// endGroup() before the next one, or the keys would be looked up under the wrong section.
void TesmorQMainWindow::loadIniSettings() {
  QSettings settings(iniSettingsPath(), QSettings::IniFormat);

  settings.beginGroup(QStringLiteral("WindowState"));
  // Size and place are applied before maximizing, so the window has a normal geometry to go back
  // to.
  if (const auto size = readSize(settings.value(QStringLiteral("Size")))) resize(*size);
  // Undoes the subtraction in saveIniSettings: a stored (99, 169) plus (1, 31) puts the window at
  // (100, 200).
  if (const auto pos = readPoint(settings.value(QStringLiteral("Pos")))) move(*pos + kFrameOffset);
  // A missing or unreadable value counts as false and leaves the window as it is.
  if (readBool(settings.value(QStringLiteral("IsMaximized"))).value_or(false)) showMaximized();
  for (const auto& [key, bar] : {std::pair{QStringLiteral("LeftPinned"), leftSideBar},
                                 std::pair{QStringLiteral("RightPinned"), rightSideBar}}) {
    const auto pinned = readBool(settings.value(key));
    // togglePinned() flips the state instead of setting it, so it may run only when the stored
    // state differs from the present one.
    if (pinned && *pinned != isPinned(bar)) bar->togglePinned();
  }
  settings.endGroup();

  settings.beginGroup(QStringLiteral("ResolutionWidgetState"));
  TesmorResolutionWidget* editor = panel->camera.resolutionEditor;
  const auto fill = readBool(settings.value(QStringLiteral("Fill")));
  if (editor && fill) {
    editor->fillAction->setChecked(*fill);
    // setChecked() does not emit triggered, so the signal is sent by hand to run what a user's
    // click would. Calling trigger() instead would flip the state just set.
    emit editor->fillAction->triggered(*fill);
  }
  settings.endGroup();

  settings.beginGroup(QStringLiteral("DialogLocations"));
  DialogLocations& d = dialogLocations;
  d.openScene = readText(settings, QStringLiteral("OpenScene"));
  d.openEnv = readText(settings, QStringLiteral("OpenEnv"));
  d.openBackground = readText(settings, QStringLiteral("OpenBackground"));
  d.openLUT = readText(settings, QStringLiteral("OpenLUT"));
  d.saveConfig = readText(settings, QStringLiteral("SaveConfig"));
  d.saveImage = readText(settings, QStringLiteral("SaveImage"));
  d.saveVideo = readText(settings, QStringLiteral("SaveVideo"));
  settings.endGroup();

  // Runs outside any group, because each list has a section of its own at the top level.
  for (RecentFileList* list : recentLists()) list->load(settings);
  // The menu is built from the recent files, so it has to wait until they are loaded.
  fillRecentMenu();

  settings.beginGroup(QStringLiteral("Preferences"));
  const QMetaObject* meta = appProps->metaObject();
  // Walks the object's properties and picks those in the map; the rest are not read from the file
  // even when it has a key of that name.
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    const QString name = QString::fromLatin1(property.name());
    const auto type = persistedPreferences.constFind(name);
    if (type == persistedPreferences.constEnd()) continue;
    const QVariant value = readAs(settings.value(name), *type);
    // An unusable value is skipped, which leaves the property at the value it already had.
    if (value.isValid()) property.write(appProps, value);
  }
  settings.endGroup();
}

// Writes the whole file afresh, with the groups and keys that loadIniSettings looks up. A key
// renamed in one of the two functions alone is lost on the next start.
void TesmorQMainWindow::saveIniSettings() {
  QSettings settings(iniSettingsPath(), QSettings::IniFormat);
  // Removes every old key first, so the tail of a longer recent list or a dropped preference does
  // not linger. It also means that whatever is not written below is gone.
  settings.clear();

  settings.beginGroup(QStringLiteral("WindowState"));
  settings.setValue(QStringLiteral("Size"), size());
  // Stored without the frame: a window at (100, 200) is kept as (99, 169).
  settings.setValue(QStringLiteral("Pos"), pos() - kFrameOffset);
  settings.setValue(QStringLiteral("IsMaximized"), isMaximized());
  settings.setValue(QStringLiteral("LeftPinned"), isPinned(leftSideBar));
  settings.setValue(QStringLiteral("RightPinned"), isPinned(rightSideBar));
  settings.endGroup();

  settings.beginGroup(QStringLiteral("ResolutionWidgetState"));
  // Without an editor no "Fill" key is written, and the next load then leaves the switch alone.
  if (const TesmorResolutionWidget* editor = panel->camera.resolutionEditor)
    settings.setValue(QStringLiteral("Fill"), editor->fillAction->isChecked());
  settings.endGroup();

  settings.beginGroup(QStringLiteral("DialogLocations"));
  const DialogLocations& d = dialogLocations;
  settings.setValue(QStringLiteral("OpenScene"), d.openScene);
  settings.setValue(QStringLiteral("OpenEnv"), d.openEnv);
  settings.setValue(QStringLiteral("OpenBackground"), d.openBackground);
  settings.setValue(QStringLiteral("OpenLUT"), d.openLUT);
  settings.setValue(QStringLiteral("SaveConfig"), d.saveConfig);
  settings.setValue(QStringLiteral("SaveImage"), d.saveImage);
  settings.setValue(QStringLiteral("SaveVideo"), d.saveVideo);
  settings.endGroup();

  for (RecentFileList* list : recentLists()) list->save(settings);

  settings.beginGroup(QStringLiteral("Preferences"));
  const QMetaObject* meta = appProps->metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    const QString name = QString::fromLatin1(property.name());
    if (!persistedPreferences.contains(name)) continue;
    QVariant value = property.read(appProps);
    // Qt keeps a float as binary; as a double it is plain text.
    if (value.userType() == QMetaType::Float) value = QVariant(static_cast<double>(value.toFloat()));
    // A property that could not be read gives an invalid variant and gets no key.
    if (value.isValid()) settings.setValue(name, value);
  }
  settings.endGroup();
  // Writes to disk now instead of leaving it to the destructor or the event loop.
  settings.sync();
}

void TesmorQMainWindow::fillRecentMenu() {
  QMenu* menu = bars->recentFilesMenu;
  // The window may have no such menu, in which case there is nothing to fill.
  if (!menu) return;
  // Deletes the actions the menu owns, and their connections with them, so a refill leaves no
  // stale entries behind.
  menu->clear();
  for (int i = 0; i < recentFiles.entries.size(); ++i) {
    const QString path = recentFiles.entries[i];
    QAction* action = menu->addAction(QFileInfo(path).fileName());
    // The entry shows just the file name; the full path tells apart two files of the same name.
    action->setToolTip(path);
    // The action remembers the index, not the path, and looks the path up when triggered. The
    // bounds check covers a list that has become shorter since the menu was filled.
    connect(action, &QAction::triggered, this, [this, i] {
      if (i < recentFiles.entries.size()) app->onFileOpen(recentFiles.entries[i]);
    });
  }
}
