/*
 * Checks that a settings change ends up where the wiring lists send it, using a TesmorApp over a
 * fake window and a core that renders 64 by 36 pixels. WiredApp brings the application up; a test
 * then changes a property and looks at a copy of the core's block, the calls the fake window
 * noted, the style sheet or the rendered bytes. For block fields the SettingField's form decides
 * which bytes are compared and how the expected value is converted. The core is only lent to the
 * application: it moves out of the rig at set-up and back at the end.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/core_test_rig.h"  // before Qt: its keywords are macros
#include "renderer/core/setting_fields.h"

#include "app/tesmor_app.h"

#include <gtest/gtest.h>


#include <QApplication>
#include <QSignalSpy>

#include <cmath>
#include <cstring>
#include <string>

#include "app/property_wiring.h"
#include "app/testing/fake_app_window.h"
#include "settings/app_props.h"
#include "settings/camera_actions.h"
#include "settings/property_table.h"
#include "settings/scene_props.h"
#include "settings/testing/scripted_clock.h"
#include "win/root.h"

namespace {

using zedx::SettingField;
using zedx::SettingForm;

// Ownership of the fake window goes to whoever calls makeWindow, while `made` receives a plain
// pointer for the test to look through. The lambda keeps the address `made`, so the variable
// behind it must still exist when the window is created.
AppEnvironment fakeEnvironment(FakeAppWindow** made) {
  AppEnvironment e;
  e.makeWindow = [made](TesmorApp&) {
    // The plain pointer is taken before the return, since the move there leaves `window` empty.
    auto window = std::make_unique<FakeAppWindow>();
    *made = window.get();
    return std::unique_ptr<AppWindow>(std::move(window));
  };
  return e;
}

constexpr int kWidth = 64;
constexpr int kHeight = 36;

// An application over a fake window and a core on the built-in "primitives" scene; the
// core goes back to its rig (which shuts it down) when the test ends.
struct WiredApp {
  // Set-up order matters: the window and a core with a loaded scene are in place before the
  // defaults load, and the signals are connected last. With `wire` false the test calls
  // connectSignals itself, after it has attached its own listeners.
  explicit WiredApp(bool wire = true) {
    app.createMainWindow();
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(rig.load("primitives"));
    app.core = std::move(rig.core);
    app.loadDefaultSettings();
    if (wire) app.connectSignals();
    // Calls made during set-up are dropped, so a test sees just those it causes.
    window->calls.clear();
  }
  // The body runs before any member is destroyed, so `app` is taken down without a core and the
  // rig, destroyed after it, holds the core again.
  ~WiredApp() { rig.core = std::move(app.core); }

  // Returns a copy, which later writes to the live block leave alone. The readSettings call is
  // paired with applySettings even though nothing was changed; the direct edits in the tests below
  // keep the same pairing.
  zedx::CoreSettings block() {
    const zedx::CoreSettings copy = *app.core->readSettings();
    app.core->applySettings();
    return copy;
  }
  QStringList undoCalls() const { return window->calls.filter(QStringLiteral("updateUndoRedoActions(")); }

  // Members are destroyed in reverse order, so the root outlives both the application and the rig.
  win::ScopedRoot root;
  zedx::testing::CoreRig rig{kWidth, kHeight};
  FakeAppWindow* window = nullptr;
  // Owns the window that `window` points at, so that pointer is good only as long as this member
  // lives.
  TesmorApp app{fakeEnvironment(&window)};
};

// Reads a field by its byte offset. The copy through memcpy avoids aliasing and alignment trouble;
// T must have the width of the field, so a flag byte is read as uint8_t and a 32-bit flag as
// int32_t.
template <typename T>
T fieldOf(const zedx::CoreSettings& s, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&s) + offset, sizeof value);
  return value;
}

// The bytes of a row's field (both alphas for the opacity).
QByteArray fieldBytes(const zedx::CoreSettings& s, const SettingField& f) {
  const char* base = reinterpret_cast<const char*>(&s);
  // The length matters, since a longer read would take in the neighbouring field: 1 byte for a
  // flag byte, 12 for three floats, 16 for four, and 4 for the forms left to the default. The
  // opacity is read by member name, not by offset, and gives 8 bytes.
  switch (f.form) {
    case SettingForm::kFlagByte:
      return QByteArray(base + f.offset, 1);
    case SettingForm::kColor3:
      return QByteArray(base + f.offset, 12);
    case SettingForm::kColor4:
      return QByteArray(base + f.offset, 16);
    case SettingForm::kSelectionOpacity:
      return QByteArray(reinterpret_cast<const char*>(&s.view.selectionOpacity), 4) +
             QByteArray(reinterpret_cast<const char*>(&s.view.secondOpacity), 4);
    default:
      return QByteArray(base + f.offset, 4);
  }
}

// What the field must hold after the property took `value`.
void expectField(const zedx::CoreSettings& s, const SettingField& f, const QVariant& value) {
  switch (f.form) {
    case SettingForm::kFloat: {
      const float expected = float(value.toDouble());
      // The tolerance grows with the value: 0.00001 up to a magnitude of 1, and 0.002 for an
      // expected 200.
      EXPECT_NEAR(fieldOf<float>(s, f.offset), expected, 1e-5f * std::max(1.0f, std::fabs(expected)));
      break;
    }
    case SettingForm::kInt32:
      EXPECT_EQ(fieldOf<int32_t>(s, f.offset), value.toInt());
      break;
    case SettingForm::kFlag32:
      EXPECT_EQ(fieldOf<int32_t>(s, f.offset), value.toBool() ? 1 : 0);
      break;
    case SettingForm::kFlagByte:
      EXPECT_EQ(fieldOf<uint8_t>(s, f.offset), value.toBool() ? 1 : 0);
      break;
    case SettingForm::kColor3:
    case SettingForm::kColor4: {
      const QColor c = value.value<QColor>();
      const float rgb[3] = {float(c.redF()), float(c.greenF()), float(c.blueF())};
      for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(fieldOf<float>(s, f.offset + 4 * i), rgb[i]) << i;
      // The fourth float must be 1 even though the test colours carry an alpha of 0.5. A kColor3
      // field ends after 12 bytes, so what follows it is not checked here.
      if (f.form == SettingForm::kColor4) EXPECT_EQ(fieldOf<float>(s, f.offset + 12), 1.0f);
      break;
    }
    case SettingForm::kSelectionOpacity:
      // The property is a percentage and the block holds a fraction: 25 becomes 0.25 in both
      // places.
      EXPECT_FLOAT_EQ(s.view.selectionOpacity, float(value.toInt() * 0.01));
      EXPECT_FLOAT_EQ(s.view.secondOpacity, float(value.toInt() * 0.01));
      break;
    case SettingForm::kTool:
      break;  // its own test
  }
}

// A value of the property's type other than `current`.
QVariant otherValue(settings::PropertyType type, const QVariant& current) {
  // The result has to differ from `current`, since setting an equal value emits no change signal
  // and the field would never be written. The step of 0.25 has an exact binary form, so it adds no
  // rounding of its own.
  switch (type) {
    case settings::PropertyType::Bool:
      return !current.toBool();
    case settings::PropertyType::Int:
      return current.toInt() + 1;
    case settings::PropertyType::Float:
      return QVariant(float(current.toFloat() + 0.25f));
    case settings::PropertyType::Double:
      return current.toDouble() + 0.25;
    case settings::PropertyType::Color: {
      // An alpha of 0.5: the block takes none of it.
      const QColor a = QColor::fromRgbF(0.25, 0.5, 0.75, 0.5), b = QColor::fromRgbF(0.5, 0.125, 0.0625, 0.5);
      // Two candidates are enough: when the property already holds the first, the second is used.
      return current.value<QColor>() == a ? b : a;
    }
    default:
      // A type without a case yields an invalid variant, which the caller's isValid assertion
      // turns into a failure instead of a skipped row.
      return {};
  }
}

// Each block row goes through two phases. First a new value is set on the property and the field
// is checked after conversion. Then the field is overwritten behind the property's back and the
// same value set again: if the overwritten bytes survive, no second write took place.
TEST(PropertyWiring, EveryConnectedPropertyReachesItsFieldOnceConverted) {
  WiredApp w;
  int rows = 0;
  for (const std::span<const PropertyWiring> list : {appPropsWiring(), scenePropsWiring()}) {
    for (const PropertyWiring& row : list) {
      if (row.follower != PropertyFollower::kSettingsBlock) continue;
      SCOPED_TRACE(row.property);
      ++rows;
      const SettingField* field = zedx::findSettingField(row.property);
      ASSERT_TRUE(field) << "no field in the settings block";
      const settings::PropertyInfo* info = settings::findProperty(row.property);
      ASSERT_TRUE(info);
      // The tool row is counted and its field looked up, but its stored number is not the
      // property's own, so the value check is left to the tool test.
      if (field->form == SettingForm::kTool) continue;
      // The table names the owning class as text; a row that is not of AppProps is taken from the
      // scene settings.
      QObject* owner = std::strcmp(info->className, "AppProps") == 0 ? static_cast<QObject*>(w.app.appSettings)
                                                                     : w.app.sceneSettings;
      // The aperture size reads back as itself only while it overrides the f-number.
      if (std::strcmp(row.property, "camApertureSizeMM") == 0) w.app.sceneSettings->setCamApertureSizeOverride(true);
      const QVariant value = otherValue(info->type, owner->property(row.property));
      ASSERT_TRUE(value.isValid());
      ASSERT_TRUE(owner->setProperty(row.property, value));
      expectField(w.block(), *field, value);

      // The same value again emits nothing, so nothing is written: a marker stays.
      const QByteArray written = fieldBytes(w.block(), *field);
      // A reference into the live block, not a copy, so the marker is written without any property
      // knowing.
      zedx::CoreSettings& block = *w.app.core->readSettings();
      // The marker must differ from what was just written: 0.875 occurs in neither test colour, a
      // flag gets its opposite, and a number is raised by 3, so 6 becomes 9.
      if (field->form == SettingForm::kColor3 || field->form == SettingForm::kColor4)
        zedx::writeSettingColor(block, *field, 0.875f, 0.875f, 0.875f);
      else if (info->type == settings::PropertyType::Bool)
        zedx::writeSetting(block, *field, value.toBool() ? 0 : 1);
      else
        zedx::writeSetting(block, *field, value.toDouble() + 3);
      w.app.core->applySettings();
      const QByteArray marked = fieldBytes(w.block(), *field);
      // Without this check a marker equal to the written bytes would let the next comparison pass
      // while proving nothing.
      ASSERT_NE(written, marked) << "the marker did not take";
      ASSERT_TRUE(owner->setProperty(row.property, value));
      EXPECT_EQ(marked, fieldBytes(w.block(), *field));
      // The block follows the property again for the rows after this one.
      SettingsForwarder::write(*w.app.core, *field, value);
    }
  }
  // The lists hold 20 + 122 = 142 rows. The eleven not counted here follow a rule of their own, as
  // many as PropertyFollower has values besides kSettingsBlock.
  EXPECT_EQ(131, rows);
}

// The colours are set after the opacity on purpose: if a colour write carried its alpha along, the
// 0.9 or 0.1 given here, or a fixed 1, would replace the 0.25.
TEST(PropertyWiring, SelectionOpacitySetsBothAlphasAndColoursKeepThem) {
  WiredApp w;
  w.app.appSettings->setSelectionOpacity(25);
  zedx::CoreSettings s = w.block();
  EXPECT_FLOAT_EQ(0.25f, s.view.selectionOpacity);
  EXPECT_FLOAT_EQ(0.25f, s.view.secondOpacity);
  w.app.appSettings->setSelectionColor(QColor::fromRgbF(1, 0, 1, 0.9));
  w.app.appSettings->setSelectionHighlightColor(QColor::fromRgbF(0, 1, 0, 0.1));
  s = w.block();
  EXPECT_FLOAT_EQ(0.25f, s.view.selectionOpacity);
  EXPECT_FLOAT_EQ(0.25f, s.view.secondOpacity);
  EXPECT_FLOAT_EQ(1.0f, s.view.selectionColor[0]);
  EXPECT_FLOAT_EQ(1.0f, s.view.highlightColor[1]);
}

// Among these cases 7 is stored as 1, both 6 and 8 as 0, and the rest unchanged, the negative
// number included.
TEST(PropertyWiring, TheToolNumberMapsToTheGizmoTool) {
  WiredApp w;
  const struct {
    int tool, stored;
  } cases[] = {{7, 1}, {6, 0}, {8, 0}, {3, 3}, {-2, -2}, {0, 0}};
  for (const auto& c : cases) {
    w.app.appSettings->setCurrentTool(c.tool);
    EXPECT_EQ(c.stored, w.block().view.currentTool) << c.tool;
  }
}

// Outside both walking modes the interface switch must leave the core property and the block's
// byte as they were. In a walking mode the change passes from camCollisionsUI to
// camCollisionsCORE, and from there into the block.
TEST(PropertyWiring, WalkCollisionsFollowTheInterfaceSwitchOnlyWhileWalking) {
  WiredApp w;
  SceneProps& p = *w.app.sceneSettings;
  const bool core = p.camCollisionsCORE();
  const uint8_t stored = w.block().walkCollisions;
  p.setCamCollisionsUI(!p.camCollisionsUI());
  EXPECT_EQ(core, p.camCollisionsCORE());
  EXPECT_EQ(stored, w.block().walkCollisions);

  // Either mode is enough alone. Each flag is cleared again at the end of its round, so the second
  // round does not pass on the strength of the first.
  for (bool* mode : {&w.app.firstPersonMode, &w.app.fpsNavigationMode}) {
    *mode = true;
    p.setCamCollisionsUI(!p.camCollisionsUI());
    EXPECT_EQ(p.camCollisionsUI(), p.camCollisionsCORE());
    EXPECT_EQ(p.camCollisionsUI() ? 1 : 0, w.block().walkCollisions);
    *mode = false;
  }
}

// Starts unwired so that the spies and the order lambdas are attached before connectSignals, which
// announces the current values once as it connects. Listeners added later would miss that.
TEST(PropertyWiring, ConnectsEachListAndAnnouncesAppPropsFirst) {
  WiredApp w(false);
  EXPECT_EQ(20u, appPropsWiring().size());
  EXPECT_EQ(122u, scenePropsWiring().size());
  QSignalSpy appSpy(w.app.appSettings, &AppProps::currentToolChanged);
  QSignalSpy sceneSpy(w.app.sceneSettings, &SceneProps::renderGIChanged);
  QStringList order;
  QObject::connect(w.app.appSettings, &AppProps::currentToolChanged, [&] { order << "app"; });
  QObject::connect(w.app.appSettings, &AppProps::selectionHighlightMovesChanged, [&] { order << "app"; });
  QObject::connect(w.app.sceneSettings, &SceneProps::renderAAFilterChanged, [&] { order << "scene"; });
  QObject::connect(w.app.sceneSettings, &SceneProps::aoDoubleSidedChanged, [&] { order << "scene"; });
  w.app.connectSignals();
  EXPECT_EQ(20, w.app.appPropsConnections);
  EXPECT_EQ(122, w.app.scenePropsConnections);
  EXPECT_EQ(1, appSpy.count());
  EXPECT_EQ(1, sceneSpy.count());
  // Both lambdas of an owner add the same word, so this fixes the order between the two owners,
  // not the order within one.
  EXPECT_EQ(QStringList({"app", "app", "scene", "scene"}), order);

  // The record starts afresh, so calls caused by the announcements are not counted below.
  w.window->calls.clear();
  emit w.app.liveLinkToggled({2, 20701, false});
  EXPECT_EQ(QStringList{"setLiveLinkStatus(2, 20701)"}, w.window->calls);
  w.window->calls.clear();
  w.app.appSettings->setShowAllLights(!w.app.appSettings->showAllLights());
  w.app.appSettings->setAlwaysOnTop(!w.app.appSettings->alwaysOnTop());
  EXPECT_EQ(2, w.window->calls.size()) << w.window->calls.join("; ").toStdString();

  // The rule that writes no field: the devices' allocation check.
  AppProps& p = *w.app.appSettings;
  // The braced list is evaluated once, before the first round: from true it gives false, then
  // true. The first set is therefore a real change and the last restores the starting value.
  for (bool on : {!p.safeAllocations(), p.safeAllocations()}) {
    p.setSafeAllocations(on);
    for (zedx::Device* device : w.app.core->devices()) EXPECT_EQ(on, device->safeAllocations());
  }
}

// The version check must be stamped with a time that lies within the construction of WiredApp,
// hence the two readings around it. The times are whole seconds, so the bounds include equality.
TEST(PropertyWiring, TheUpdateCheckStampsTheStartUpTimeAndTheLinkClick) {
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  WiredApp w;
  const qint64 after = QDateTime::currentSecsSinceEpoch();
  AppProps& p = *w.app.appSettings;
  emit w.app.downloader.versionChecked();
  EXPECT_GE(p.lastVersionCheckTime(), before);
  EXPECT_LE(p.lastVersionCheckTime(), after);
  ASSERT_TRUE(w.window->updateLinkClicked);
  // Zeroed so that a time at or after `before` can come only from the click. The click has no
  // upper bound, because it happens after `after` was read.
  p.setLastVersionClickTime(0);
  w.window->updateLinkClicked();
  EXPECT_GE(p.lastVersionClickTime(), before);
  emit w.app.downloader.updateNotAvailable();
  EXPECT_TRUE(w.window->calls.contains("onUpdateNotAvailable()"));
}

// The style sheet belongs to the QApplication and outlives WiredApp, so it is saved first and put
// back once the inner scope has destroyed the application object.
TEST(PropertyWiring, EachFontChangeAppendsARuleAndTheLastWins) {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_TRUE(application);
  const QString original = application->styleSheet();
  {
    WiredApp w;
    const QString start = application->styleSheet();
    AppProps& p = *w.app.appSettings;
    // The switch must already be off here: `start` was read before this call, and the expected
    // text has no rule for it. The loop then adds 14px, 11px and 14px.
    p.setEnlargeFont(false);
    for (bool on : {true, false, true}) p.setEnlargeFont(on);
    EXPECT_EQ(start + "\nQWidget { font: 14px; }\nQWidget { font: 11px; }\nQWidget { font: 14px; }",
              application->styleSheet());
  }
  application->setStyleSheet(original);
}

// Renders three pictures: the application without the edit, the application with it, and a bare
// core given the same settings and the edit directly. The last two must agree, and the edit must
// visibly brighten the first.
TEST(PropertyWiring, AnExposureEditRendersLikeCoretoolsSetting) {
  constexpr int kFrames = 4;
  // The program's settings as the core holds them before the edit.
  zedx::CoreSettings settings{};
  const auto render = [&](bool edit) {
    WiredApp w;
    // Saved before the edit, so the reference has to apply the exposure itself. Both runs
    // overwrite it, and the second run's copy is the one used.
    settings = w.block();
    if (edit) EXPECT_TRUE(w.app.changeProperty("postExposure", 1.0, false));
    zedx::TesmorCore& core = *w.app.core;
    for (int i = 0; i < kFrames; ++i) EXPECT_TRUE(core.renderFrame(nullptr, nullptr));
    // The queued GPU work has to finish before the picture is read back.
    core.waitForGpus();
    // Four bytes a pixel: 64 x 36 x 4 = 9216.
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
    EXPECT_TRUE(core.readBackBeauty(bytes.data()));
    return bytes;
  };
  const std::vector<uint8_t> unedited = render(false);
  const std::vector<uint8_t> edited = render(true);
  // coretool's way: the same settings written into the block, then --set
  // postExposure=1 through the same table.
  zedx::testing::CoreRig rig(kWidth, kHeight);
  ASSERT_TRUE(rig.load("primitives"));
  zedx::CoreSettings& block = *rig.core->readSettings();
  block = settings;
  // The assignment above also copied this flag in whatever state it had, so it is set explicitly
  // now that the whole camera has been replaced.
  block.camera.changed = 1;
  zedx::writeSetting(block, *zedx::findSettingField("postExposure"), 1.0);
  rig.core->applySettings();
  // The same number of frames as the application rendered, so the two pictures are comparable.
  ASSERT_TRUE(rig.frames(kFrames));
  const std::vector<uint8_t> reference = rig.beauty();
  ASSERT_EQ(reference.size(), edited.size());
  int worst = 0;
  for (size_t i = 0; i < edited.size(); ++i) worst = std::max(worst, std::abs(int(edited[i]) - int(reference[i])));
  EXPECT_LE(worst, 1) << "one level per channel";
  int brighter = 0;
  for (size_t i = 0; i < edited.size(); ++i) brighter += edited[i] > unedited[i] ? 1 : 0;
  // More than 9216 / 8 = 1152 bytes must have risen, so a few changed pixels are not enough.
  EXPECT_GT(brighter, int(edited.size() / 8)) << "an exposure of 1 brightens the picture";
}

// Calls the selection handler directly, so no signals need connecting. One selection makes one
// undo entry, and undoing it leaves nothing selected.
TEST(PropertyWiring, ASelectionByModeIsOneEntryAndAnUnchangedOneNone) {
  WiredApp w(false);
  zedx::ObjectTree& tree = w.app.core->scene().objectTree;
  const int32_t cube = tree.findByName("primitives/cube");
  ASSERT_GE(cube, 0);
  MovableUidTable objects;
  objects.append(cube);
  w.app.onObjectsSelectionChanged(objects, zedx::kSelectReplace);
  zedx::IdList selected;
  tree.selection.getIds(selected);
  ASSERT_EQ(1, selected.count());
  EXPECT_EQ(cube, selected[0]);
  EXPECT_EQ(1, w.app.sceneUndo.size());
  // The same selection again changes nothing: no entry, the menu keeps its texts.
  w.app.onObjectsSelectionChanged(objects, zedx::kSelectReplace);
  EXPECT_EQ(1, w.app.sceneUndo.size());
  // The window is told after both calls, the second time with the same texts, although only the
  // first added an entry.
  EXPECT_EQ(QStringList({"updateUndoRedoActions(0, scene, 'Select Objects', '')",
                         "updateUndoRedoActions(0, scene, 'Select Objects', '')"}),
            w.undoCalls());
  w.app.onEditUndo();
  // Emptied before it is filled again, so the count covers this read alone.
  selected.clear();
  tree.selection.getIds(selected);
  EXPECT_EQ(0, selected.count());
}

}  // namespace
