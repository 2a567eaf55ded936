// The live link's renderer objects: change blocks (their validation, each code, the
// mends against outside input), the change collection and dependency tracking, the
// interface answers, and whole frames: a scene sent in blocks, loaded once, then edits
// that the next frame applies by rebuilding only what changed.
#include "import/sceneimport/scene_import_test_util.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <string>

#include "import/sceneimport/change_block_writer.h"
#include "import/sceneimport/live_link_renderers.h"
#include "renderer/gpu/testing/captured_log.h"
#include "zeth/zeth_plugin.h"

namespace zedx {
namespace {

using testing::CapturedLog;
using ZUtils::ZethParameterType;

// The live-link scene over the descriptor library, with its distributed renderer.
struct LiveBed {
  DefaultPluginManager* manager = newDefaultPluginManager();
  LocalPluginManager* local;
  ZUtils::ZethScene* scene;
  TesmorZethDistributedRenderer* renderer;

  LiveBed() {
    // Must come before any use of type(), which looks plug-ins up by the names this library
    // describes and uses the result without a check.
    manager->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
    local = new LocalPluginManager(manager);
    scene = new ZUtils::ZethScene(local, nullptr, ZUtils::ZethScene::modeLiveLink);
    renderer = new TesmorZethDistributedRenderer(scene);
  }
  ~LiveBed() {
    // Reverse order of creation: the renderer was built on the scene, the scene on the local
    // manager, and that one on the default manager, which is released, not deleted.
    delete renderer;
    delete scene;
    delete local;
    manager->release();
  }
  PluginID type(const char* name) { return manager->findPluginDesc(name)->getPluginID(); }
  void apply(const ChangeBlockWriter& writer) {
    const std::vector<uint8_t> block = writer.bytes();
    renderer->applyChanges(block.data(), uint32_t(block.size()));
  }
  // Takes raw bytes, so a test can send a block it has damaged by hand.
  void apply(const std::vector<uint8_t>& block) { renderer->applyChanges(block.data(), uint32_t(block.size())); }
  ZUtils::ZethPlugin* byName(const char* name) { return ZUtils::zethPluginOf(scene->findInstanceByName(name)); }
  ZUtils::ZethPlugin* byId(uint64_t id) { return ZUtils::zethPluginOf(scene->findInstanceById(id)); }
  // A mesh (id 1) and a node (id 2) using it, sent and complete.
  void sendSmallScene() {
    // The writer's argument is the block's end index, which the renderer takes over as endIndex
    // when it accepts the block.
    ChangeBlockWriter w(1);
    w.newPlugin(1, type("GeomStaticMesh"), "mesh").newPlugin(2, type("Node"), "node").reference(2, "geometry", 1);
    // Both instances stay in addedIds after this. A test that wants to see edits in changedIds has
    // to call releasePendingNodes first, since edits to a newly added instance are not listed as
    // changes.
    w.code(AC_SCENE_SENT).code(AC_CHANGE_COMPLETE);
    apply(w);
  }
};

std::string int32Bytes(int32_t v) { return ChangeBlockWriter::bytesOf(v); }

TEST(ChangeBlocks, MalformedBlocksChangeNothingNotEvenTheEndIndex) {
  LiveBed bed;
  bed.renderer->activate();
  // One good block sets the end index to 7. Each bad block below carries a higher one, so an index
  // still at 7 shows that the block was refused.
  bed.apply(ChangeBlockWriter(7).newPlugin(5, bed.type("Node"), "first"));
  ASSERT_EQ(bed.renderer->endIndex, 7);

  // 16 bytes with the magic and a count of 1: the record does not fit.
  std::vector<uint8_t> header = ChangeBlockWriter(9).bytes();
  // A writer without records gives only the header. Byte 4 is the low byte of its record count.
  header[4] = 1;
  ASSERT_EQ(header.size(), 16u);
  bed.apply(header);
  EXPECT_EQ(bed.renderer->endIndex, 7);

  // The last payload one byte past the size voids the earlier records too.
  std::vector<uint8_t> past = ChangeBlockWriter(10).newPlugin(6, bed.type("Node"), "second").newPlugin(7, bed.type("Node"), "third").bytes();
  // Only the size passed is short; the buffer stays whole so that it can be sent in full at the
  // end. The record of "second" fits inside the shortened size, so its absence shows that every
  // record is measured before the first is applied.
  bed.renderer->applyChanges(past.data(), uint32_t(past.size() - 1));
  EXPECT_EQ(bed.renderer->endIndex, 7);
  EXPECT_EQ(bed.byName("second"), nullptr);

  // A negative length and a length that would wrap a 32-bit sum.
  for (uint32_t n : {0xFFFFFFFFu, 0x7FFFFFF0u}) {
    std::vector<uint8_t> bad = ChangeBlockWriter(11).newPlugin(8, bed.type("Node"), "fourth").bytes();
    // The first record follows the 16-byte header and has its payload length 4 bytes in.
    // 0xFFFFFFFF reads as -1 when signed. 0x7FFFFFF0 is positive, but adding 16 gives 0x80000000,
    // one more than a signed 32-bit number can hold.
    std::memcpy(bad.data() + 16 + 4, &n, 4);
    bed.apply(bad);
    EXPECT_EQ(bed.renderer->endIndex, 7) << n;
  }
  std::vector<uint8_t> wrongMagic = ChangeBlockWriter(12).code(AC_SCENE_SENT).bytes();
  wrongMagic[0] = 'X';
  bed.apply(wrongMagic);
  // The record in the block would have set this flag, so 0 shows that it was not applied.
  EXPECT_EQ(bed.renderer->sceneSent, 0);
  // The whole block as sent is taken.
  bed.apply(past);
  EXPECT_EQ(bed.renderer->endIndex, 10);
  EXPECT_NE(bed.byName("third"), nullptr);
}

TEST(ChangeBlocks, CodesAreTheLowSixBitsAndUnknownCodesDoNothing) {
  LiveBed bed;
  bed.renderer->activate();
  bed.sendSmallScene();
  ASSERT_EQ(bed.scene->instanceCount(), 2);
  // Each record names id 2, the node, so a code wrongly taken for a deletion or an edit would show
  // in the count or in changedIds. The last entry is 0x49; its low six bits give 9, which is
  // already in the list as an unknown code.
  for (uint32_t code : {1u, 4u, 9u, 11u, 12u, 63u, 0x40u | 9u}) {
    bed.apply(ChangeBlockWriter(2).record(code, 2));
    EXPECT_EQ(bed.scene->instanceCount(), 2) << code;
    EXPECT_TRUE(bed.renderer->changedIds.empty()) << code;
  }
  // 0x45 is 0x40 plus 5. The upper bit is dropped and code 5 empties the scene.
  bed.apply(ChangeBlockWriter(3).record(0x45, 0));  // AC_CLEAR_SCENE
  EXPECT_EQ(bed.scene->instanceCount(), 0);
}

TEST(ChangeBlocks, NamesAndPathsMustEndInsideThePayload) {
  LiveBed bed;
  bed.renderer->activate();
  bed.sendSmallScene();
  // Takes node 2 out of addedIds. Otherwise the checks on changedIds below would pass even if a
  // bad value were accepted.
  bed.renderer->releasePendingNodes();
  // AC_NEW_PLUGIN whose name has no terminator.
  bed.apply(ChangeBlockWriter(2).record(AC_NEW_PLUGIN, 9, bed.type("Node"), "open"));
  EXPECT_EQ(bed.byId(9), nullptr);
  EXPECT_FALSE(bed.renderer->addedIds.contains(9));
  // A parameter name without its terminator, one longer than 512 characters, a kind cut short.
  const std::string longName(600, 'n');
  // The second payload is complete apart from its name: 600 characters, a terminator, a kind word
  // and a value word. The third has 11 bytes, the 8 of the name, its terminator and only 2 of the
  // kind's 4.
  for (const std::string& payload : {std::string("nsamples"), longName + std::string(1, '\0') + int32Bytes(0) + int32Bytes(3),
                                     std::string("nsamples\0\0\0", 11)}) {
    bed.apply(ChangeBlockWriter(3).record(AC_PARAMVALUE_CHANGED, 2, 0, payload));
    EXPECT_TRUE(bed.renderer->changedIds.empty()) << payload.size();
  }
  // AC_PLUGIN_REPLACED needs the whole old id.
  bed.apply(ChangeBlockWriter(4).record(AC_PLUGIN_REPLACED, 20, 0, std::string("\x02\0\0\0", 4)));
  EXPECT_NE(bed.byId(2), nullptr);
  EXPECT_EQ(bed.byId(20), nullptr);
  // With all eight bytes the instance moves from id 2 to id 20 and is no longer found under the
  // old one.
  bed.apply(ChangeBlockWriter(5).record(AC_PLUGIN_REPLACED, 20, 0, ChangeBlockWriter::bytesOf(uint64_t(2))));
  EXPECT_EQ(bed.byId(2), nullptr);
  EXPECT_NE(bed.byId(20), nullptr);
}

TEST(ChangeBlocks, AValueShorterThanItsKindIsSkipped) {
  LiveBed bed;
  bed.renderer->activate();
  bed.sendSmallScene();
  // The byte counts follow from 4-byte parts: a vector is 3 of them, a matrix 3 rows or 36 bytes,
  // and a transform a matrix plus a 12-byte offset, 48. Each texture kind has the size of a plain
  // value.
  const struct {
    ZethParameterType kind;
    int bytes;
  } kinds[] = {{ZUtils::paramInt, 4},        {ZUtils::paramFloat, 4},         {ZUtils::paramDouble, 8},
               {ZUtils::paramBool, 4},       {ZUtils::paramVector, 12},       {ZUtils::paramColor, 12},
               {ZUtils::paramAColor, 16},    {ZUtils::paramMatrix, 36},       {ZUtils::paramTransform, 48},
               {ZUtils::paramTexture, 16},   {ZUtils::paramTextureFloat, 4},  {ZUtils::paramTextureInt, 4},
               {ZUtils::paramTextureVector, 12}, {ZUtils::paramTextureMatrix, 36}, {ZUtils::paramTextureTransform, 48}};
  for (const auto& k : kinds) {
    // Empties changedIds again, since the previous round ended with an accepted value that put id
    // 2 there.
    bed.renderer->releasePendingNodes();
    // One byte short of the kind's size. The parameter is the same for all kinds, so the test is
    // about the length against the kind sent, not about whether the parameter suits the value.
    bed.apply(ChangeBlockWriter(2).param(2, "nsamples", k.kind, std::string(size_t(k.bytes - 1), '\x01')));
    EXPECT_TRUE(bed.renderer->changedIds.empty()) << k.kind;
    bed.apply(ChangeBlockWriter(3).param(2, "nsamples", k.kind, std::string(size_t(k.bytes), '\x01')));
    EXPECT_TRUE(bed.renderer->changedIds.contains(2)) << k.kind;
  }
  bed.renderer->releasePendingNodes();
  // A list is not carried; a string needs its terminator; a reference its id after a 0 word.
  bed.apply(ChangeBlockWriter(4).param(2, "nsamples", ZUtils::paramList, std::string(64, '\0')));
  bed.apply(ChangeBlockWriter(5).param(2, "user_attributes", ZUtils::paramString, "abc"));
  // A first word of 0 says that an id follows, but only 4 of its 8 bytes are there. The node must
  // keep the reference it had.
  bed.apply(ChangeBlockWriter(6).param(2, "geometry", ZUtils::paramPlugin, std::string(8, '\0')));
  EXPECT_TRUE(bed.renderer->changedIds.empty());
  EXPECT_EQ(getPluginParam(bed.byId(2), "geometry"), bed.byId(1));
  // The values in the agreed layouts arrive.
  ZUtils::Transform moved;
  moved.offs = {4, 5, 6};
  // The string is built with an explicit length of 4 so that its terminator is sent; from the
  // plain literal only "abc" would go out.
  bed.apply(ChangeBlockWriter(7)
                .param(2, "nsamples", ZUtils::paramInt, int32Bytes(3))
                .param(2, "user_attributes", ZUtils::paramString, std::string("abc\0", 4))
                .transform(2, "transform", moved));
  EXPECT_EQ(getIntParam(bed.byId(2), "nsamples"), 3);
  EXPECT_EQ(getStringParam(bed.byId(2), "user_attributes"), ZUtils::RefString("abc"));
  EXPECT_EQ(getTransformParam(bed.byId(2), "transform").offs, (ZUtils::Vector{4, 5, 6}));
  // Another first word than 0 clears the reference.
  bed.apply(ChangeBlockWriter(8).param(2, "geometry", ZUtils::paramPlugin, int32Bytes(1)));
  EXPECT_EQ(getPluginParam(bed.byId(2), "geometry"), nullptr);
}

TEST(ChangeBlocks, TrackingOfAddedChangedAndDeletedInstances) {
  LiveBed bed;
  bed.renderer->activate();
  bed.sendSmallScene();
  // Values of an instance the client added in this set do not make it "changed".
  EXPECT_TRUE(bed.renderer->addedIds.contains(2));
  EXPECT_TRUE(bed.renderer->changedIds.empty());
  // Stands for a loaded node: 5 is the number under which the importer would know its instance.
  bed.renderer->setDependency(bed.byId(2), kDependencyNode, 5);
  bed.renderer->releasePendingNodes();

  // Delete, then create by the same name in the same set: the node follows the new id.
  bed.apply(ChangeBlockWriter(2).deletePlugin(2).newPlugin(30, bed.type("Node"), "node").reference(30, "geometry", 1));
  EXPECT_FALSE(bed.renderer->addedIds.contains(30));
  EXPECT_TRUE(bed.renderer->changedIds.contains(30));
  EXPECT_FALSE(bed.renderer->deletedIds.contains(2));
  ASSERT_NE(bed.renderer->findDependency(30), nullptr);
  EXPECT_EQ(bed.renderer->findDependency(30)->value, 5);
  EXPECT_EQ(bed.renderer->findDependency(2), nullptr);
  LiveLinkChangeBatch batch;
  bed.renderer->collectChanges(batch);
  // The importer sees one edit of instance 5, now described by the new plug-in, instead of a
  // deletion and an addition.
  ASSERT_EQ(batch.changedNodes.count(), 1);
  EXPECT_EQ(batch.changedNodes[0].key, 5);
  EXPECT_EQ(batch.changedNodes[0].plugin, bed.byId(30));
  EXPECT_EQ(batch.deletedInstances.count(), 0);
  EXPECT_EQ(batch.newNodes.count(), 0);

  // A complete set ends the name memory: a later same name is a new instance.
  bed.apply(ChangeBlockWriter(3).deletePlugin(30).code(AC_CHANGE_COMPLETE));
  EXPECT_TRUE(bed.renderer->deletedNames.empty());
  bed.apply(ChangeBlockWriter(4).newPlugin(31, bed.type("Node"), "node"));
  EXPECT_TRUE(bed.renderer->addedIds.contains(31));
  EXPECT_TRUE(bed.renderer->deletedIds.contains(30));
}

TEST(ChangeBlocks, AppendTakesOnlyRegularSceneFilesAndLogsEveryRequest) {
  CapturedLog log;
  LiveBed bed;
  bed.renderer->activate();
  const std::string folder = ::testing::TempDir();
  // The mixed case is deliberate: the extension has to be accepted whatever its case, while the
  // .txt file below is refused.
  const std::string scene = folder + "/append_cameras.ZEScene";
  std::ofstream(scene) << "RenderView view { fov = 1; }\nNode extra { }\n";
  const std::string other = folder + "/append_cameras.txt";
  std::ofstream(other) << "Node stolen { }\n";
  // Cleared so that the last check sees only what the append does to it.
  bed.renderer->cameraChanged = 0;
  // A wrong extension, a folder and a missing file. Each path ends with its terminator, so it is
  // the file that gets refused and not the payload.
  for (const std::string& refused : {other, folder, folder + "/missing.zescene"}) {
    bed.apply(ChangeBlockWriter(1).record(AC_APPEND_FILE, 0, 0, refused + std::string(1, '\0')));
    EXPECT_EQ(log.count("Live link: refused to append \"" + refused + "\""), 1) << refused;
  }
  EXPECT_EQ(bed.byName("stolen"), nullptr);
  bed.apply(ChangeBlockWriter(2).record(AC_APPEND_FILE, 0, 0, scene));  // no terminator
  EXPECT_EQ(bed.byName("extra"), nullptr);
  bed.apply(ChangeBlockWriter(3).record(AC_APPEND_FILE, 0, 0, scene + std::string(1, '\0')));
  EXPECT_EQ(log.count("Live link: appending \"" + scene + "\""), 1);
  ASSERT_NE(bed.byName("extra"), nullptr);
  // The cameras are found again, without raising the camera flag.
  EXPECT_TRUE(bed.renderer->cameraIds.contains(bed.byName("view")->getInstanceId()));
  EXPECT_EQ(bed.renderer->cameraChanged, 0);
}

// Which of the watched files were opened while it lived.
class OpenWatch {
 public:
  // Non-blocking, so that opened() stops when the queue is empty instead of waiting for another
  // event.
  explicit OpenWatch(const std::vector<std::string>& files) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The files must exist by now, because a watch can be set only on an existing path. The watch
    // number the kernel returns is the key that leads an event back to its file.
    for (const std::string& file : files) names_[inotify_add_watch(fd_, file.c_str(), IN_OPEN)] = file;
  }
  ~OpenWatch() { close(fd_); }
  // Reading takes the events out of the queue, so a second call would report only what was opened
  // since the first.
  std::set<std::string> opened() {
    std::set<std::string> seen;
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buffer[16384];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0)
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Kept without the folder, so that the cases can list plain file names.
        seen.insert(std::filesystem::path(names_[event->wd]).filename().string());
        // Events vary in size: a fixed part followed by event->len bytes of name. Stepping by the
        // fixed part alone would lose the start of the next one.
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    return seen;
  }

