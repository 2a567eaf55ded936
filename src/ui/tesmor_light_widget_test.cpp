/*
 * Builds light editors against a fake application and checks what the controls show, which are
 * enabled and what an edit publishes. The fixture wires an editor's lightChanged into a list and
 * on to the fake application, so a test changes a control, calls a slot or works a menu and then
 * reads the last published record. A record handed to onLightChanged_internal stands for a change
 * made elsewhere and must publish nothing. The panel, recent lists and folders are shared by the
 * editors of one test and have to outlive them.
 */
#include "ui/tesmor_light_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "ui/light_editor_building.h"
#include "ui/recent_file_list.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_menu_with_hover.h"
#include "ui/tesmor_rollout_button.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/form_rows.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"

namespace {

using zedx::LightEntry;

// The uid is derived from the type, so type 1 gives 101, a value the reload test checks. The tweak
// runs last and can override the defaults; an omitted one leaves them as they are.
LightEntry lightOf(int type, const std::function<void(zedx::Light&)>& tweak = {}) {
  LightEntry entry;
  zedx::initLightEntry(entry);
  entry.light.type = type;
  entry.uid = 100 + type;
  if (tweak) tweak(entry.light);
  return entry;
}

// The texts of a grid's labels, check boxes and buttons, row by row.
QStringList gridTexts(QGridLayout* grid) {
  QStringList texts;
  if (!grid) return texts;
  for (int row = 0; row < grid->rowCount(); ++row)
    for (int column = 0; column < grid->columnCount(); ++column) {
      QLayoutItem* item = grid->itemAtPosition(row, column);
      if (!item || !item->widget()) continue;
      int r, c, rs, cs;
      // A widget spanning several cells is returned for each of them. Comparing the current cell
      // with the item's top left one lists its text once.
      grid->getItemPosition(grid->indexOf(item->widget()), &r, &c, &rs, &cs);
      if (r != row || c != column) continue;
      QWidget* widget = item->widget();
      if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty())
        texts << button->text();
    }
  return texts;
}

// Holds what an editor borrows through pointers: the application, the prompts, and the recent
// lists, menus and folders inside LightFileChoice. Tests keep editors in locals, which end before
// the fixture does.
class LightEditorTest : public ::testing::Test {
 protected:
  LightEditorTest() {
    panel.resize(300, 800);
    iesFiles = {&iesRecent, new TesmorMenuWithHover(&panel), &iesFolder};
    textureFiles = {&textureRecent, new TesmorMenuWithHover(&panel), &textureFolder};
  }

  // The caller wraps the result in a unique_ptr. The editor is also a child of the panel, but
  // deleting it first removes it from there, so it is not deleted twice.
  TesmorLightWidget* make(const LightEntry& entry, LightUIMode mode = LightUIMode::Basic, int index = 0,
                          const char* name = "Light") {
    auto* editor = new TesmorLightWidget(&panel, &app, entry, index, ZUtils::RefString(name), mode, &iesFiles,
                                         &textureFiles, &prompts);
    // The editor is the context object, so the connection ends with it. Each emission adds one
    // entry, which lets tests catch an edit that publishes twice.
    QObject::connect(editor, &TesmorLightWidget::lightChanged, editor, [this](int i, const LightEntry& light) {
      published.push_back({i, light});
      app.onLightsChange(i, light);
    });
    return editor;
  }

  // Needs at least one published record, since back() of an empty vector is undefined. The
  // reference points into the vector and may dangle after the next publish.
  const zedx::Light& lastPublished() const { return published.back().second.light; }

  FakeApp app;
  ScriptedPrompts prompts;
  QWidget panel;
  RecentFileList iesRecent{QStringLiteral("RecentPhotometricFiles")};
  RecentFileList textureRecent{QStringLiteral("RecentLightTexture")};
  QString iesFolder;
  QString textureFolder;
  LightFileChoice iesFiles;
  LightFileChoice textureFiles;
  std::vector<std::pair<int, LightEntry>> published;
};

