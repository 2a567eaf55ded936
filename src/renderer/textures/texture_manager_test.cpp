// The texture manager's slot bookkeeping on real software-device textures: sharing by
// path, failed loads, releases while loading, number reuse, waits, updates, created
// textures, the info table and shut-down.
#include "renderer/textures/texture_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <swd/descriptor.h>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/textures/testing/texture_files.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx {
namespace {

using testing::readTexels;
using testing::TextureBed;
using testing::texturePath;
using testing::writePng;

// Packs one pixel with a full top byte and three equal colour bytes, wrapping at 256: x = 3, y = 2
// gives 21 + 26 = 47, so 0xFF2F2F2F. Being opaque and grey, such a picture is stored as a single
// 8-bit component, which the cases expecting DXGI_FORMAT_R8_UNORM and info word 4 depend on.
uint32_t greyRamp(unsigned x, unsigned y) {
  uint32_t v = (x * 7 + y * 13) & 0xFF;
  return 0xFF000000u | v << 16 | v << 8 | v;
}

// Runs after each table case, when the handles local to the case are gone but the manager is still
// alive. The three checks read one census, so they compare figures from the same call.
void expectConsistent(TextureManager& manager) {
  TextureManager::Census c = manager.census();
  EXPECT_EQ(c.liveSlots, c.liveRecords);
  EXPECT_TRUE(c.namesMatch);
  EXPECT_EQ(c.referencedFree, 0);
}

// A named pipe in place of a file: the first reader (the header read) waits in it until
// the test lets the load go on. The file itself then takes the pipe's place, so that the
// pixel read finds a plain file.
class PipedFile {
 public:
  // SIGPIPE is ignored for the whole process because the reader may close the pipe early; the
  // write then returns an error that ends the loop instead of killing the test. The unlink comes
  // first since mkfifo fails on a path that exists.
  PipedFile(const std::string& path, const std::string& file) : path_(path), file_(file) {
    std::signal(SIGPIPE, SIG_IGN);
    ::unlink(path.c_str());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }
  // Joins before unlinking, as the thread still uses path_ and renames a file onto it. If
  // release() was never called there is no thread to join.
  ~PipedFile() {
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
  }
  // Call it at most once per object: assigning to a std::thread that is still joinable ends the
  // program.
  void release() {
    thread_ = std::thread([this] {
      int fd = -1;
      for (int wait = 0; wait < 20000 && fd < 0; ++wait) {
        // A non-blocking open for writing fails as long as nobody has the pipe open for reading,
        // so success means that the loader has arrived. The retries, 1 ms apart, give up after
        // roughly 20 seconds; a blocking open could hang the join in the destructor for good.
        fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (fd < 0) return;
      std::vector<uint8_t> bytes = fileBytes(file_);
      std::string copy = path_ + ".file";
      std::filesystem::copy_file(file_, copy, std::filesystem::copy_options::overwrite_existing);
      // Swaps the name in one step while the loader's open descriptor still refers to the pipe.
      // This happens before the first byte is written, so a header read that completes is sure to
      // be followed by a pixel read that opens the plain file.
      std::filesystem::rename(copy, path_);
      ::fcntl(fd, F_SETFL, 0);
      // The descriptor is blocking by now, so a full pipe makes the write wait rather than fail
      // and end the loop too soon. A write may also take only part of the bytes, hence the running
      // offset.
      for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;  // the reader has what it wanted
        done += size_t(n);
      }
      ::close(fd);
    });
  }

 private:
  static std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
      std::fclose(f);
    }
    return bytes;
  }

  std::string path_, file_;
  std::thread thread_;
};

// Member order matters: the reference needs the bed built before it, and the log is destroyed
// before the manager. The log therefore cannot witness the manager's shut-down; the shut-down test
// declares its log ahead of its bed for that reason.
struct Bed {
  TextureBed bed;
  TextureManager& manager = *bed.manager;
  zedx::testing::CapturedLog log;
};