 private:
  int fd_;
  std::map<int, std::string> names_;
};

TEST(ChangeBlocks, AppendReadsOnlyTheNamedFileAndSceneFilesBelowItsFolder) {
  namespace fs = std::filesystem;
  // The process id keeps test runs side by side out of each other's files; a folder left by an
  // earlier run with the same id is removed first.
  const fs::path root = fs::path(::testing::TempDir()) / ("append_table_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "secret");
  fs::create_directories(root / "scenes/sub");
  const auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };
  write(root / "secret/stolen.zescene", "Node stolen { }\n");
  write(root / "scenes/notes.txt", "Node noted { }\n");
  write(root / "scenes/sub/part.zescene", "Node part { }\n");
  write(root / "scenes/plain.zescene", "Node plain { }\n");
  // The link has the right extension and leads to a regular scene file, so only a check on the
  // link itself can refuse it.
  fs::create_symlink(root / "secret/stolen.zescene", root / "scenes/link.zescene");
  // Through this folder link a path can look as if it stayed below the scene's folder while it
  // leads to the other one.
  fs::create_directory_symlink(root / "secret", root / "scenes/linked");
  // Each include stands on the first line of its file, which is why the expected messages below
  // carry ":1:". The file's own node comes after it and shows whether reading went on past a
  // refused include.
  write(root / "scenes/outside.zescene", "include \"../secret/stolen.zescene\"\nNode outside { }\n");
  write(root / "scenes/absolute.zescene", "include \"" + (root / "secret/stolen.zescene").string() + "\"\nNode absolute { }\n");
  write(root / "scenes/notes.zescene", "include \"notes.txt\"\nNode notes { }\n");
  write(root / "scenes/vialink.zescene", "include \"linked/stolen.zescene\"\nNode vialink { }\n");
  write(root / "scenes/inside.zescene", "include \"sub/part.zescene\"\nNode inside { }\n");
  write(root / "scenes/insideabsolute.zescene",
        "include \"" + (root / "scenes/sub/part.zescene").string() + "\"\nNode insideabsolute { }\n");
  // Opening a pipe for reading waits for a writer, and there is none here, so a plain blocking
  // open would hang the test.
  ASSERT_EQ(mkfifo((root / "scenes/fifo.zescene").c_str(), 0600), 0);
  // Only the possible include targets and the plain scene are watched. The including files are
  // read as well but do not show up, so "outside.zescene" expects an empty set of opened files.
  const std::vector<std::string> watched = {root / "secret/stolen.zescene", root / "scenes/notes.txt",
                                            root / "scenes/sub/part.zescene", root / "scenes/plain.zescene"};
  struct Case {
    const char* file;
    std::set<std::string> added;  // of stolen, noted, part, plain and the file's own node
    std::set<std::string> opened;
    const char* logged;
  };
  const Case cases[] = {
      {"link.zescene", {}, {}, "refused to append"},
      {"outside.zescene", {"outside"}, {}, "included file outside the scene's folder"},
      {"absolute.zescene", {"absolute"}, {}, "included file outside the scene's folder"},
      {"notes.zescene", {"notes"}, {}, "included file is not a .zescene file"},
      {"vialink.zescene", {"vialink"}, {}, "cannot open included file \"linked/stolen.zescene\" (a link, or not a regular file)"},
      {"inside.zescene", {"inside", "part"}, {"part.zescene"}, "appending"},
      {"insideabsolute.zescene", {"insideabsolute", "part"}, {"part.zescene"}, "appending"},
      {"fifo.zescene", {}, {}, "refused to append"},
      {"plain.zescene", {"plain"}, {"plain.zescene"}, "appending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The log and the scene are new for each case, so neither the message counts nor the nodes
    // carry over.
    CapturedLog log;
    LiveBed bed;
    bed.renderer->activate();
    // Set up last before the block is applied, so that only files opened by the append are
    // reported.
    OpenWatch watch(watched);
    const std::string path = (root / "scenes" / c.file).string();
    bed.apply(ChangeBlockWriter(1).record(AC_APPEND_FILE, 0, 0, path + std::string(1, '\0')));
    EXPECT_EQ(watch.opened(), c.opened);
    const std::string own = fs::path(c.file).stem().string();
    std::set<std::string> added;
    // For plain.zescene the file's own name is in this list twice; the set keeps it once.
    for (const std::string& name : {std::string("stolen"), std::string("noted"), std::string("part"),
                                    std::string("plain"), own})
      if (bed.byName(name.c_str())) added.insert(name);
    EXPECT_EQ(added, c.added);
    // The request's own line, and for a skipped include the parse error with its place.
    const std::string logged = c.logged;
    // Two kinds of expected line. "refused to append" and "appending" belong to the request
    // itself; anything else is a parse error, reported with path and line.
    const bool request = logged == "refused to append" || logged == "appending";
    EXPECT_EQ(log.count("Live link: " + (request ? logged : path + ":1: " + logged)), 1);
    // A refused or smooth append logs one line. For outside.zescene there are two: the "appending"
    // line and the parse error about its include.
    EXPECT_EQ(log.count("Live link: "), request ? 1 : 2);
  }
  fs::remove_all(root);
}

TEST(ChangeBlocks, ActivationsCountAndEmptyTheScene) {
  LiveBed bed;
  bed.renderer->activate();
  bed.sendSmallScene();
  // Makes a dependency node, so that the zero from liveNodes() below shows that activation dropped
  // it.
  bed.renderer->getDependencyNode(bed.byId(2));
  EXPECT_EQ(bed.renderer->sceneSent, 1);
  // Two activations with no deactivation between them still count as two, on top of the first: 3.
  bed.renderer->activate();
  bed.renderer->activate();
  EXPECT_EQ(bed.renderer->activationCount, 3);
  EXPECT_EQ(bed.scene->instanceCount(), 0);
  EXPECT_EQ(bed.renderer->liveNodes(), 0);
  EXPECT_EQ(bed.renderer->sceneSent, 0);
  EXPECT_TRUE(bed.renderer->addedIds.empty());
  bed.sendSmallScene();
  // Deactivation empties the scene but leaves the count alone. The count has to keep rising,
  // because the idle tick compares it with the acknowledged activation to notice a new client.
  bed.renderer->deactivate();
  EXPECT_EQ(bed.renderer->active, 0);
  EXPECT_EQ(bed.renderer->activationCount, 3);
  EXPECT_EQ(bed.scene->instanceCount(), 0);
}

TEST(ChangeCollection, WhatEachListGets) {
  LiveBed bed;
  bed.renderer->activate();
  ChangeBlockWriter w(1);
  // One plug-in of each sort, so a count of 1 in a list shows that nothing else was sorted into
  // it. The mesh and the material are new as well but are not expected in the lists checked here.
  w.newPlugin(1, bed.type("GeomStaticMesh"), "mesh").newPlugin(2, bed.type("Node"), "node");
  w.newPlugin(3, bed.type("Instancer"), "inst").newPlugin(4, bed.type("LightOmni"), "lamp");
  w.newPlugin(5, bed.type("MtlSingleBRDF"), "mtl").newPlugin(6, bed.type("RenderView"), "view");
  w.code(AC_CHANGE_COMPLETE);
  bed.apply(w);
  LiveLinkChangeBatch batch;
  bed.renderer->collectChanges(batch);
  EXPECT_EQ(batch.newNodes.count(), 1);
  EXPECT_EQ(batch.newInstancers.count(), 1);
  ASSERT_EQ(batch.newLights.count(), 1);
  EXPECT_EQ(batch.newLights[0], bed.byId(4));
  EXPECT_TRUE(batch.cameraChanged);
  EXPECT_EQ(batch.cameraPlugins.count(), 1);
  // Emptied by hand before the batch is used again, so the zero counts that follow speak for the
  // second collection alone.
  batch.release();

  // Forgets which ids are pending but keeps the instances, which the edits below go on using.
  bed.renderer->releasePendingNodes();
  bed.renderer->collectChanges(batch);
  EXPECT_FALSE(batch.cameraChanged);
  EXPECT_EQ(batch.newNodes.count() + batch.newLights.count() + batch.newInstancers.count(), 0);

  // A material without a node reaches no list; with one, its changes do.
  bed.apply(ChangeBlockWriter(2).param(5, "nsamples", ZUtils::paramInt, int32Bytes(1)));
  bed.renderer->collectChanges(batch);
  EXPECT_EQ(batch.changedMaterials.count(), 0);
  // The four numbers all differ, so each entry in the lists below can be traced to its plug-in.
  bed.renderer->setDependency(bed.byId(5), kDependencyMaterial, 9);
  bed.renderer->setDependency(bed.byId(1), kDependencyGeometry, 12);
  bed.renderer->setDependency(bed.byId(4), kDependencyLight, 3);
  bed.renderer->setDependency(bed.byId(3), kDependencyInstancer, 8);
  // The material is not in this block. It is still reported below because its edit from the block
  // before was never released.
  bed.apply(ChangeBlockWriter(3).param(1, "nsamples", ZUtils::paramInt, int32Bytes(1)).deletePlugin(4).deletePlugin(3));
  LiveLinkChangeBatch next;
  bed.renderer->collectChanges(next);
  ASSERT_EQ(next.changedMaterials.count(), 1);
  EXPECT_EQ(next.changedMaterials[0].key, 9);
  ASSERT_EQ(next.changedGeometry.count(), 1);
  EXPECT_EQ(next.changedGeometry[0].key, 12);
  ASSERT_EQ(next.deletedLights.count(), 1);
  // Deletions are reported by number only, since the plug-in is gone by then. An instancer's
  // number goes to deletedObjects, not to a list of its own.
  EXPECT_EQ(next.deletedLights[0], 3);
  ASSERT_EQ(next.deletedObjects.count(), 1);
  EXPECT_EQ(next.deletedObjects[0], 8);
  // A changed camera without a node only raises the flag.
  EXPECT_FALSE(next.cameraChanged);
  // The camera has no dependency, yet its edit must be noticed, so it is followed through the flag
  // and not through a list.
  bed.apply(ChangeBlockWriter(4).param(6, "fov", ZUtils::paramFloat, ChangeBlockWriter::bytesOf(1.0f)));
  LiveLinkChangeBatch camera;
  bed.renderer->collectChanges(camera);
  EXPECT_TRUE(camera.cameraChanged);
  EXPECT_EQ(camera.changedLights.count() + camera.changedNodes.count(), 0);
  // Deleted nodes are forgotten when the update is taken.
  const int live = bed.renderer->liveNodes();
  bed.renderer->releasePendingNodes();
  // The two are the nodes of the light and the instancer deleted above. They had to last until
  // here so that the collection could still read their numbers.
  EXPECT_EQ(bed.renderer->liveNodes(), live - 2);
}

TEST(ChangeCollection, DependencyNodesAndGeometryByIndex) {
  LiveBed bed;
  bed.renderer->activate();
  bed.sendSmallScene();
  DependencyNode* node = bed.renderer->getDependencyNode(bed.byId(1));
  // The second call has to find the node made by the first; a second node for one id would split
  // its record.
  EXPECT_EQ(node, bed.renderer->getDependencyNode(bed.byId(1)));
  // A new node has kind 0 until setDependency gives it a kind and a value.
  EXPECT_EQ(node->kind, 0);
  bed.renderer->setDependency(bed.byId(1), kDependencyGeometry, 4);
  // A mesh dropped before the update is not found there again.
  bed.renderer->removeDependent(4);
  EXPECT_EQ(bed.renderer->findDependency(1), nullptr);
  bed.apply(ChangeBlockWriter(2).deletePlugin(1));
  LiveLinkChangeBatch batch;
  bed.renderer->collectChanges(batch);
  // The mesh was deleted by the client, but its index was forgotten before that, so there is
  // nothing left for the importer to drop.
  EXPECT_TRUE(batch.deletedGeometry.empty());
  bed.renderer->releasePendingNodes();
  bed.renderer->removeDependent(4);  // nothing left to forget
  // Freed nodes are reused before a new block is carved.
  for (int i = 0; i < TesmorZethDistributedRenderer::kNodeBlock + 5; ++i) {
    ChangeBlockWriter w(3 + i);
    w.newPlugin(uint64_t(100 + i), bed.type("Node"), "n" + std::to_string(i));
    bed.apply(w);
    bed.renderer->getDependencyNode(bed.byId(uint64_t(100 + i)));
  }
  // Exactly as many as the loop made: the mesh's node from the start is no longer counted.
  EXPECT_EQ(bed.renderer->liveNodes(), TesmorZethDistributedRenderer::kNodeBlock + 5);
}

TEST(LiveLinkRenderers, InterfaceAnswers) {
  TesmorZethPluginRenderer renderer;
  EXPECT_EQ(renderer.initialised, 0);
  renderer.init();
  auto* live = static_cast<ZUtils::LiveLinkInterface*>(renderer.newInterface(EXT_LIVE_LINK_INTERFACE));
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->getId(), EXT_LIVE_LINK_INTERFACE);
  EXPECT_STREQ(live->getName(), "EXT_LIVE_LINK_INTERFACE");
  EXPECT_EQ(live->getOwner(), &renderer);
  EXPECT_EQ(live->isActive(), 1);
  // The same object answers for two interfaces, each with its own id and name but the same owner.
  PluginInterface* base = renderer.newInterface(EXT_PLUGIN_RENDERER);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->getId(), EXT_PLUGIN_RENDERER);
  EXPECT_STREQ(base->getName(), "EXT_PLUGIN_RENDERER");
  EXPECT_EQ(base->getOwner(), &renderer);
  EXPECT_EQ(renderer.getPluginDesc(), nullptr);
  // An interface the renderer does not offer gives null and not some default object.
  EXPECT_EQ(renderer.newInterface(EXT_LIGHT), nullptr);

  LiveBed bed;
  auto* active = static_cast<ZUtils::DistributedRendererSetActiveInterface*>(
      bed.renderer->newInterface(EXT_DIST_REND_SET_ACTIVE_INTERFACE));
  ASSERT_NE(active, nullptr);
  EXPECT_STREQ(active->getName(), "EXT_DIST_REND_SET_ACTIVE_INTERFACE");
  EXPECT_EQ(active->getOwner(), nullptr);
  // Called through the interface, the switch has to reach the renderer it came from, which shows
  // in its active field.
  active->activate();
  EXPECT_EQ(bed.renderer->active, 1);
  active->deactivate();
  EXPECT_EQ(bed.renderer->active, 0);
  // The out argument may be null and decides the answer: 4 without it, 1 with it, and then 1 is
  // written there too.
  EXPECT_EQ(bed.renderer->minSequenceParamSize(nullptr, 0), 4);
  int out = 0;
  EXPECT_EQ(bed.renderer->minSequenceParamSize(&out, 0), 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(bed.renderer->minFrameDataSize(0), 8);
  EXPECT_EQ(bed.renderer->minFrameDataSize(1), 1);
  PStream* stream = bed.renderer->createStream(0, nullptr, 0);
  ASSERT_NE(stream, nullptr);
  // The stream goes back to the renderer that made it and is not deleted here.
  bed.renderer->releaseStream(stream, 0, 0);
  EXPECT_EQ(bed.renderer->cameraTypeIds.count(), 3);
}