// The list is compared in order, so adding, removing, renaming or reordering a signal or slot, or
// changing a parameter type, fails here.
TEST(LightEditorMetaTest, SignalsAndSlotsInTheirOrder) {
  EXPECT_EQ(uitest::ownMethods(TesmorLightWidget::staticMetaObject),
            (QStringList{"not a slot lightChanged(int,zedx::LightEntry)", "not a slot lightToggled(zedx::MovableUID,bool)",
                         "slot onMode(LightUIMode)", "slot onUngroup(bool)",
                         "slot onLightChanged_internal(zedx::LightEntry)", "slot onEnabled(bool)",
                         "slot onRollout(bool)", "slot onColor(QColor)", "slot onIntensity(double)",
                         "slot onGroupChanged(int,zedx::LightEntry)"}));
}

// An empty option list is for kinds without rows of their own. Type 42 checks that an unknown
// number still yields an editor, titled with a question mark.
TEST_F(LightEditorTest, EachKindHasItsTitleAndOptionRows) {
  const struct {
    int type;
    const char* title;
    QStringList options;
  } kinds[] = {
      {0, "[Point Light]", {}},
      {1, "[Spot Light]",
       {"Cone angle", "Penumbra angle", "Falloff type", "Decay power", "Dropoff", "Shadow radius"}},
      {2, "[Direct Light]", {}},
      {3, "[Max Point Light]", {"Decay type", "Decay start"}},
      {4, "[Max Spot Light]",
       {"Shape type", "Hotspot", "Falloff", "Rect. aspect", "Overshoot", "Decay type", "Decay start"}},
      {5, "[Max Direct Light]",
       {"Shape type", "Hotspot", "Falloff", "Rect. aspect", "Overshoot", "Decay type", "Decay start"}},
      {6, "[IES Light]",
       {"<no IES file>", "Load IES file...", "Override shape from file", "Width", "Length", "Height", "Diameter"}},
      {7, "[Rect Light]", {"Disc", "Invisible", "Double Sided", "Width", "Height", "Directionality"}},
      {8, "[Sphere Light]", {"Invisible", "Radius"}},
      {9, "[Dome Light]", {}},
      {10, "[Sun Light]",
       {"Sun size mult", "Color mode", "Use altitude/azimuth", "Altitude", "Azimuth", "Sky model", "Ground albedo",
        "Indirect hor illum", "Blend angle", "Horizon offset", "Turbidity", "Ozone", "Invisible"}},
      {42, "[? Light]", {}},
  };
  for (const auto& kind : kinds) {
    std::unique_ptr<TesmorLightWidget> editor(make(lightOf(kind.type)));
    EXPECT_EQ(editor->w.kindTitle->text(), kind.title) << kind.type;
    EXPECT_EQ(gridTexts(editor->w.optionsGrid), kind.options) << kind.type;
    EXPECT_EQ(editor->w.rollout->toolTip(), QStringLiteral("Light ") + kind.title);
  }
}

// hasTextureMaterial decides whether the texture controls are created at all: without it the
// pointers are null, not just disabled, and code that uses them has to cope.
TEST_F(LightEditorTest, AdvancedRowsFollowTheKindAndTheTexture) {
  std::unique_ptr<TesmorLightWidget> point(make(lightOf(0), LightUIMode::Advanced));
  EXPECT_EQ(gridTexts(point->w.advancedGrid),
            (QStringList{"Shadows", "Diffuse", "Specular", "Reflections", "Use global mult.", "Soft shadows",
                         "Soft illumination", "Area speculars"}));
  EXPECT_FALSE(point->w.reflections->isEnabled());

  std::unique_ptr<TesmorLightWidget> plain(make(lightOf(7), LightUIMode::Advanced));
  EXPECT_EQ(plain->w.useTexture, nullptr);
  EXPECT_EQ(plain->w.texResolution, nullptr);
  EXPECT_EQ(gridTexts(plain->w.advancedGrid),
            (QStringList{"Shadows", "Diffuse", "Specular", "Reflections", "Use global mult.", "Simple portal"}));

  std::unique_ptr<TesmorLightWidget> textured(
      make(lightOf(7, [](zedx::Light& l) { l.hasTextureMaterial = true; }), LightUIMode::Advanced));
  ASSERT_NE(textured->w.useTexture, nullptr);
  ASSERT_NE(textured->w.texResolution, nullptr);
  EXPECT_EQ(textured->w.texResolution->value(), 512);

  std::unique_ptr<TesmorLightWidget> sun(make(lightOf(10), LightUIMode::Advanced));
  EXPECT_EQ(sun->w.useGlobalMult, nullptr);
  EXPECT_EQ(sun->w.softShadows, nullptr);
}