struct EdgeCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores only.
  const char* name;
  std::function<void(Bed&)> run;
};

const EdgeCase kEdgeCases[] = {
    {"TwoPathsOfOneFileShareASlotAndOneLoad",
     [](Bed& b) {
       std::string path = writePng("shared.png", 8, 8, greyRamp);
       ZUtils::AssetSearchPaths resolver;
       // With the scene folder set to the texture directory, the bare name and the full path lead
       // to the same file, and the slot carries the full path as its name.
       resolver.sceneFolder = ZUtils::RefString(testing::textureDir().c_str());
       TextureHandle first = b.manager.requestFile("shared.png", &resolver);
       TextureHandle second = b.manager.requestFile(path.c_str(), &resolver);
       ASSERT_GE(first.slot(), 0);
       EXPECT_EQ(first.slot(), second.slot());
       EXPECT_EQ(b.manager.census().queued, 1);
       EXPECT_EQ(b.manager.loadsPending.load(), 1);
       b.manager.waitForAll(false);
       EXPECT_EQ(b.manager.loadsPending.load(), 0);
       TextureManager::SlotSummary s = b.manager.describeSlot(first.slot());
       EXPECT_EQ(s.name, path);
       EXPECT_EQ(s.refCount, 2) << "the load gave its reference back";
       EXPECT_EQ(s.format, DXGI_FORMAT_R8_UNORM);
       // In these tests the info word of a loaded texture is 3 plus its component count: 3 + 1 = 4
       // for grey, 3 + 4 = 7 for colour with alpha. 0 means that nothing is loaded.
       EXPECT_EQ(s.info, 4u);
     }},
    {"AFailedPathIsHandedOutEmptyUntilItsLastHandleGoes",
     [](Bed& b) {
       std::string path = texturePath("late.png");
       // A file left by an earlier run would let the first load succeed.
       std::filesystem::remove(path);
       TextureHandle first = b.manager.requestFile(path.c_str(), nullptr);
       b.manager.waitForAll(false);
       EXPECT_EQ(b.log.count("Loading '" + path + "' failed ! Error : cannot open file !"), 1);
       TextureHandle again = b.manager.requestFile(path.c_str(), nullptr);
       EXPECT_EQ(again.slot(), first.slot());
       EXPECT_EQ(b.manager.census().queued, 0) << "no second attempt";
       TextureManager::SlotSummary s = b.manager.describeSlot(first.slot());
       EXPECT_EQ(s.info, 0u);
       EXPECT_EQ(s.name, path) << "a failed slot keeps its name";
       // The file exists from here on, but the two handles still hold the failed slot. Only after
       // both resets does the name lose its slot, so that the next request queues a real load; the
       // failure count staying at 1 shows that this one worked.
       writePng("late.png", 4, 4, greyRamp);
       const int slot = first.slot();
       first.reset();
       again.reset();
       EXPECT_FALSE(b.manager.describeSlot(slot).live);
       TextureHandle fresh = b.manager.requestFile(path.c_str(), nullptr);
       b.manager.waitForAll(false);
       EXPECT_EQ(b.manager.describeSlot(fresh.slot()).info, 4u);
       EXPECT_EQ(b.log.count("failed"), 1);
     }},
    {"ReleasingTheLastHandleDuringTheLoadFreesTheSlotWhenItEnds",
     [](Bed& b) {
       std::string source = writePng("piped-source.png", 16, 16, greyRamp);
       std::string path = texturePath("piped.png");
       PipedFile piped(path, source);
       TextureHandle handle = b.manager.requestFile(path.c_str(), nullptr);
       // Taken before the reset, because a reset handle reports slot -1.
       const int slot = handle.slot();
       handle.reset();
       // The queue's reference holds the slot while the reader waits for the pipe.
       TextureManager::SlotSummary waiting = b.manager.describeSlot(slot);
       EXPECT_TRUE(waiting.live);
       EXPECT_EQ(waiting.refCount, 1);
       piped.release();
       b.manager.waitForAll(false);
       // The wait returns after the load has given up the queue's reference, which was the last
       // one, so the slot, its name and its texture must all be gone by now.
       TextureManager::SlotSummary after = b.manager.describeSlot(slot);
       EXPECT_FALSE(after.live);
       EXPECT_EQ(after.info, 0u);
       EXPECT_EQ(b.manager.census().mappedNames, 0);
       EXPECT_EQ(b.manager.getMemoryUsage().dedicatedAllocated, 0u)
           << "the published texture went with the slot";
       EXPECT_EQ(b.log.count("failed"), 0);
     }},
    {"FreedNumbersComeBackLastFreedFirstAndTheTableKeepsItsSize",
     [](Bed& b) {
       TextureHandle h[3];
       for (int i = 0; i < 3; ++i) h[i] = b.manager.createFromData(4, 4, 1, false, nullptr, false);
       EXPECT_EQ(h[0].slot(), 0);
       EXPECT_EQ(h[2].slot(), 2);
       h[0].reset();
       h[2].reset();
       // The returned handle is a temporary that dies at the end of the statement. Slot 0 was
       // freed first and slot 2 after it, so 2 is handed out first and goes straight back on top
       // of the free list.
       EXPECT_EQ(b.manager.createFromData(4, 4, 1, false, nullptr, false).slot(), 2);
       // The handle above is gone again, so 2 is the last freed number once more.
       EXPECT_EQ(b.manager.createFromData(4, 4, 1, false, nullptr, false).slot(), 2);
       h[1].reset();
       EXPECT_EQ(b.manager.textureCount(), 3) << "the highest number never shrinks";
       EXPECT_EQ(b.manager.census().liveSlots, 0);
       int words = -1;
       // No slot is live here, so there is no view to write; a zero descriptor handle and a zero
       // increment are enough, and the case looks at the table's size alone.
       D3D12_CPU_DESCRIPTOR_HANDLE none{0};
       GpuAllocationHandle table = b.manager.uploadTextureInfo(0, none, 0, &words);
       EXPECT_EQ(words, 3);
       EXPECT_TRUE(table);
     }},
    {"WaitingWithNothingQueuedLogsOnlyWhenForced",
     [](Bed& b) {
       // Unforced, the summary is written only after a wait above 10 ms, which a loaded
       // machine can take even with nothing queued.
       auto start = std::chrono::steady_clock::now();
       b.manager.waitForAll(false);
       if (std::chrono::steady_clock::now() - start <= std::chrono::milliseconds(10)) {
         EXPECT_TRUE(b.log.lines().empty());
       }
       // Drops a summary that a slow unforced wait may have written, so that the counts below see
       // the forced one only.
       b.log.clear();
       b.manager.waitForAll(true);
       // The line is matched in two pieces because the wait time between them varies from run to
       // run.
       EXPECT_EQ(b.log.count("Textures load time : 0.00 seconds, wait time : "), 1);
       EXPECT_EQ(b.log.count(" seconds. Loaded 0 8-bit textures, 0 16-bit textures and 0 32-bit textures !"), 1);
     }},
    {"UpdatesNeedARowPitchThatIsAMultipleOf256",
     [](Bed& b) {
       // 576 four-float pixels fill exactly 9216 bytes.
       TextureHandle h = b.manager.createFromData(576, 2, 4, false, nullptr, false);
       // A row is 576 × 4 floats × 4 bytes = 9216 bytes, which is 36 × 256, so rows lie back to
       // back without padding. Two rows make 4608 floats, or 18432 bytes.
       std::vector<float> data(9216 / 4 * 2);
       for (size_t i = 0; i < data.size(); ++i) data[i] = float(i);
       // 9000 is 35 × 256 + 40, so this update must be dropped and leave the new texture reading
       // as zeros.
       b.manager.updateData(h, data.data(), 9000 * 2, 9000);
       b.manager.waitForAll(false);
       const TextureSlot* record = b.manager.slotRecord(h.slot());
       std::vector<uint8_t> untouched = readTexels(*b.manager.device(0), record->resources[0].get());
       EXPECT_EQ(untouched, std::vector<uint8_t>(untouched.size(), 0));
       b.manager.updateData(h, data.data(), data.size() * 4, 9216);
       b.manager.waitForAll(false);
       std::vector<uint8_t> texels = readTexels(*b.manager.device(0), record->resources[0].get());
       ASSERT_EQ(texels.size(), data.size() * 4);
       EXPECT_EQ(std::memcmp(texels.data(), data.data(), texels.size()), 0);
       // Too little data for the whole image: nothing is read from it.
       b.manager.updateData(h, data.data(), 9216, 9216);
       // The call above offered 9216 of the 18432 bytes needed, so the texels of the accepted
       // update must still stand.
       EXPECT_EQ(readTexels(*b.manager.device(0), record->resources[0].get()), texels);
     }},
    {"ASecondUpdateReplacesTheTexelsOfTheFirst",
     [](Bed& b) {
       // 64 floats fill exactly one 256-byte row, so the texels read back can be compared with the
       // source array directly.
       TextureHandle h = b.manager.createFromData(64, 3, 1, false, nullptr, false);
       std::vector<float> first(64 * 3, 1.0f), second(64 * 3);
       for (size_t i = 0; i < second.size(); ++i) second[i] = float(i) * 0.5f;
       // Both updates go in before the wait, so the check covers their order as well: had the
       // first landed last, the texture would hold 1.0 throughout.
       b.manager.updateData(h, first.data(), first.size() * 4, 256);
       b.manager.updateData(h, second.data(), second.size() * 4, 256);
       b.manager.waitForAll(false);
       std::vector<uint8_t> texels =
           readTexels(*b.manager.device(0), b.manager.slotRecord(h.slot())->resources[0].get());
       ASSERT_EQ(texels.size(), second.size() * 4);
       EXPECT_EQ(std::memcmp(texels.data(), second.data(), texels.size()), 0);
     }},
    {"CreatingWithNoWidthTakesNoSlot",
     [](Bed& b) {
       // A zero width, a zero height and a fifth channel are each refused before a slot number is
       // taken or the info table is marked as changed.
       EXPECT_FALSE(b.manager.createFromData(0, 8, 4, false, nullptr, false).valid());
       EXPECT_FALSE(b.manager.createFromData(8, 0, 4, false, nullptr, false).valid());
       EXPECT_FALSE(b.manager.createFromData(8, 8, 5, false, nullptr, false).valid());
       EXPECT_EQ(b.manager.textureCount(), 0);
       EXPECT_EQ(b.manager.infoDirty.load(), 0);
     }},
    {"CreatedTexturesAreFloatWithTheirLayoutAndHandTheirResourcesOut",
     [](Bed& b) {
       const DXGI_FORMAT formats[4] = {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,
                                       DXGI_FORMAT_R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT};
       for (int channels = 1; channels <= 4; ++channels) {
         ZE::Table<ComRef<ID3D12Resource>> resources;
         // Only the pass with four channels asks for unordered access, so the flag check below
         // covers both its presence and its absence.
         TextureHandle h = b.manager.createFromData(5, 3, channels, channels == 4, &resources, false);
         ASSERT_TRUE(h.valid());
         TextureManager::SlotSummary s = b.manager.describeSlot(h.slot());
         EXPECT_EQ(s.format, formats[channels - 1]);
         EXPECT_EQ(s.info, 3u + uint32_t(channels));
         EXPECT_EQ(s.bitsPerChannel, 32u);
         EXPECT_TRUE(s.name.empty());
         ASSERT_EQ(resources.count(), b.manager.deviceCount());
         D3D12_RESOURCE_DESC desc = resources[0]->GetDesc();
         EXPECT_EQ(desc.Width, 5u);
         EXPECT_EQ(desc.Format, formats[channels - 1]);
         EXPECT_EQ((desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) != 0, channels == 4);
       }
       // infoDirty is a flag rather than a counter: four textures were created and it still reads
       // 1.
       EXPECT_EQ(b.manager.infoDirty.load(), 1);
     }},
    {"TheInfoTableHoldsEveryWordAndEachLoadedSlotGetsAView",
     [](Bed& b) {
       // The top byte 0x80 makes the picture translucent, so alpha is kept as a fourth component
       // and the info word is 7.
       std::string colour =
           writePng("info-colour.png", 4, 2, [](unsigned x, unsigned) { return 0x80FF0000u | x; });
       TextureHandle missing = b.manager.requestFile(texturePath("info-missing.png").c_str(), nullptr);
       TextureHandle loaded = b.manager.requestFile(colour.c_str(), nullptr);
       TextureHandle created = b.manager.createFromData(3, 3, 2, false, nullptr, false);
       b.manager.waitForAll(false);
       EXPECT_EQ(b.manager.infoDirty.load(), 1);
       Device& device = *b.manager.device(0);
       D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
       ComRef<ID3D12DescriptorHeap> heap;
       ASSERT_EQ(device.d3dDevice->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.put())), S_OK);
       const UINT increment = device.d3dDevice->GetDescriptorHandleIncrementSize(hd.Type);
       int words = 0;
       GpuAllocationHandle table =
           b.manager.uploadTextureInfo(0, heap->GetCPUDescriptorHandleForHeapStart(), increment, &words);
       ASSERT_TRUE(table);
       EXPECT_EQ(words, 3);
       EXPECT_EQ(b.manager.infoDirty.load(), 0);
       // Runs the work recorded so far and waits for it, so that the table is complete before the
       // copy below reads from it.
       device.cmdWrapper->executeAndSignal();
       device.cmdWrapper->waitForGpu();
       // Three slots at 4 bytes a word make 12 bytes. Direct3D 12 requires a buffer in a readback
       // heap to be in the copy-destination state.
       ComRef<ID3D12Resource> readback =
           createBuffer(device, 12, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                        CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_READBACK));
       device.cmdWrapper->cmdList->CopyBufferRegion(readback.get(), 0, table.get(), 0, 12);
       device.cmdWrapper->executeAndSignal();
       // Without this wait the CPU could read the buffer before the copy has reached it.
       device.cmdWrapper->waitForGpu();
       uint32_t info[3] = {};
       readFromBuffer(info, readback.get(), sizeof info);
       EXPECT_EQ(info[missing.slot()], 0u);
       EXPECT_EQ(info[loaded.slot()], 7u);
       EXPECT_EQ(info[created.slot()], 5u);
       // The loaded and created slots got views; the failed one's descriptor was left alone.
       auto* descriptors =
           reinterpret_cast<const swd::Descriptor*>(heap->GetCPUDescriptorHandleForHeapStart().ptr);
       // The software device's CPU handles point at its descriptor objects, so the slot number
       // serves as the array index.
       EXPECT_EQ(descriptors[loaded.slot()].format, DXGI_FORMAT_R8G8B8A8_UNORM);
       EXPECT_EQ(descriptors[created.slot()].format, DXGI_FORMAT_R32G32_FLOAT);
       EXPECT_EQ(descriptors[missing.slot()].data, nullptr);
     }},
    {"MemoryUsageCoversTheFirstDevicesTexturesAndTable",
     [](Bed& b) {
       TextureHandle h = b.manager.createFromData(256, 256, 4, false, nullptr, false);
       GpuMemoryUsage usage = b.manager.getMemoryUsage();
       // 256 × 256 texels of four 4-byte floats are 1048576 bytes. No info table has been uploaded
       // in this case, so the texture alone makes up the content; the allocated size may be larger
       // through rounding.
       EXPECT_EQ(usage.dedicatedContent, 256u * 256u * 16u);
       EXPECT_GE(usage.dedicatedAllocated, usage.dedicatedContent);
       h.reset();
       EXPECT_EQ(b.manager.getMemoryUsage().dedicatedContent, 0u);
     }},
    {"HandlesCountAssignAndReset",
     [](Bed& b) {
       TextureHandle a = b.manager.createFromData(2, 2, 1, false, nullptr, false);
       TextureHandle c = b.manager.createFromData(2, 2, 1, false, nullptr, false);
       TextureHandle copy = a;
       EXPECT_EQ(b.manager.describeSlot(a.slot()).refCount, 2);
       copy.assign(c);
       EXPECT_EQ(b.manager.describeSlot(a.slot()).refCount, 1);
       EXPECT_EQ(b.manager.describeSlot(c.slot()).refCount, 2);
       // Assigning a handle to itself must leave the count at 2, neither losing a reference nor
       // gaining one.
       copy.assign(copy);
       EXPECT_EQ(b.manager.describeSlot(c.slot()).refCount, 2);
       const int slot = a.slot();
       a.reset();
       EXPECT_EQ(a.slot(), -1);
       EXPECT_FALSE(b.manager.describeSlot(slot).live);
       // Only two slots exist, so 1000 is out of range. The handle must come out invalid, and
       // releasing 1000 or -1 directly must be ignored; the consistency check after the case would
       // show a disturbed count.
       TextureHandle outside(&b.manager, 1000);
       EXPECT_FALSE(outside.valid());
       b.manager.release(1000);
       b.manager.release(-1);
     }},
};

class TextureManagerEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(TextureManagerEdgeCases, Hold) {
  // A new manager for each case, which is why cases can expect slot numbers to start at 0. A
  // failed ASSERT inside a case leaves only its lambda, so the consistency check still runs.
  Bed b;
  GetParam().run(b);
  expectConsistent(b.manager);
}

INSTANTIATE_TEST_SUITE_P(Table, TextureManagerEdgeCases, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextureManager, ShutDownWithAFullQueueCancelsTheRestAndLeaksNothing) {
  std::string source = writePng("queue-source.png", 512, 512, greyRamp);
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(texturePath("queued-" + std::to_string(i) + ".png"));
    std::filesystem::remove(paths.back());
    // Forty names for one picture: slots are shared by path, so each link gets its own slot and
    // queue entry while the PNG is encoded just once. create_hard_link throws if the name exists,
    // hence the remove.
    std::filesystem::create_hard_link(source, paths.back());
  }
  zedx::testing::CapturedLog log;
  TextureBed bed(2);
  // Each returned handle dies at once, so only the queue's references keep these slots alive.
  for (const std::string& path : paths) bed.manager->requestFile(path.c_str(), nullptr);
  EXPECT_EQ(bed.manager->census().queued, 40);
  // Destroys the manager with loads still outstanding. Requests it cancels must not be reported as
  // failed loads.
  bed.manager.reset();
  EXPECT_EQ(log.count("failed"), 0);
}

TEST(TextureManager, WithoutLoadThreadsTheWaitLoadsTheQueueItself) {
  std::string path = writePng("no-threads.png", 8, 8, greyRamp);
  // With zero load threads nothing else would take the request, so waitForAll has to run the load
  // on the calling thread.
  TextureBed bed(0);
  TextureHandle h = bed.manager->requestFile(path.c_str(), nullptr);
  bed.manager->waitForAll(false);
  EXPECT_EQ(bed.manager->describeSlot(h.slot()).info, 4u);
}

TEST(TextureManager, LoadThreadCountIsTheDefaultLessTwoAndAtLeastOne) {
  SoftwareDevices devices;
  // Built directly, not through TextureBed, so that the manager picks its own thread count: a
  // default of 8 gives 6, while 1 or 2 gives 1. There is one command list wrapper more than load
  // threads on each device. The devices are declared first so that they outlive the manager.
  TextureManager manager(devices.devices(), nullptr);
  EXPECT_EQ(manager.loadThreadCount(), std::max(1, ZUtils::getDefaultThreadCount() - 2));
  EXPECT_EQ(manager.commandLists().wrappersPerDevice(), manager.loadThreadCount() + 1);
}

}  // namespace
}  // namespace zedx