// The scene's bundle stops a server only when one ran.
class CountingImporter : public SceneImporter {
 public:
  // Counts and does not call the base method, so the test never touches the real server code.
  ZUtils::ErrorCode doneServer() override {
    ++stops;
    return {};
  }
  int stops = 0;
};

TEST(LiveLinkRenderers, NoServerStopForAServerThatNeverRan) {
  for (bool ran : {false, true}) {
    // Declared outside the inner block because the rig uses it while being destroyed, and the
    // count is read only after that.
    CountingImporter importer;
    {
      testing::SceneRig rig(&importer);
      ASSERT_NE(rig.scene().pluginHostLink->pluginRenderer, nullptr);
      ASSERT_NE(dynamic_cast<TesmorZethDistributedRenderer*>(rig.scene().pluginHostLink->distributedRenderer), nullptr);
      // Its own renderer is a live link whose lock frames wait for; no renderer is none.
      EXPECT_TRUE(importer.hasLiveLink(rig.scene().pluginHostLink->distributedRenderer));
      EXPECT_FALSE(importer.hasLiveLink(nullptr));
      // Set by hand; no server is started. Only this flag decides whether the rig's end calls
      // doneServer.
      rig.scene().pluginHostLink->serverRunning = ran;
    }
    EXPECT_EQ(importer.stops, ran ? 1 : 0);
  }
}