// Each case builds an editor from a tweaked record, so this covers the rules as applied on
// construction; the click test covers them after an edit. A case with no tweak tests the defaults,
// such as hard shadows.
TEST_F(LightEditorTest, EnableRulesFollowTheLight) {
  using Getter = std::function<QWidget*(const LightEditorWidgets&)>;
  // The getters return different control types, which std::function converts to QWidget*. Several
  // of the controls, the barn door angles among them, need the advanced section.
  const struct {
    const char* what;
    int type;
    std::function<void(zedx::Light&)> tweak;
    Getter widget;
    bool enabled;
  } cases[] = {
      {"portal intensity", 7, [](zedx::Light& l) { l.portal = true; }, [](auto& w) { return w.intensity; }, false},
      {"portal invisible", 7, [](zedx::Light& l) { l.portal = true; }, [](auto& w) { return w.invisible; }, false},
      {"portal shadows", 7, [](zedx::Light& l) { l.portal = true; }, [](auto& w) { return w.shadows; }, false},
      {"portal bias", 7, [](zedx::Light& l) { l.portal = true; }, [](auto& w) { return w.shadowBias; }, false},
      {"portal colour", 7, [](zedx::Light& l) { l.portal = true; }, [](auto& w) { return w.color; }, false},
      {"no portal bias", 7, {}, [](auto& w) { return w.shadowBias; }, true},
      {"textured colour", 7, [](zedx::Light& l) { l.hasTextureMaterial = l.useTexture = true; },
       [](auto& w) { return w.color; }, false},
      {"textured resolution", 7, [](zedx::Light& l) { l.hasTextureMaterial = l.useTexture = true; },
       [](auto& w) { return w.texResolution; }, true},
      {"unused texture resolution", 7, [](zedx::Light& l) { l.hasTextureMaterial = true; },
       [](auto& w) { return w.texResolution; }, false},
      {"disc resolution", 7, [](zedx::Light& l) { l.hasTextureMaterial = l.isDisc = true; },
       [](auto& w) { return w.texResolution; }, true},
      {"disc height", 7, [](zedx::Light& l) { l.isDisc = true; }, [](auto& w) { return w.height; }, false},
      {"CIE clear illumination", 10, [](zedx::Light& l) { l.sky.skyModel = 1; },
       [](auto& w) { return w.horizIllum; }, true},
      {"Hosek illumination", 10, {}, [](auto& w) { return w.horizIllum; }, false},
      {"improved turbidity", 10, [](zedx::Light& l) { l.sky.skyModel = 4; }, [](auto& w) { return w.turbidity; },
       false},
      {"angles off", 10, {}, [](auto& w) { return w.altitude; }, false},
      {"angles on", 10, [](zedx::Light& l) { l.sky.useSunAngles = true; }, [](auto& w) { return w.azimuth; }, true},
      {"hard shadow shape", 4, {}, [](auto& w) { return w.shadowShape; }, false},
      {"sphere V size", 4, [](zedx::Light& l) { l.areaShadows = true, l.shadowShape = 1; },
       [](auto& w) { return w.shadowSizes[1]; }, false},
      {"sphere U size", 4, [](zedx::Light& l) { l.areaShadows = true, l.shadowShape = 1; },
       [](auto& w) { return w.shadowSizes[0]; }, true},
      {"box W size", 4, [](zedx::Light& l) { l.areaShadows = true; }, [](auto& w) { return w.shadowSizes[2]; },
       true},
      {"circle aspect", 4, {}, [](auto& w) { return w.rectAspect; }, false},
      {"no decay start", 3, {}, [](auto& w) { return w.decayStart; }, false},
      {"barn doors off", 1, {}, [](auto& w) { return w.barnDoorAngles[2]; }, false},
      {"point soft illumination", 0, [](zedx::Light& l) { l.areaShadows = true; },
       [](auto& w) { return w.softIllumination; }, false},
      {"photometric soft illumination", 6, [](zedx::Light& l) { l.areaShadows = true; },
       [](auto& w) { return w.softIllumination; }, true},
      {"photometric file intensity", 6, {}, [](auto& w) { return w.intensity; }, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TesmorLightWidget> editor(make(lightOf(c.type, c.tweak), LightUIMode::Advanced));
    QWidget* widget = c.widget(editor->w);
    ASSERT_NE(widget, nullptr) << c.what;
    EXPECT_EQ(widget->isEnabled(), c.enabled) << c.what;
  }
}

// A click stores the flag, publishes it and runs the rules again. Portal switches off doubleSided
// and shadowBias, then disc switches off the height. Two clicks must give two records, so the rule
// refresh itself may not publish.
TEST_F(LightEditorTest, ClickingARuleSwitchRefreshesTheRules) {
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(7), LightUIMode::Advanced));
  editor->w.simplePortal->click();
  EXPECT_TRUE(lastPublished().portal);
  EXPECT_FALSE(editor->w.doubleSided->isEnabled());
  EXPECT_FALSE(editor->w.shadowBias->isEnabled());
  editor->w.disc->click();
  EXPECT_FALSE(editor->w.height->isEnabled());
  EXPECT_EQ(published.size(), 2u);
}

