// Scene opening with its document, appending, the settings documents, the hierarchy
// mirror, select parents and closing, on the software device with the scene importer and
// the scene files of data/scenes/import.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

#include "app/defaults_document.h"
#include "app/document_names.h"
#include "app/load_stats_text.h"
#include "app/telemetry_scene_start.h"
#include "app/testing/fake_app_window.h"
#include "app/testing/log_capture.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/core/core_test_rig.h"
#include "renderer/scene/mesh_load_stats.h"
#include "renderer/scene/object_tree.h"
#include "settings/app_props.h"
#include "settings/builtin_defaults.h"
#include "settings/camera_config.h"
#include "settings/scene_props.h"
#include "ui/testing/scripted_prompts.h"
#include "win/root.h"

namespace {

const QString kData = QStringLiteral(PROSKET_DATA_DIR);

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  // Continues behind each match, so overlapping ones are not counted: "aa" occurs twice in "aaaa".
  // The text searched for must not be empty, as the position would then stay where it is.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(DocumentNames, TheFileNamesSuffixIsReplacedNotTheFolders) {
  struct Row {
    const char* scene;
    const char* document;
    const char* zedx;
    const char* wholePathRule;  // what replacing after the path's last '.' gave
  };
  // In the rows without a suffix the last dot, if there is one, belongs to a folder: replacing
  // after it turns /a.b/scene into /a.prosket, a file in another folder. The last column keeps
  // that result for comparison.
  const Row rows[] = {
      {"/a.b/scene.zescene", "/a.b/scene.prosket", "/a.b/scene.zedx", "/a.b/scene.prosket"},
      {"/a.b/scene", "/a.b/scene.prosket", "/a.b/scene.zedx", "/a.prosket"},
      {"/my.scenes/house", "/my.scenes/house.prosket", "/my.scenes/house.zedx", "/my.prosket"},
      {"scene", "scene.prosket", "scene.zedx", "sceneprosket"},
      {"C:\\x.y\\scene", "C:\\x.y\\scene.prosket", "C:\\x.y\\scene.zedx", "C:\\x.prosket"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(QString::fromUtf8(r.document), companionDocumentName(QString::fromUtf8(r.scene))) << r.scene;
    EXPECT_EQ(QString::fromUtf8(r.zedx),
              companionDocumentName(QString::fromUtf8(r.scene), QStringLiteral("zedx")));
    // Suffixed names come out as before: existing documents are still found.
    if (QString::fromUtf8(r.scene).endsWith(QStringLiteral(".zescene"))) {
      EXPECT_EQ(QString::fromUtf8(r.wholePathRule), companionDocumentName(QString::fromUtf8(r.scene)));
    } else {
      // Proves that the row really tells the two rules apart; equal results would make it
      // pointless.
      EXPECT_NE(QString::fromUtf8(r.wholePathRule), companionDocumentName(QString::fromUtf8(r.scene)));
    }
  }
  // The suffix is matched without regard to case, and just the last one counts: a.zescene.prosket
  // is a document and not a scene.
  EXPECT_TRUE(TesmorApp::isSceneFile(QStringLiteral("/x/A.ZeScene")));
  EXPECT_FALSE(TesmorApp::isSceneFile(QStringLiteral("/x/a.zescene.prosket")));
  EXPECT_TRUE(TesmorApp::isConfigFile(QStringLiteral("/x/a.ZEDX")));
}

TEST(LoadStatsText, TriangleCountsAndTheStepsSum) {
  // The limits themselves stay in the smaller unit: 1000 is printed plainly and 1001 as thousands,
  // while 1000000000 is still 1000.00 million and one more makes it a billion.
  const std::pair<int64_t, const char*> rows[] = {
      {1500000, "1.50 million"},    {1000, "1000.00"},       {1000000000, "1000.00 million"},
      {1000000001, "1.00 billion"}, {1001, "1.00 thousand"}, {0, "0.00"}};
  for (const auto& [count, text] : rows) EXPECT_EQ(text, triangleCountText(count)) << count;
  EXPECT_EQ("Uniq. triangles : 1.50 million\nInst. triangles : 1000.00", triangleCountsText(1500000, 1000));
  zedx::MeshLoadStats stats;
  // The three steps add up to 0.25 + 0.5 + 1.0 = 1.75. The total of 2.00 is passed in separately
  // and need not equal that sum.
  stats.parsingSeconds = 0.25f;
  stats.blasBuildSeconds = 0.5f;
  stats.textureWaitSeconds = 1.0f;
  const std::string text = loadTimesText(stats, 2.0f);
  EXPECT_EQ(0u,
            text.find("Total load time : 2.00 s.\nIncluded in the total load time, ordered as executed :\n"
                      "0.25 s. - Scene parse\n"));
  EXPECT_NE(std::string::npos, text.find("0.50 s. - BLASes build\n"));
  EXPECT_NE(std::string::npos, text.find("\n1.75 s. - sum of the above"));
}

TEST(SceneStartRecord, HeaderVersionsAsTextAndTheLoadsFigures) {
  SceneStartFacts facts;
  facts.sceneId = "a-b";
  facts.reloaded = true;
  // The middle number is left unset and must appear as 0, giving 6.0.12.
  facts.rendererVersion[0] = 6;
  facts.rendererVersion[2] = 12;
  facts.exporterVersion[1] = 4;
  facts.gpuEngine = false;
  // Larger than 32 bits can hold, so a narrower field on the way would show.
  facts.uniqueTriangles = 5000000000;
  facts.loadSeconds = 1.5f;
  rirevezora::telemetrics::tesmor::EventSceneStart record;
  // Set to true beforehand, so that the false expected below must have been written by the fill
  // and is not just the field's initial value.
  record.set_with_config(true);
  fillSceneStartRecord(&record, facts);
  EXPECT_EQ("a-b", record.scene_id());
  EXPECT_TRUE(record.reloaded());
  EXPECT_FALSE(record.with_config());
  EXPECT_EQ("6.0.12", record.exporter().zethver());
  EXPECT_EQ("0.4.0", record.exporter().exporterver());
  EXPECT_EQ(rirevezora::telemetrics::tesmor::EventSceneStart::Exporter::CPU, record.exporter().engine());
  EXPECT_EQ(5000000000, record.scene_stats().num_unique_triangles());
  EXPECT_FLOAT_EQ(1.5f, record.load_time_sec());
}

// A tree: A (B, C (D)), E; then F (G) appended below C.
struct SmallTree {
  // Declared first because the members below call add() while they are being initialised. They run
  // in order of declaration, so each parent exists before its children.
  zedx::ObjectTree tree{nullptr};
  int32_t add(const char* name, int32_t parent) {
    return tree.addObject(ZUtils::Transform{}, ZUtils::Vector{}, ZUtils::RefString(name), parent, -1);
  }
  int32_t a = add("A", -1), b = add("B", a), c = add("C", a), d = add("D", c), e = add("E", -1);
};

TEST(HierarchyMirror, FillsParentsFirstHangsAppendsBelowTheirParentAndFindsParents) {
  SmallTree t;
  HierarchyMirror mirror;
  ObjectListTable list;
  // Node 3 is D, the fourth object added, and the one object given a material.
  mirror.fill(
      t.tree, -1, [](int32_t node) { return node == 3 ? 7 : -1; }, &list);
  ASSERT_EQ(5, mirror.count());
  ASSERT_EQ(2, mirror.roots().count());
  EXPECT_EQ(t.a, mirror.roots()[0]->objectIndex);
  EXPECT_EQ(t.e, mirror.roots()[1]->objectIndex);
  HierarchyEntry* a = mirror.find(t.a);
  ASSERT_TRUE(a->children);
  ASSERT_EQ(2, a->children->count());
  EXPECT_EQ(mirror.find(t.c), (*a->children)[1]);
  EXPECT_EQ(mirror.find(t.d), (*mirror.find(t.c)->children)[0]);
  EXPECT_FALSE(mirror.find(t.e)->children);
  EXPECT_EQ(HierarchyEntry::kVisible, mirror.find(t.d)->flags);
  EXPECT_EQ(7, mirror.find(t.d)->materialIndex);
  EXPECT_STREQ("D", mirror.find(t.d)->name.c_str());
  ASSERT_EQ(5, list.count());
  // Pairs of object and parent in the order expected. A parent comes before its children, so a
  // reader of the list can attach each row to one it already has.
  const int32_t order[][2] = {{t.a, -1}, {t.b, t.a}, {t.c, t.a}, {t.d, t.c}, {t.e, -1}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(order[i][0], list[i].id);
    EXPECT_EQ(order[i][1], list[i].parent);
  }

  // An appended subtree whose root's parent has an entry hangs below it.
  const int32_t f = t.add("F", t.c), g = t.add("G", f);
  // The list is emptied but the mirror is not, so the count of 2 below covers the appended objects
  // alone.
  list.setCount(0);
  mirror.fill(t.tree, f, nullptr, &list);
  EXPECT_EQ(7, mirror.count());
  EXPECT_EQ(2, mirror.roots().count());
  ASSERT_EQ(2, mirror.find(t.c)->children->count());
  EXPECT_EQ(mirror.find(f), (*mirror.find(t.c)->children)[1]);
  EXPECT_EQ(mirror.find(g), (*mirror.find(f)->children)[0]);
  EXPECT_EQ(2, list.count());

  // Select parents: two siblings give their parent twice; roots give nothing.
  zedx::IdList siblings;
  siblings.append(t.b);
  siblings.append(t.c);
  const zedx::IdList parents = mirror.parentsOf(siblings);
  // The parent is not reduced to one mention; callers have to cope with the repetition.
  ASSERT_EQ(2, parents.count());
  EXPECT_EQ(t.a, parents[0]);
  EXPECT_EQ(t.a, parents[1]);
  zedx::IdList roots;
  roots.append(t.a);
  roots.append(t.e);
  // An index without any entry, mixed in with the two roots. It must be skipped by parentsOf here
  // and by markFlags below.
  roots.append(99);
  EXPECT_EQ(0, mirror.parentsOf(roots).count());

  // Flags accumulate; ids without an entry are skipped.
  mirror.markFlags(roots, HierarchyEntry::kMoved);
  mirror.markFlags(roots, HierarchyEntry::kPivotChanged);
  EXPECT_EQ(HierarchyEntry::kVisible | HierarchyEntry::kMoved | HierarchyEntry::kPivotChanged,
            mirror.find(t.a)->flags);

  mirror.clear();
  // Clearing an empty mirror must do no harm, because closing a scene twice leads to this.
  mirror.clear();
  EXPECT_EQ(0, mirror.count());
  EXPECT_EQ(0, mirror.roots().count());
  EXPECT_EQ(0, mirror.poolCount());
  EXPECT_EQ(nullptr, mirror.find(t.a));
  // A subtree whose root's parent has no entry becomes a root.
  mirror.fill(t.tree, f, nullptr, nullptr);
  ASSERT_EQ(1, mirror.roots().count());
  EXPECT_EQ(f, mirror.roots()[0]->objectIndex);
}

// An application whose "Original Camera" slot is a plain slot named so (the camera part
// makes the real one with its thumbnail).
class SlotApp : public TesmorApp {
 public:
  using TesmorApp::TesmorApp;
  // Registers a slot with one keyframe through onCamNew, so the slot joins the camera list without
  // needing a thumbnail.
  void newCameraSlot(const QString& name) override {
    auto* slot = new CameraConfig(this);
    slot->setObjectName(name);
    slot->addKeyframe(CameraKeyframe{});
    onCamNew(slot);
  }
};

// The application with a core over the software device and the scene importer, a fake
// window, scripted prompts and a program folder of its own (the per-user folders are the
// test mode's); scenes copied into a folder of the test's.
struct SceneRig {
  SceneRig() {
    AppEnvironment e;
    e.prompts = &prompts;
    e.programFolder = program.path();
    e.makeWindow = [this](TesmorApp&) {
      auto made = std::make_unique<FakeAppWindow>();
      // The application owns the window; the rig keeps a plain pointer to read the recorded calls.
      // It is valid as long as the application is.
      window = made.get();
      return std::unique_ptr<AppWindow>(std::move(made));
    };
    app = std::make_unique<SlotApp>(std::move(e));
    app->createMainWindow();
    ZE::Table<ID3D12Device5*> list;
    for (auto& d : devices) list.append(d.get());
    // The core is given a plain pointer to the importer, which therefore has to exist first.
    app->importer = std::make_unique<zedx::SceneImporter>();
    app->core = std::make_unique<zedx::TesmorCore>(64, 36, list, nullptr, app->importer.get());
    app->core->scene().loadPluginLibraries(PROSKET_SHELLDESCS_LIB);
    // Copied, so that documents written beside the scene land in the temporary folder and not
    // among the test data.
    for (const char* name : {"nodes.zescene", "quad.zemesh"})
      QFile::copy(kData + QStringLiteral("/scenes/import/") + name, scenes.filePath(QString::fromUtf8(name)));
  }
  ~SceneRig() {
    // The application goes first, while the devices and prompts it uses still exist. Slots
    // released with deleteLater would otherwise stay behind, as no event loop runs here; the next
    // line deletes them.
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QString scene(const char* name = "nodes.zescene") const { return scenes.filePath(QString::fromUtf8(name)); }
  // The defaults beside the program: the built-in document.
  void defaultsBesideProgram() {
    QFile file(program.filePath(QStringLiteral("defaults.prosket")));
    // A failed ASSERT leaves this helper and not the test that called it, which is also why the
    // helper returns void.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(settings::builtinDefaultsDocument());
  }
  QStringList sceneCalls(const QString& prefix) const { return window->sceneUi.calls.filter(prefix); }
  // A document with one saved slot besides "Original Camera" and renderGI flipped.
  void writeDocument(const QString& path) {
    SlotApp& a = *app;
    // This slot is saved into the document too. After opening it must not appear a second time
    // beside the one openScene makes.
    a.newCameraSlot(QStringLiteral("Original Camera"));
    auto* slot = new CameraConfig(&a);
    slot->setObjectName(QStringLiteral("From document"));
    slot->addKeyframe(CameraKeyframe{});
    a.cameras.append(slot);
    const bool gi = a.sceneSettings->renderGI();
    // Flipped for the save and restored afterwards, so that the flipped value can return only by
    // reading the document.
    a.sceneSettings->setRenderGI(!gi);
    ASSERT_TRUE(a.saveConfig(path, false, false, true));
    a.sceneSettings->setRenderGI(gi);
    // The application starts the actual test without slots, as if the document had been written
    // earlier.
    qDeleteAll(a.cameras);
    a.cameras.clear();
  }

  // Members are destroyed in reverse order, so this one, declared first, outlives the others.
  win::ScopedRoot root;
  QTemporaryDir program, scenes;
  std::vector<zedx::ComRef<ID3D12Device5>> devices = zedx::testing::machineDevices();
  ScriptedPrompts prompts;
  FakeAppWindow* window = nullptr;
  std::unique_ptr<SlotApp> app;
};

TEST(TesmorAppOpen, TheDocumentBesideTheSceneIsReadForItsSettingsThenInFull) {
  struct Case {
    const char* name;
    const char* document;  // written beside the scene, "" none
    bool testScene;
    bool documentApplied;
  };
  // The test scene row has a document lying beside it and must ignore it, which separates "not
  // looked for" from "not found".
  const Case cases[] = {
      {"companion", "nodes.prosket", false, true},
      {"older suffix", "nodes.zedx", false, true},
      {"test scene", "nodes.prosket", true, false},
      {"no document", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneRig rig;
    SlotApp& app = *rig.app;
    const bool defaultGI = app.sceneSettings->renderGI();
    if (*c.document) rig.writeDocument(rig.scenes.filePath(QString::fromUtf8(c.document)));
    // When the settings arrive: the first read comes before the scene is loaded.
    std::vector<int32_t> nodesWhenSet;
    // Notes how many objects the scene holds each time the setting is announced. A zero in front
    // means that the document came before the load. Without a document the first announcement
    // follows the load, and the count is above zero.
    QObject::connect(app.sceneSettings, &SceneProps::renderGIChanged, &app,
                     [&] { nodesWhenSet.push_back(app.core->scene().objectTree.nodeCount()); });
    // Creating the window may already have recorded calls; just those of openScene are of
    // interest.
    rig.window->calls.clear();
    app.openScene(rig.scene(), QString(), c.testScene, false);
    ASSERT_FALSE(app.lastLoadFailed);
    EXPECT_EQ(c.documentApplied ? !defaultGI : defaultGI, app.sceneSettings->renderGI());
    ASSERT_FALSE(nodesWhenSet.empty());
    EXPECT_EQ(c.documentApplied, nodesWhenSet.front() == 0);
    // "Original Camera" first; the document's slot once, after it.
    ASSERT_EQ(c.documentApplied ? 2 : 1, app.cameras.size());
    EXPECT_EQ(QStringLiteral("Original Camera"), app.cameras.first()->objectName());
    if (c.documentApplied) {
      EXPECT_EQ(QStringLiteral("From document"), app.cameras[1]->objectName());
    }
    // With a document the choice of camera is left to it, so openScene must not select the first
    // slot.
    EXPECT_EQ(c.documentApplied ? 0 : 1,
              rig.sceneCalls(QStringLiteral("setCurrentCamera(Original Camera)")).size());
    // A test scene keeps the viewport shown.
    EXPECT_EQ(c.testScene ? 0 : 1,
              rig.window->calls.filter(QStringLiteral("setViewportFrameVisible(false)")).size());
    // It has to be the last call, since an earlier one could be undone by a later step that marks
    // the scene as modified.
    EXPECT_EQ(QStringLiteral("setSceneModified(false)"), rig.window->sceneUi.calls.last());
    EXPECT_EQ(rig.scene(), app.sceneSettings->filenameMainZEScene());
    // The scene's name and not the document's, because no document was passed in explicitly.
    EXPECT_EQ(rig.scene(), app.sceneSettings->filenameScene());
    EXPECT_EQ(c.testScene, app.sceneSettings->isTestScene());
    EXPECT_GT(app.hierarchy.count(), 0);
    EXPECT_TRUE(rig.window->sceneUi.geomInfo.startsWith(QStringLiteral("Uniq. triangles : ")));
  }
}

TEST(TesmorAppOpen, DefaultsAreReadAgainOnlyOnceAScenesWasOpenAndAFailureShowsTheViewport) {
  SceneRig rig;
  rig.defaultsBesideProgram();
  SlotApp& app = *rig.app;
  LogCapture log;
  // Nothing was open before, so the defaults file beside the program must not be read yet.
  app.openScene(rig.scene());
  EXPECT_EQ(0, occurrences(log.text, "Default config loaded successfully."));
  app.openScene(rig.scene());
  EXPECT_EQ(1, occurrences(log.text, "Default config loaded successfully."));
  // A test scene after a scene: no defaults.
  app.openScene(rig.scene(), QString(), true);
  EXPECT_EQ(1, occurrences(log.text, "Default config loaded successfully."));

  rig.window->calls.clear();
  app.openScene(rig.scene("missing.zescene"));
  EXPECT_TRUE(app.lastLoadFailed);
  // The order matters: hidden at the start of the open, shown again once the load has failed.
  EXPECT_EQ((QStringList{"setViewportFrameVisible(false)", "setViewportFrameVisible(true)"}),
            rig.window->calls.filter(QStringLiteral("setViewportFrameVisible")));
  // The old scene's slots are gone and none were made for the failed one.
  EXPECT_TRUE(app.cameras.isEmpty());
  EXPECT_NE(std::string::npos, log.text.find("missing.zescene"));
}

// A document's text read by Python's json: the members asked for, as a JSON list.
QString pythonJson(const QString& path, const QString& expression) {
  // A separate JSON parser reads the file, so a mistake shared by the writer and the application's
  // own reader would still be seen. If Python fails or does not start, the result is empty and the
  // comparison fails. The expression is evaluated with the document as d.
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import json,sys; d=json.load(open(sys.argv[1])); print(json.dumps(%1))")
                    .arg(expression),
                path});
  python.waitForFinished(20000);
  return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

TEST(TesmorAppDocuments, DefaultsChangesAndTheirOrderAsPythonReadsThem) {
  SceneRig rig;
  SlotApp& app = *rig.app;
  app.openScene(rig.scene());
  ASSERT_FALSE(app.lastLoadFailed);
  // Set so that its absence from the defaults document means something.
  app.sceneSettings->setFilenameLUT(QStringLiteral("/x/table.cube"));

  // The window's defaults command: settings alone, without file paths.
  const QString defaults = rig.scenes.filePath(QStringLiteral("defaults.prosket"));
  ASSERT_TRUE(app.saveConfig(defaults));
  // One flag for each question in the expression: the camera and the version are there, while
  // changes, camera slots, the main scene and the table's path are not.
  EXPECT_EQ(
      QStringLiteral("[true, 1, false, false, false, false]"),
      pythonJson(defaults,
                 QStringLiteral("['camera' in d, d['version'], 'changes' in d, 'cameras' in d, "
                                "'root_filename' in d, 'lut_path' in d.get('additional_options', {})]")));

  // Saved beside the scene: an unchanged scene has no changes.
  ASSERT_TRUE(app.saveConfig(QString(), false, false, true));
  const QString beside = rig.scenes.filePath(QStringLiteral("nodes.prosket"));
  EXPECT_EQ(
      QStringLiteral("[false, true]"),
      pythonJson(beside, QStringLiteral("['changes' in d, d['root_filename'].endswith('nodes.zescene')]")));

  // Moved objects marked in any order come out by index.
  zedx::IdList moved;
  // Marked from the last object to the first, so that ascending order in the file cannot come from
  // the order of marking.
  for (int32_t i = app.core->scene().objectTree.nodeCount() - 1; i >= 0; --i) moved.append(i);
  // With fewer objects the order would prove little.
  ASSERT_GE(moved.count(), 3);
  app.markMovedObjects(&moved);
  ASSERT_TRUE(app.saveConfig(QString(), false, false, true));
  const QString order =
      pythonJson(beside, QStringLiteral("[t['object'] for t in d['changes']['transforms']]"));
  QStringList expected;
  // Builds the text just as json.dumps prints a list, with a comma and a space: [0, 1, 2].
  for (int i = 0; i < moved.count(); ++i) expected.append(QString::number(i));
  EXPECT_EQ(QStringLiteral("[%1]").arg(expected.join(QStringLiteral(", "))), order);

  // A scene named without a suffix saves beside it under its own name.
  app.sceneSettings->setFilenameScene(rig.scenes.filePath(QStringLiteral("my.scenes/house")));
  QDir(rig.scenes.path()).mkdir(QStringLiteral("my.scenes"));
  ASSERT_TRUE(app.saveConfig(QString(), false, false, true));
  EXPECT_TRUE(QFileInfo::exists(rig.scenes.filePath(QStringLiteral("my.scenes/house.prosket"))));
  EXPECT_FALSE(QFileInfo::exists(rig.scenes.filePath(QStringLiteral("my.prosket"))));
  app.sceneSettings->setFilenameScene(QString());
  // Without a path and without a scene name there is nowhere to save.
  EXPECT_FALSE(app.saveConfig(QString(), false, false, true));
}

TEST(TesmorAppDocuments, TheMainSceneOfADocumentOpensOrIsRefusedOrAsked) {
  SceneRig rig;
  SlotApp& app = *rig.app;
  app.openScene(rig.scene());
  const QString document = rig.scenes.filePath(QStringLiteral("work.prosket"));
  ASSERT_TRUE(app.saveConfig(document, false, false, true));

  // Its scene opens with it as its document.
  app.closeScene();
  EXPECT_TRUE(app.onFileOpenConfig(document, true));
  EXPECT_FALSE(app.lastLoadFailed);
  // The document was given explicitly, so its name and not the scene's becomes the current one.
  EXPECT_EQ(document, app.sceneSettings->filenameScene());
  EXPECT_EQ(rig.scene(), app.sceneSettings->filenameMainZEScene());

  // A main scene that is no scene file: refused.
  app.sceneSettings->setFilenameMainZEScene(rig.scenes.filePath(QStringLiteral("notes.txt")));
  ASSERT_TRUE(app.saveConfig(document, false, false, true));
  // The warning is answered from the script; its title tells it apart from the question asked
  // further down.
  rig.prompts.answerButton(QMessageBox::Ok);
  EXPECT_FALSE(app.loadConfig(document, true, true));
  ASSERT_EQ(1u, rig.prompts.asked.size());
  EXPECT_EQ(QStringLiteral("Error loading scene"), rig.prompts.asked[0].title);

  // None: asked; No refuses, Yes loads the settings.
  app.sceneSettings->setFilenameMainZEScene(QString());
  ASSERT_TRUE(app.saveConfig(document, false, false, true));
  rig.prompts.answerButton(QMessageBox::No);
  EXPECT_FALSE(app.loadConfig(document, true, true));
  rig.prompts.answerButton(QMessageBox::Yes);
  EXPECT_TRUE(app.loadConfig(document, true, true));
  // The warning from before and the two questions.
  ASSERT_EQ(3u, rig.prompts.asked.size());
  EXPECT_EQ(QStringLiteral("Load config or abort"), rig.prompts.asked[2].title);

  // A file that does not read: false, the roll back to 0.
  app.core->scene().view.params.rollAngle = 30;
  EXPECT_FALSE(app.loadConfig(rig.scenes.filePath(QStringLiteral("none.prosket")), false, true));
  EXPECT_EQ(0.0f, app.core->scene().view.params.rollAngle);
}

TEST(TesmorAppDocuments, TheDefaultsBesideTheProgramKeepThePerUserFileAway) {
  // A file left by an earlier run would hide whether this one creates it.
  QFile::remove(userDefaultsDocumentPath());
  {
    SceneRig rig;
    rig.defaultsBesideProgram();
    LogCapture log;
    rig.app->loadDefaultConfig();
    EXPECT_EQ(1, occurrences(log.text, "Default config loaded successfully."));
    EXPECT_FALSE(QFileInfo::exists(userDefaultsDocumentPath()));
  }
  {
    // Nothing lies beside the program this time, so the per-user file is expected to be created
    // with the built-in document in it.
    SceneRig rig;
    LogCapture log;
    rig.app->loadDefaultConfig();
    EXPECT_EQ(1, occurrences(log.text, "Default config loaded successfully."));
    ASSERT_TRUE(QFileInfo::exists(userDefaultsDocumentPath()));
    QFile seeded(userDefaultsDocumentPath());
    ASSERT_TRUE(seeded.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings::builtinDefaultsDocument(), seeded.readAll());
  }
  // Leaves no per-user defaults behind for the tests that follow.
  QFile::remove(userDefaultsDocumentPath());
}

TEST(TesmorAppLoaders, OnlyAUsersTableThatLoadedTurnsTheTableOn) {
  SceneRig rig;
  SlotApp& app = *rig.app;
  app.openScene(rig.scene());
  app.sceneSettings->setPostUseLUT(false);
  // The status is an error text here, which the path does not end with, so the switch stays off.
  app.onPostLUTOpen(rig.scenes.filePath(QStringLiteral("missing.cube")));
  EXPECT_FALSE(app.sceneSettings->postUseLUT());
  EXPECT_FALSE(app.sceneSettings->errorLUT().isEmpty());
  // An empty path must not turn the table on, even for a user's request.
  app.loadLUT(QString(), true);
  EXPECT_FALSE(app.sceneSettings->postUseLUT());
  const QString table = kData + QStringLiteral("/luts/size2_caps.cube");
  app.onPostLUTOpen(table);
  // The loader's own message is printed if the table was not accepted.
  EXPECT_TRUE(app.sceneSettings->postUseLUT()) << app.sceneSettings->errorLUT().toStdString();
  EXPECT_EQ(table, app.sceneSettings->filenameLUT());

  // Saved with the table switched off, the document reopens with it off.
  app.sceneSettings->setPostUseLUT(false);
  ASSERT_TRUE(app.saveConfig(QString(), false, false, true));
  // Reopening empties the table's path first and then takes it from the document saved beside the
  // scene. That counts as a reload, so the stored switch decides.
  app.openScene(rig.scene());
  EXPECT_EQ(table, app.sceneSettings->filenameLUT());
  EXPECT_FALSE(app.sceneSettings->postUseLUT());

  // An environment image that does not load keeps the mode.
  const int mode = app.sceneSettings->envMode();
  // The path is recorded along with the error, but the mode is not changed.
  app.onEnvOpen(rig.scenes.filePath(QStringLiteral("missing.exr")));
  EXPECT_EQ(mode, app.sceneSettings->envMode());
  EXPECT_EQ(QStringLiteral("Error loading env. image !"), app.sceneSettings->errorHDRI());
}

TEST(TesmorAppAppend, NothingToImportPlacementAndTheRecord) {
  SceneRig rig;
  SlotApp& app = *rig.app;
  app.openScene(rig.scene());
  // The expected offsets below treat Z as up; another axis would move the anchor.
  ASSERT_EQ(zedx::SceneSettings::kUpAxisZ, app.core->scene().settings.upAxis);
  const int before = app.hierarchy.count();
  const QString quad = rig.scene("quad.zemesh");

  // With the three switches off there is no category to ask for, so the append must fail and leave
  // the mirror and the records alone.
  app.appSettings->setImportGeometry(false);
  app.appSettings->setImportMaterials(false);
  app.appSettings->setImportLights(false);
  LogCapture log;
  // Twelve zeros: no placement.
  float none[12] = {};
  EXPECT_FALSE(app.appendScene(quad, none, true));
  EXPECT_NE(std::string::npos, log.text.find("Failed to append scene \"" + quad.toStdString() + "\" !"));
  EXPECT_EQ(before, app.hierarchy.count());
  EXPECT_TRUE(app.appendedScenes.empty());
  app.appSettings->setImportGeometry(true);

  // Where the file puts it, not recorded: the bounds of what came.
  zedx::ObjectTree& tree = app.core->scene().objectTree;
  EXPECT_TRUE(app.appendScene(quad, none, false));
  EXPECT_TRUE(app.appendedScenes.empty());
  ASSERT_GT(app.hierarchy.count(), before);
  const int32_t firstRoot = tree.nodeCount() - 1;
  (void)firstRoot;

  // At the origin with identity axes: the bottom centre lands on the origin.
  int32_t root = -1;
  float bounds[6] = {};
  // Loaded directly through the core to learn the bounds and the unplaced position. This passes by
  // the application, so it adds no undo entry and no import record.
  ASSERT_TRUE(app.core->loadScene(quad.toUtf8().constData(), 2, &root, bounds, 0));
  const ZUtils::Transform unplaced = tree.worldTransform(root);
  float placed[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_TRUE(app.appendScene(quad, placed, true));
  ASSERT_EQ(1u, app.appendedScenes.size());
  const int32_t placedRoot = app.appendedScenes[0].rootIndex;
  EXPECT_EQ(0.0f, app.appendedScenes[0].import.transform.offs.x);  // kept as given
  const ZUtils::Vector offset = tree.worldTransform(placedRoot).offs;
  // With identity axes the anchor is subtracted unchanged: the centre in x and y, and the lowest
  // point in z.
  EXPECT_FLOAT_EQ(unplaced.offs.x - (bounds[0] + bounds[3]) * 0.5f, offset.x);
  EXPECT_FLOAT_EQ(unplaced.offs.y - (bounds[1] + bounds[4]) * 0.5f, offset.y);
  EXPECT_FLOAT_EQ(unplaced.offs.z - bounds[2], offset.z);
  // The caller's array is changed as well, while the record checked above keeps the original 0.
  EXPECT_FLOAT_EQ(-(bounds[0] + bounds[3]) * 0.5f, placed[9]);
  // The appended root is selected, undoably.
  EXPECT_TRUE(tree.selection.contains(placedRoot));
  // The failed append and the direct load through the core left no entry.
  EXPECT_EQ(2, app.sceneUndo.size());  // each append's selection
  EXPECT_EQ(QStringLiteral("Select Objects"), app.sceneUndo.undoText());
  // The record goes into the document.
  ASSERT_TRUE(app.saveConfig(QString(), false, false, true));
  // Three appends were tried and one asked to be recorded and succeeded.
  EXPECT_EQ(QStringLiteral("1"), pythonJson(rig.scenes.filePath(QStringLiteral("nodes.prosket")),
                                            QStringLiteral("len(d['changes']['imports'])")));
}

// Two nodes share one mesh of two triangles under the same group, and a lamp hangs above them, so
// there is a light to list as well as objects.
constexpr const char kLitScene[] =
    "SettingsUnitsInfo units { meters_scale = 1; scene_upDir = Vector(0, 0, 1); }\n"
    "GeomStaticMesh plane { vertices = ListVector(Vector(-2,-2,0), Vector(2,-2,0), Vector(2,2,0), "
    "Vector(-2,2,0));"
    " faces = ListInt(0,1,2, 0,2,3); }\n"
    "Node floor { geometry = plane; scene_name = ListString(\"Floor\", \"room/Floor\"); }\n"
    "Node wall { geometry = plane; scene_name = ListString(\"Wall\", \"room/Wall\"); }\n"
    "LightOmni lamp { intensity = 1; color = AColor(1, 1, 1, 1);"
    " transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0, 0, 2)); }\n";

TEST(TesmorAppHierarchy, LightsSelectParentsAndClosingTwice) {
  SceneRig rig;
  SlotApp& app = *rig.app;
  QFile file(rig.scene("lit.zescene"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kLitScene);
  // Closed before opening the scene, so that the buffered text is on disk when the importer reads
  // it.
  file.close();
  app.openScene(rig.scene("lit.zescene"));
  ASSERT_FALSE(app.lastLoadFailed);
  ASSERT_FALSE(app.lightEntries.empty());

  // A light with an entry gets its name and 0x8; without one, neither.
  for (const TesmorApp::SceneLightEntry& light : app.lightEntries)
    if (const HierarchyEntry* entry = app.hierarchy.find(light.entry.uid)) {
      EXPECT_TRUE(entry->flags & HierarchyEntry::kLight);
      EXPECT_STREQ(entry->name.c_str(), light.name.c_str());
    }
  // With the mirror empty no light finds its entry. The list must still have its full length, with
  // empty names and one widget for each light.
  app.hierarchy.clear();
  rig.window->sceneUi.calls.clear();
  app.initLightsUI();
  for (const TesmorApp::SceneLightEntry& light : app.lightEntries) EXPECT_EQ(0, light.name.length());
  EXPECT_EQ(int(app.lightEntries.size()), rig.sceneCalls(QStringLiteral("addLightWidget(")).size());
  for (const QString& call : rig.sceneCalls(QStringLiteral("addLightWidget(")))
    EXPECT_TRUE(call.endsWith(", )"));
  // Puts the mirror back in step with the tree.
  app.fillHierarchyList(-1);

  // Two siblings: their parent, in one undo entry.
  app.openScene(rig.scene());
  zedx::ObjectTree& tree = app.core->scene().objectTree;
  int32_t floor = -1, wall = -1;
  // Looks for the first two objects with the same parent. Both loops stop as soon as wall is set.
  for (int32_t i = 0; i < tree.nodeCount() && wall < 0; ++i)
    for (int32_t j = i + 1; j < tree.nodeCount() && wall < 0; ++j)
      if (tree.node(i).parent >= 0 && tree.node(i).parent == tree.node(j).parent) {
        floor = i;
        wall = j;
      }
  ASSERT_GE(wall, 0);
  const int32_t parent = tree.node(floor).parent;
  zedx::IdList siblings;
  siblings.append(floor);
  siblings.append(wall);
  tree.selection.addIds(siblings);
  app.onSelectParents();
  // Opening the scene emptied the stack, so this one entry is the selection of the parents.
  EXPECT_EQ(1, app.sceneUndo.size());
  EXPECT_TRUE(tree.selection.contains(parent));

  // Roots alone: nothing, no entry.
  tree.selection.clear();
  zedx::IdList roots;
  for (int32_t i = 0; i < tree.nodeCount(); ++i)
    if (tree.node(i).parent < 0) roots.append(i);
  tree.selection.addIds(roots);
  app.onSelectParents();
  // Still the entry from before: with no parent to add, none is pushed.
  EXPECT_EQ(1, app.sceneUndo.size());

  rig.window->sceneUi.calls.clear();
  app.closeScene();
  // The second call works on an application that is already empty and must succeed as well.
  app.closeScene();
  EXPECT_EQ(0, app.hierarchy.count());
  EXPECT_TRUE(app.lightEntries.empty());
  EXPECT_TRUE(app.cameras.isEmpty());
  EXPECT_TRUE(app.sceneSettings->filenameScene().isEmpty());
  // The window is cleared by each call, even if nothing was open.
  EXPECT_EQ(2, rig.sceneCalls(QStringLiteral("clearSceneUi()")).size());
}

}  // namespace