// ---- frames ----

struct FrameBed : testing::ImportBed {
  TesmorZethDistributedRenderer* live() {
    // Relies on the scene creating its renderer through SceneImporter, as the test above checks
    // with a dynamic_cast.
    return static_cast<TesmorZethDistributedRenderer*>(scene().pluginHostLink->distributedRenderer);
  }
  PluginID type(const char* name) { return scene().pluginManager->findPluginDesc(name)->getPluginID(); }
  void apply(const ChangeBlockWriter& w) {
    const std::vector<uint8_t> block = w.bytes();
    // Runs on the test's own thread, in the place of the network thread, so edits and frames
    // follow each other in a fixed order.
    live()->applyChanges(block.data(), uint32_t(block.size()));
  }
  // What the idle tick does when a new client's scene is there.
  bool idleTick() {
    live()->lock();
    // Only the state is read under the lock; the load starts after it is given back.
    const bool reload = needsFullReload(live()->status());
    live()->unlock();
    if (reload) scene().loadScene(nullptr, kImportAll, false, nullptr, nullptr, nullptr, nullptr, true);
    return reload;
  }
  // An unknown number gives a default transform, so a test that expects a certain offset fails
  // instead of crashing.
  ZUtils::Transform instanceTransform(int32_t id) {
    TLASInstance* instance = scene().mainTLAS->findInstance(id);
    return instance ? instance->transform : ZUtils::Transform{};
  }
};