// Leaving and re-entering advanced mode must reuse the section. The same pointer shows that it was
// not replaced, and the same item count that no rows were added a second time.
TEST_F(LightEditorTest, TheAdvancedSectionIsBuiltOnce) {
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(1)));
  EXPECT_FALSE(editor->advancedBuilt());
  editor->onMode(LightUIMode::Advanced);
  QWidget* section = editor->w.advancedSection;
  const int count = editor->w.advancedGrid->count();
  // isHidden reports an explicit hide; isVisible would be false throughout, because the panel
  // itself is not shown.
  EXPECT_FALSE(section->isHidden());
  editor->onMode(LightUIMode::Basic);
  EXPECT_TRUE(section->isHidden());
  editor->onMode(LightUIMode::Advanced);
  EXPECT_EQ(editor->w.advancedSection, section);
  EXPECT_EQ(editor->w.advancedGrid->count(), count);
  EXPECT_FALSE(section->isHidden());
  EXPECT_TRUE(published.empty());
}

// One intensity box is moved between two grids. indexOf gives -1 for a widget that is not in the
// layout, so a result of 0 or more shows where the box is now.
TEST_F(LightEditorTest, CompactModeMovesTheHeaderControlsIntoOneRow) {
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(0), LightUIMode::Compact, 0, "Lamp"));
  EXPECT_EQ(editor->w.stack->currentIndex(), 0);
  EXPECT_GE(editor->w.compactGrid->indexOf(editor->w.intensity), 0);
  // The name may be shortened to fit. With the ellipsis removed, what remains has to be the end of
  // the name, so both Lamp and mp would pass and the font's width does not matter.
  EXPECT_TRUE(QStringLiteral("Lamp").endsWith(editor->w.enabled->text().remove(QChar(0x2026))));
  editor->onMode(LightUIMode::Basic);
  EXPECT_EQ(editor->w.stack->currentIndex(), 1);
  EXPECT_EQ(editor->w.enabled->text(), "Enabled");
  EXPECT_GE(editor->w.headerGrid->indexOf(editor->w.intensity), 0);
}

// Starts at 40 and 45 degrees. Lowering the falloff to 2 drags the hotspot down to 0.1, and
// raising the hotspot to 178 pushes the falloff up to 179.9, so the hotspot stays the smaller near
// both ends of the range.
TEST_F(LightEditorTest, HotspotAndFalloffKeepTheirGap) {
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(4, [](zedx::Light& l) {
    l.hotspot = lighteditor::toRadians(40);
    l.fallsize = lighteditor::toRadians(45);
  })));
  editor->w.falloff->setValue(2);
  EXPECT_NEAR(editor->w.hotspot->value(), 0.1, 1e-9);
  EXPECT_NEAR(lighteditor::toDegrees(lastPublished().hotspot), 0.1, 1e-4);
  editor->w.hotspot->setValue(178);
  EXPECT_NEAR(editor->w.falloff->value(), 179.9, 1e-9);
  EXPECT_NEAR(lighteditor::toDegrees(lastPublished().fallsize), 179.9, 1e-3);
  // An edit moves two controls but publishes one record holding both values.
  EXPECT_EQ(published.size(), 2u);

  // The direct light's sizes are lengths.
  std::unique_ptr<TesmorLightWidget> direct(make(lightOf(5, [](zedx::Light& l) { l.fallsize = 10; })));
  // A hotspot of 9 under a falloff of 10 pushes the falloff to 12, and the record gets 12 itself,
  // with no conversion to radians.
  direct->w.hotspot->setValue(9);
  EXPECT_FLOAT_EQ(lastPublished().fallsize, 12.0f);
}

// The edited end wins and the other follows: a near end of 2 pulls the start from 5 to 2, and a
// far start of 4 lifts the far end to 4. Equal ends are allowed.
TEST_F(LightEditorTest, AttenuationEndsNeverCrossAndShadowSizesEditTheirFields) {
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(3, [](zedx::Light& l) {
    l.nearAttenuation = true;
    l.nearAttenuationStart = 5, l.nearAttenuationEnd = 8;
  }), LightUIMode::Advanced));
  editor->w.nearEnd->setValue(2);
  EXPECT_EQ(editor->w.nearStart->value(), 2);
  EXPECT_EQ(lastPublished().nearAttenuationStart, 2.0f);
  EXPECT_EQ(lastPublished().nearAttenuationEnd, 2.0f);
  editor->w.farStart->setValue(4);
  EXPECT_EQ(lastPublished().farAttenuationEnd, 4.0f);
  EXPECT_EQ(editor->w.farEnd->value(), 4);
  EXPECT_EQ(published.size(), 2u);

  // Area shadows are off, so these boxes are disabled, but setValue works on a disabled box and
  // still publishes. Setting the third size before the second shows that the later edit leaves it
  // alone.
  editor->w.shadowSizes[2]->setValue(0.7);
  EXPECT_FLOAT_EQ(lastPublished().shadowRadius2, 0.7f);
  editor->w.shadowSizes[1]->setValue(0.3);
  EXPECT_FLOAT_EQ(lastPublished().shadowRadius1, 0.3f);
  EXPECT_FLOAT_EQ(lastPublished().shadowRadius2, 0.7f);
}