ZUtils::Transform at(float x) {
  ZUtils::Transform tm;
  tm.offs = {x, 0, 0};
  return tm;
}

TEST(LiveLinkFrames, EditsRebuildOnlyWhatChanged) {
  FrameBed bed;
  bed.live()->lookUpCameraTypes();
  bed.live()->activate();
  const PluginID mesh = bed.type("GeomStaticMesh"), node = bed.type("Node");
  ChangeBlockWriter scene(1);
  scene.newPlugin(1, mesh, "tri");
  // The mesh's lists as single values are not carried: the mesh comes from a file append.
  const std::string file = bed.write("live_mesh.zescene",
                                     "GeomStaticMesh box { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(0,1,0)); "
                                     "faces = ListInt(0,1,2); }\n");
  scene.record(AC_APPEND_FILE, 0, 0, file + std::string(1, '\0'));
  for (int i = 0; i < 3; ++i) {
    const uint64_t id = uint64_t(10 + i);
    scene.newPlugin(id, node, "node" + std::to_string(i));
    scene.transform(id, "transform", at(float(i)));
  }
  // The scene is marked as sent, but the set of changes is completed only by the second block,
  // which adds the references.
  bed.apply(scene.code(AC_SCENE_SENT));
  ASSERT_NE(bed.live()->scene()->findInstanceByName("box"), nullptr);
  // The mesh came out of the file, so the client did not choose its id. It has to be looked up
  // before nodes can refer to it, hence the second block.
  const uint64_t box = bed.live()->scene()->findInstanceByName("box")->getInstanceId();
  ChangeBlockWriter refs(2);
  for (int i = 0; i < 3; ++i) refs.reference(uint64_t(10 + i), "geometry", box);
  bed.apply(refs.code(AC_CHANGE_COMPLETE));

  // The idle tick loads the whole scene once; the frame has nothing more to apply.
  ASSERT_TRUE(bed.idleTick());
  EXPECT_FALSE(bed.idleTick());
  EXPECT_EQ(bed.scene().mainTLAS->instanceCount(), 3);
  // The load has already taken in everything up to the current end index, so the frame finds no
  // newer set.
  EXPECT_EQ(bed.scene().processPendingNodes(), 0u);
  LiveLinkDependency* moved = bed.live()->findDependency(11);
  ASSERT_NE(moved, nullptr);
  ASSERT_EQ(moved->kind, kDependencyNode);
  // Kept from before the edit: after the move the same number must still lead to the instance, now
  // at x = 7.
  const int32_t movedInstance = moved->value;
  const int32_t first = bed.live()->findDependency(10)->value;
  // The untouched node is compared before and after both edits, and so is the mesh count, to show
  // that its instance and mesh were left alone.
  const ZUtils::Transform firstBefore = bed.instanceTransform(first);
  const int meshes = bed.scene().mainTLAS->meshCount();

  // A move: the node's instance alone goes, nothing is loaded again.
  bed.apply(ChangeBlockWriter(3).transform(11, "transform", at(7)).code(AC_CHANGE_COMPLETE));
  EXPECT_EQ(bed.scene().processPendingNodes() & 4u, 4u);
  EXPECT_EQ(bed.instanceTransform(movedInstance).offs.x, 7.0f);
  EXPECT_EQ(bed.instanceTransform(first), firstBefore);
  EXPECT_EQ(bed.scene().mainTLAS->meshCount(), meshes);
  // The frame takes over the block's end index. With both at 3 the next call has nothing to do.
  EXPECT_EQ(bed.live()->appliedEndIndex, 3);
  EXPECT_EQ(bed.scene().processPendingNodes(), 0u);

  // A new node and a deletion in one set.
  ChangeBlockWriter edit(4);
  // The new node is built, placed and given its geometry within one set, so the frame sees it
  // complete.
  edit.newPlugin(20, node, "added").transform(20, "transform", at(9)).reference(20, "geometry", box);
  edit.deletePlugin(12).code(AC_CHANGE_COMPLETE);
  ASSERT_NE(bed.live()->findDependency(12), nullptr);
  bed.apply(edit);
  EXPECT_EQ(bed.scene().processPendingNodes() & 4u, 4u);
  // Three, less the deleted node 12, plus the new node 20. The count alone could not show this, so
  // the dependencies of both are checked as well.
  EXPECT_EQ(bed.scene().mainTLAS->instanceCount(), 3);
  ASSERT_NE(bed.live()->findDependency(20), nullptr);
  EXPECT_EQ(bed.instanceTransform(bed.live()->findDependency(20)->value).offs.x, 9.0f);
  EXPECT_EQ(bed.live()->findDependency(12), nullptr);
  EXPECT_EQ(bed.instanceTransform(first), firstBefore);
  EXPECT_EQ(bed.scene().mainTLAS->meshCount(), meshes);
}