TEST_F(LightEditorTest, PowerModesKeepThePhotometricLightAsBright) {
  // The profile has to be in place before the editor is built, which reads it for the intensity
  // box. The last three numbers are the prescribed power, the integrated power and the maximum
  // intensity.
  app.profiles[0] = LightProfileInfo{0, 0, 0, 0, 0, 1000.0f, 1200.0f, 300.0f};
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(6)));
  EXPECT_EQ(editor->w.intensity->value(), 1200);  // the profile's own power
  EXPECT_EQ(editor->w.intensityLabel->text(), "Integrated power:");

  // A box edit in mode 0 changes nothing.
  editor->onIntensity(5);
  EXPECT_TRUE(published.empty());

  // Entries are found by their mode number, so their order in the combo box does not matter. The
  // change of index triggers the mode switch as a user's choice would.
  const auto choose = [&](int mode) {
    editor->w.iesPowerMode->setCurrentIndex(editor->w.iesPowerMode->findData(mode));
  };
  choose(2);
  EXPECT_FLOAT_EQ(lastPublished().intensity, 1200.0f);
  EXPECT_EQ(editor->w.intensityLabel->text(), "Target power:");
  EXPECT_TRUE(editor->w.intensity->isEnabled());
  choose(1);
  EXPECT_FLOAT_EQ(lastPublished().intensity, 1000.0f);
  choose(3);
  EXPECT_FLOAT_EQ(lastPublished().intensity, 300.0f);
  EXPECT_EQ(editor->w.intensity->suffix(), " cd");
  EXPECT_EQ(lastPublished().iesPowerMode, 3);
}

// No profile is set up, so mode 1 takes the fallback constant as its target. Mode 3 has no
// fallback, and its zero target skips the rescaling while the mode still changes.
TEST_F(LightEditorTest, AProfileWithoutPowerUsesTheStandInReference) {
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(6)));
  editor->w.iesPowerMode->setCurrentIndex(editor->w.iesPowerMode->findData(1));
  EXPECT_FLOAT_EQ(lastPublished().intensity, 39.478416f);
  // No maximum intensity: the target stays.
  editor->w.iesPowerMode->setCurrentIndex(editor->w.iesPowerMode->findData(3));
  EXPECT_FLOAT_EQ(lastPublished().intensity, 39.478416f);
}

// A folder of files, made for the test.
struct FileFolder {
  // The directory and its files are deleted with this member, so the struct must outlive the use
  // of its paths.
  QTemporaryDir dir;
  QString make(const QString& name) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return path;
  }
};

// Hovering previews a file by changing the light, so closing the menu without a pick has to undo
// that, both in the editor and in what was published. The parts are a cancelled menu, a pick among
// the recent entries and a pick from the working folder.
TEST_F(LightEditorTest, EscapeAfterHoveringPutsThePhotometricFileBack) {
  FileFolder lamps;
  const QString a = lamps.make("a.ies"), b = lamps.make("b.ies"), own = lamps.make("own.ies");
  // The last file added comes first, so entries[0] is b and entries[1] is a.
  iesRecent.add(a);
  iesRecent.add(b);
  std::unique_ptr<TesmorLightWidget> editor(
      make(lightOf(6, [&](zedx::Light& l) { l.iesFile = ZUtils::RefString(own.toUtf8().constData()); })));
  QMenu* menu = iesFiles.menu;
  // The recent entries come first; the working folder's are named by file.
  const auto fileEntries = [menu] {
    QList<QAction*> entries;
    for (QAction* action : menu->actions())
      if (action->isCheckable()) entries << action;
    return entries;
  };
  const auto folderEntry = [menu](const QString& name) -> QAction* {
    for (QAction* action : menu->actions())
      if (action->isCheckable() && action->text() == name) return action;
    return nullptr;
  };
  // The call returns with the menu open, which lets the test hover and press keys in it.
  editor->openIesMenu();
  ASSERT_TRUE(menu->isVisible());
  QList<QAction*> entries = fileEntries();
  ASSERT_GE(entries.size(), 2);
  entries[0]->hover();
  entries[1]->hover();
  EXPECT_EQ(QString::fromUtf8(editor->entry().light.iesFile.text()), a);
  QTest::keyClick(menu, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(QString::fromUtf8(editor->entry().light.iesFile.text()), own);
  EXPECT_EQ(QString::fromUtf8(lastPublished().iesFile.text()), own);
  EXPECT_EQ(editor->w.iesFileLabel->text(), "own.ies");

  // A pick stays, and a recent entry keeps its place.
  editor->openIesMenu();
  entries = fileEntries();
  entries[0]->hover();
  // b is previewed and a is picked, and the pick must survive the closing of the menu. The list
  // stays b, a: choosing a recent entry does not move it to the front.
  entries[1]->trigger();
  menu->hide();
  QCoreApplication::processEvents();
  EXPECT_EQ(QString::fromUtf8(editor->entry().light.iesFile.text()), a);
  EXPECT_EQ(iesRecent.entries, (QStringList{b, a}));

  // A file of the working folder goes first in the recent list.
  editor->openIesMenu();
  QAction* fromFolder = folderEntry("own.ies");
  ASSERT_NE(fromFolder, nullptr);
  fromFolder->trigger();
  menu->hide();
  QCoreApplication::processEvents();
  EXPECT_EQ(QString::fromUtf8(editor->entry().light.iesFile.text()), own);
  EXPECT_EQ(iesRecent.entries.first(), own);
}

TEST_F(LightEditorTest, TheLoadButtonsAskForAFileAndRememberIt) {
  FileFolder files;
  const QString lamp = files.make("new.ies"), gobo = files.make("gobo.png");
  iesFolder = QStringLiteral("/samples/ies");
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(6)));
  // An empty answer is a cancelled dialog: nothing is published or remembered, yet the question is
  // recorded, so asked[0] belongs to it and asked[1] to the next click.
  prompts.answerFile(QString());
  editor->w.loadIesButton->click();
  EXPECT_TRUE(published.empty());
  EXPECT_TRUE(iesRecent.entries.isEmpty());
  prompts.answerFile(lamp);
  editor->w.loadIesButton->click();
  ASSERT_EQ(prompts.asked.size(), 2u);
  EXPECT_EQ(prompts.asked[1].title, "Open Photometric file");
  EXPECT_EQ(prompts.asked[0].folder, "/samples/ies");
  EXPECT_EQ(prompts.asked[1].filter, "Photometric files (*.ies)");
  EXPECT_EQ(QString::fromUtf8(lastPublished().iesFile.text()), lamp);
  EXPECT_EQ(iesRecent.entries, QStringList{lamp});
  EXPECT_EQ(editor->w.iesFileLabel->text(), "new.ies");

  std::unique_ptr<TesmorLightWidget> projector(make(lightOf(4), LightUIMode::Advanced));
  EXPECT_EQ(projector->w.textureLabel->text(), "<no file>");
  prompts.answerFile(gobo);
  projector->w.loadTextureButton->click();
  EXPECT_EQ(prompts.asked.back().title, "Open image file");
  EXPECT_EQ(QString::fromUtf8(lastPublished().texturePath.text()), gobo);
  // Loading an image stores its path but does not switch the texture on.
  EXPECT_FALSE(lastPublished().useTexture);
  EXPECT_EQ(projector->w.textureLabel->text(), "gobo.png");
  EXPECT_EQ(textureRecent.entries, QStringList{gobo});
}

TEST_F(LightEditorTest, ABrightColourKeepsItsScaleWhenItsHueIsPicked) {
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(0, [](zedx::Light& l) {
    l.color[0] = 2, l.color[1] = 1, l.color[2] = 0.5f;
  })));
  // The largest channel, 2, becomes the scale. Divided by it the channels are 1, 0.5 and 0.25,
  // which truncate to 255, 127 and 63.
  EXPECT_EQ(editor->w.color->color, QColor(255, 127, 63));
  EXPECT_EQ(editor->colorScale(), 2.0f);
  // The pick replaces the displayed colour and the scale is multiplied back in, giving (2, 0, 0)
  // and not (1, 0, 0), so the light does not get dimmer.
  editor->w.color->setColor(QColor(255, 0, 0));
  const float* c = lastPublished().color;
  EXPECT_EQ(c[0], 2.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_EQ(c[2], 0.0f);
}