// A key frame's transforms may hold what no file can: a node not finite or flattened is
// named at the load like one read from a file, and the rest of the scene loads.
TEST(LiveLinkFrames, SingularKeyFrameTransformsAreNamed) {
  CapturedLog log;
  FrameBed bed;
  bed.live()->lookUpCameraTypes();
  bed.live()->activate();
  const PluginID node = bed.type("Node");
  ChangeBlockWriter scene(1);
  const std::string file = bed.write("live_mesh.zescene", std::string(testing::kTriangleMesh));
  scene.record(AC_APPEND_FILE, 0, 0, file + std::string(1, '\0'));
  ZUtils::Transform nan = at(0), flat = at(1);
  // One bad number is enough to make the whole transform non-finite.
  nan.offs.y = std::numeric_limits<float>::quiet_NaN();
  // With its third row zero the matrix has two independent rows left, hence "rank 2" in the
  // message.
  flat.m.v[2] = ZUtils::Vector{0, 0, 0};
  const ZUtils::Transform transforms[3] = {at(2), nan, flat};
  for (int i = 0; i < 3; ++i) {
    scene.newPlugin(uint64_t(10 + i), node, "node" + std::to_string(i));
    scene.transform(uint64_t(10 + i), "transform", transforms[i]);
  }
  bed.apply(scene.code(AC_SCENE_SENT));
  const uint64_t tri = bed.live()->scene()->findInstanceByName("tri")->getInstanceId();
  ChangeBlockWriter refs(2);
  for (int i = 0; i < 3; ++i) refs.reference(uint64_t(10 + i), "geometry", tri);
  // The nodes get their geometry only in this second block. The load comes after it, so each
  // transform is judged once and each message is expected once.
  bed.apply(refs.code(AC_CHANGE_COMPLETE));
  ASSERT_TRUE(bed.idleTick());
  EXPECT_EQ(log.count("Node 'node1': non-finite transform, not drawn"), 1);
  EXPECT_EQ(log.count("Node 'node2': singular transform (rank 2), drawn flat"), 1);
  EXPECT_EQ(log.count("Node 'node0'"), 0);
  // Node 1 is not drawn but still has its instance, so the count covers all three.
  EXPECT_EQ(bed.scene().mainTLAS->instanceCount(), 3);
}

TEST(LiveLinkFrames, AnInstancerIsReplacedAsAWhole) {
  FrameBed bed;
  bed.live()->activate();
  // The node "item" is hidden and adds nothing by itself. "inst" places it twice, and "inner",
  // reached through "holder", places it once, which makes the 3 instances expected below.
  const std::string file = bed.write(
      "live_instancer.zescene",
      "GeomStaticMesh tri { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(0,1,0)); faces = ListInt(0,1,2); }\n"
      "Node item { geometry = tri; visible = 0; }\n"
      "Instancer inst { instances = List(0.0, List(0, Transform(Matrix(Vector(1,0,0),Vector(0,1,0),Vector(0,0,1)), "
      "Vector(1,0,0)), Transform(Matrix(Vector(0,0,0),Vector(0,0,0),Vector(0,0,0)), Vector(0,0,0)), item, item)); }\n"
      "Instancer2 inner { use_time_instancing = 0; instances = List(0.0, List(0, Transform(Matrix(Vector(1,0,0),"
      "Vector(0,1,0),Vector(0,0,1)), Vector(0,5,0)), Transform(Matrix(Vector(0,0,0),Vector(0,0,0),Vector(0,0,0)), "
      "Vector(0,0,0)), item)); }\n"
      "Node holder { geometry = inner; }\n");
  bed.apply(ChangeBlockWriter(1).record(AC_APPEND_FILE, 0, 0, file + std::string(1, '\0')).code(AC_CHANGE_COMPLETE));
  ASSERT_TRUE(bed.idleTick());
  EXPECT_EQ(bed.scene().mainTLAS->instanceCount(), 3);
  const uint64_t inst = bed.live()->scene()->findInstanceByName("inst")->getInstanceId();
  const uint64_t holder = bed.live()->scene()->findInstanceByName("holder")->getInstanceId();
  ASSERT_NE(bed.live()->findDependency(inst), nullptr);
  EXPECT_EQ(bed.live()->findDependency(inst)->kind, kDependencyInstancer);
  // "holder" is a Node, but its geometry is an instancer, so it is recorded as one and its
  // instances are replaced together.
  EXPECT_EQ(bed.live()->findDependency(holder)->kind, kDependencyInstancer);
  const int32_t number = bed.live()->findDependency(inst)->value;
  // The dependency's value has to be the key of the object in the loaded asset, because that is
  // how a later edit finds the instances to remove.
  ASSERT_FALSE(bed.scene().loadedAsset->objects.find(number).atEnd());

  // Hidden: its two instances go, the Instancer2's stays.
  bed.apply(ChangeBlockWriter(2).param(inst, "visible", ZUtils::paramBool, int32Bytes(0)).code(AC_CHANGE_COMPLETE));
  EXPECT_EQ(bed.scene().processPendingNodes() & 4u, 4u);
  EXPECT_EQ(bed.scene().mainTLAS->instanceCount(), 1);
  // Shown again, both instances have to be made anew, since hiding had removed them: 1 + 2 = 3.
  bed.apply(ChangeBlockWriter(3).param(inst, "visible", ZUtils::paramBool, int32Bytes(1)).code(AC_CHANGE_COMPLETE));
  bed.scene().processPendingNodes();
  EXPECT_EQ(bed.scene().mainTLAS->instanceCount(), 3);
  // Deleting the node over the Instancer2 drops its object.
  bed.apply(ChangeBlockWriter(4).deletePlugin(holder).code(AC_CHANGE_COMPLETE));
  bed.scene().processPendingNodes();
  // The one instance under "holder" goes and the two of "inst" stay.
  EXPECT_EQ(bed.scene().mainTLAS->instanceCount(), 2);
}