TEST_F(LightEditorTest, IntensityCaptionAndSuffixFollowTheUnits) {
  // powerMode matters for type 6 alone, and units for the rest. Units 9 is unknown and has to give
  // an empty caption and suffix.
  const struct {
    int type;
    int units;
    int powerMode;
    const char* caption;
    const char* suffix;
  } rows[] = {
      {0, 0, 0, "Intensity:", ""},         {0, 1, 0, "Luminous power:", " lm"},
      {8, 2, 0, "Luminance:", " lm/m2/sr"}, {7, 3, 0, "Radiant power:", " W"},
      {1, 4, 0, "Radiance:", " W/m2/sr"},  {0, 9, 0, "", ""},
      {6, 0, 0, "Integrated power:", " lm"}, {6, 0, 1, "Target power:", " lm"},
      {6, 0, 2, "Target power:", " lm"},   {6, 0, 3, "Max intensity:", " cd"},
  };
  for (const auto& row : rows) {
    std::unique_ptr<TesmorLightWidget> editor(make(lightOf(row.type, [&](zedx::Light& l) {
      l.units = row.units;
      l.iesPowerMode = row.powerMode;
    })));
    EXPECT_EQ(editor->w.intensityLabel->text(), row.caption) << row.type << " " << row.units;
    EXPECT_EQ(editor->w.intensity->suffix(), row.suffix) << row.type << " " << row.units;
  }
}

TEST_F(LightEditorTest, ARecordLoadedWhilePublishingTouchesNothing) {
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(1)));
  LightEntry other = lightOf(1, [](zedx::Light& l) { l.decay = 7; });
  QSignalSpy toggled(editor.get(), &TesmorLightWidget::lightToggled);
  // This handler runs inside the editor's own publish and offers a record with decay 7. It must be
  // dropped: decay stays at its default 2, the edited dropOff of 3 survives, and lightToggled is
  // not sent because the guard returns before it.
  QObject::connect(editor.get(), &TesmorLightWidget::lightChanged, editor.get(),
                   [&] { editor->onLightChanged_internal(other); });
  editor->w.dropOff->setValue(3);
  EXPECT_EQ(editor->w.decayPower->value(), 2);
  EXPECT_EQ(editor->entry().light.decay, 2.0f);
  EXPECT_EQ(editor->entry().light.dropOff, 3.0f);
  EXPECT_EQ(toggled.count(), 0);
}

TEST_F(LightEditorTest, ARecordChangedElsewhereReloadsTheControlsQuietly) {
  std::unique_ptr<TesmorLightWidget> editor(make(lightOf(1), LightUIMode::Advanced));
  LightEntry other = lightOf(1, [](zedx::Light& l) {
    l.coneAngle = lighteditor::toRadians(30);
    l.barnDoor = true;
    l.color[0] = 0.5f;
  });
  other.uid = 999;
  other.enabled = false;
  QSignalSpy toggled(editor.get(), &TesmorLightWidget::lightToggled);
  editor->onLightChanged_internal(other);
  EXPECT_TRUE(published.empty());
  EXPECT_NEAR(editor->w.coneAngle->value(), 30, 1e-3);
  EXPECT_TRUE(editor->w.barnDoor->isChecked());
  // The angles are disabled by default, so an enabled box shows that the rules ran on the loaded
  // record.
  EXPECT_TRUE(editor->w.barnDoorAngles[0]->isEnabled());
  EXPECT_FALSE(editor->w.enabled->isChecked());
  // Red 0.5 with green and blue at 1 has a largest channel of 1, so the scale is 1 and red shows
  // as 127.
  EXPECT_EQ(editor->w.color->color, QColor(127, 255, 255));
  EXPECT_EQ(editor->uid(), 101);  // keeps its own object
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_EQ(toggled[0][0].value<zedx::MovableUID>(), 101);
  EXPECT_FALSE(toggled[0][1].toBool());
}

}  // namespace