// A block that comes in after the full load converted the scene but before the scene marks
// it loaded belongs to the next frame.
class LateBlockImporter : public SceneImporter {
 public:
  ZUtils::ErrorCode createPlugins(Scene& scene, ZUtils::ZethScene* parsed, const char* path,
                                  SceneImportContext& context) override {
    // The real conversion runs first, so the block applied below can no longer be part of what was
    // loaded.
    ZUtils::ErrorCode error = SceneImporter::createPlugins(scene, parsed, path, context);
    if (late) {
      const std::vector<uint8_t> block = late->bytes();
      static_cast<TesmorZethDistributedRenderer*>(scene.pluginHostLink->distributedRenderer)
          ->applyChanges(block.data(), uint32_t(block.size()));
    }
    return error;
  }
  // Not owned and null by default, which leaves the load unchanged. While set, it must point at a
  // living writer.
  const ChangeBlockWriter* late = nullptr;
};

TEST(LiveLinkFrames, ABlockDuringTheFullLoadIsAppliedByTheNextFrame) {
  LateBlockImporter importer;
  testing::SceneRig rig(&importer);
  Scene& scene = rig.scene();
  scene.pluginManager->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
  auto* live = static_cast<TesmorZethDistributedRenderer*>(scene.pluginHostLink->distributedRenderer);
  const PluginID node = scene.pluginManager->findPluginDesc("Node")->getPluginID();
  // Counts as the first activation, the number the load is expected to acknowledge below.
  live->activate();
  const std::vector<uint8_t> first =
      ChangeBlockWriter(1).newPlugin(1, node, "a").code(AC_SCENE_SENT).code(AC_CHANGE_COMPLETE).bytes();
  live->applyChanges(first.data(), uint32_t(first.size()));
  ChangeBlockWriter late(2);
  late.newPlugin(2, node, "b").code(AC_CHANGE_COMPLETE);
  importer.late = &late;
  scene.loadScene(nullptr, kImportAll, false, nullptr, nullptr, nullptr, nullptr, true);
  // Cleared so that no later load sends the block again and no pointer to the local writer is left
  // behind.
  importer.late = nullptr;
  EXPECT_EQ(live->acknowledgedActivation, 1);
  // The load may claim only the end index it converted, 1, although the renderer already stands at
  // 2. Had it taken the newer one, the next frame would see nothing to do and node "b" would be
  // lost.
  EXPECT_EQ(live->appliedEndIndex, 1);
  EXPECT_EQ(live->endIndex, 2);
  // The new id also has to survive the release at the end of the load, since it is all the next
  // frame has to find the node by.
  EXPECT_TRUE(live->addedIds.contains(2));
  scene.processPendingNodes();
  EXPECT_EQ(live->appliedEndIndex, 2);
}

// The frame step's rule over the live-link state: only a complete, newer set of changes
// of the client whose scene was loaded is applied.
TEST(LiveLinkFrames, WhenTheFrameAppliesAndWhenTheIdleTickReloads) {
  FrameBed bed;
  // Three flags, the acknowledgement and three index positions make 2 x 2 x 2 x 2 x 3 = 48 states.
  // The remainder in "applied" repeats them, so 96 rows run each state twice.
  for (int row = 0; row < 96; ++row) {
    const bool active = row & 1, sent = row & 2, complete = row & 4;
    const int ackBelow = (row >> 3) & 1;  // acknowledged activation below the count
    const int applied = (row >> 4) % 3;   // applied end index below, equal, above
    TesmorZethDistributedRenderer* live = bed.live();
    live->active = active;
    live->sceneSent = sent;
    live->changeComplete = complete;
    live->activationCount = 2;
    // The count is 2, so 1 stands for a client whose scene was not loaded yet and 2 for one whose
    // scene was.
    live->acknowledgedActivation = ackBelow ? 1 : 2;
    live->endIndex = 5;
    live->appliedEndIndex = applied == 0 ? 4 : applied == 1 ? 5 : 6;
    const int64_t before = live->appliedEndIndex;
    bed.scene().processPendingNodes();
    // True for rows 7 and 55 only. In row 7 the bits 1, 2 and 4 set all three flags, bit 8 is
    // clear and 7 >> 4 is 0, so the applied index is 4 against an end index of 5.
    const bool applies = active && sent && complete && !ackBelow && applied == 0;
    EXPECT_EQ(live->appliedEndIndex != before, applies) << row;
    // The frame may have moved both numbers, so they are put back before the reload rule is asked
    // about the same row.
    live->appliedEndIndex = before;
    live->acknowledgedActivation = ackBelow ? 1 : 2;
    // Whether the set is complete and which index was applied play no part here. Row 11, with bits
    // 1, 2 and 8, asks for a reload without the complete flag.
    EXPECT_EQ(needsFullReload(live->status()), active && sent && ackBelow) << row;
  }
}

TEST(LiveLinkFrames, ABusyLockSkipsTheFrame) {
  FrameBed bed;
  TesmorZethDistributedRenderer* live = bed.live();
  // A state the frame would apply at once, so the lock alone can be the reason when it does
  // nothing.
  live->active = live->sceneSent = live->changeComplete = 1;
  live->endIndex = 1;
  std::atomic<bool> held{false}, release{false};
  std::thread other([&] {
    live->lock();
    // Raised only after the lock is taken, so once the wait below ends the lock is surely busy.
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    live->unlock();
  });
  while (!held) std::this_thread::yield();
  // The frame has to return without waiting: the other thread lets go only after "release" is set
  // further down, so a waiting frame would never come back.
  EXPECT_EQ(bed.scene().processPendingNodes(), 0u);
  EXPECT_EQ(live->appliedEndIndex, 0);
  release = true;
  other.join();
  // The skipped set was not lost: with the lock free the next frame applies it and the index goes
  // from 0 to 1.
  bed.scene().processPendingNodes();
  EXPECT_EQ(live->appliedEndIndex, 1);
}

}  // namespace
}  // namespace zedx
