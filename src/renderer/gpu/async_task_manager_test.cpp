/*
 * Tests the task manager with tasks that record, block or meet one another, then two of its users'
 * pieces: the index allocator and the PNG writing task. Most tests share one pattern: submit
 * tasks, call `destroy`, and only then check the results, since `destroy` returns after the last
 * task has finished. Gates held closed by the test keep threads busy, so that a backlog surely
 * exists. The fixture owns the thread pool, and each test must destroy its manager before the
 * fixture deletes that pool.
 */
#include "renderer/gpu/async_task_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "renderer/gpu/index_allocator.h"
#include "renderer/gpu/png_task.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/images/image_formats.h"
#include "zeth/valloc.h"

namespace zedx {
namespace {

// What the tasks did, in the order they did it.
struct Journal {
  std::mutex mutex;
  std::vector<int> started;
  std::atomic<int> finished{0};
  std::atomic<int> deleted{0};
};

// Notes its id as it starts, then holds its execution thread for as long as the gate is closed;
// without a gate it returns at once.
class RecordingTask : public AsyncTask {
 public:
  RecordingTask(Journal& journal, int id, const std::atomic<bool>* gate = nullptr)
      : journal_(journal), id_(id), gate_(gate) {}
  // Counted apart from `finished`, so a test can tell that `finish` ran from the task being
  // deleted.
  ~RecordingTask() override { ++journal_.deleted; }
  void run() override {
    {
      std::lock_guard lock(journal_.mutex);
      journal_.started.push_back(id_);
    }
    while (gate_ && !gate_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void finish() override {
    ++journal_.finished;
    delete this;
  }

 private:
  Journal& journal_;
  int id_;
  const std::atomic<bool>* gate_;
};

class AsyncTaskManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { ZUtils::deleteThreadManager(pool); }
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
};

TEST_F(AsyncTaskManagerTest, NumbersAndStartsTasksInSubmissionOrder) {
  // Counts below one are raised to one. Destroying these managers also covers a stop with no task
  // ever submitted.
  for (int threads : {0, -3}) {
    auto* manager = new AsyncTaskManager(pool, threads);
    EXPECT_EQ(manager->executionThreads(), 1) << threads;
    manager->destroy();
  }
  Journal journal;
  // With a single thread the journal's order is the queue's order; with more, it would depend on
  // which thread reached the mutex first.
  auto* manager = new AsyncTaskManager(pool, 1);
  std::atomic<bool> gate{false};
  // The first task holds the only thread until the others are queued behind it.
  EXPECT_EQ(manager->submit(new RecordingTask(journal, 0, &gate)), 0);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(manager->submit(new RecordingTask(journal, i)), i);
  // The gate must open before `destroy`, which waits on this thread for the gated task.
  gate = true;
  manager->destroy();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[size_t(i)] = i;
  EXPECT_EQ(journal.started, expected);
  EXPECT_EQ(journal.finished.load(), 20);
  EXPECT_EQ(journal.deleted.load(), 20) << "finish owns the task and deletes it";
}

TEST_F(AsyncTaskManagerTest, DestroyDrainsTheBacklogOfEveryThread) {
  Journal journal;
  auto* manager = new AsyncTaskManager(pool, 3);
  std::atomic<bool> gate{false};
  // One gated task for each of the three threads: none is left to take the 297 tasks queued next.
  for (int i = 0; i < 3; ++i) manager->submit(new RecordingTask(journal, i, &gate));
  constexpr int kTasks = 300;
  for (int i = 3; i < kTasks; ++i) manager->submit(new RecordingTask(journal, i));
  // The gate opens while the manager is being destroyed, with most of the queue pending.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate = true;
  });
  // Blocks until the gated tasks end, which is why another thread opens the gate.
  manager->destroy();
  opener.join();
  EXPECT_EQ(journal.finished.load(), kTasks);
  EXPECT_EQ(int(journal.started.size()), kTasks);
}

// Until every other thread of the process has slept ("S" in its stat line) at three
// looks 2 ms apart: the execution threads then wait on the manager's event.
void untilOtherThreadsSleep() {
  const std::string self = std::to_string(gettid());
  auto allSleep = [&] {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      // The calling thread is running while it looks, so it would never count as asleep.
      if (task.path().filename() == self) continue;
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The thread name stands in parentheses and may itself contain one, so the last ')' is
      // sought: in "12 (a) b) S 1" the state is two characters after the one behind b.
      const size_t name = line.rfind(')');
      // A thread that ended after the listing gives an empty line; that look counts as not calm.
      if (name == std::string::npos || name + 2 >= line.size() || line[name + 2] != 'S') return false;
    }
    return true;
  };
  // One waking thread sets the calm count back to zero. After 5000 looks, at least ten seconds,
  // the function returns even if the threads never settled.
  for (int calm = 0, looks = 0; calm < 3 && looks < 5000; ++looks) {
    calm = allSleep() ? calm + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs until `count` tasks of its group run at once, or gives up after ten seconds.
class RendezvousTask : public AsyncTask {
 public:
  struct Group {
    explicit Group(int n) : count(n) {}
    int count;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    // `met` counts the tasks that saw the whole group running, `finished` those past their work;
    // both change under the mutex.
    int met = 0, finished = 0;
  };
  explicit RendezvousTask(Group& group) : group_(group) {}
  void run() override {
    std::unique_lock lock(group_.mutex);
    // Never counted down, so a task that wakes late still sees that the group was complete.
    ++group_.running;
    group_.changed.notify_all();
    // wait_for answers the condition's value, so a timeout leaves `met` alone. If only three of
    // four tasks ran together, the first to give up would keep `met` below 4.
    if (group_.changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return group_.running >= group_.count; }))
      ++group_.met;
  }
  void finish() override {
    {
      std::lock_guard lock(group_.mutex);
      ++group_.finished;
    }
    group_.changed.notify_all();
    delete this;
  }

 private:
  Group& group_;
};

// A burst of submissions wakes a waiting thread for each task: on N idle threads, N
// tasks run together (so a burst of image writes takes one write's time, not N).
TEST_F(AsyncTaskManagerTest, ABurstOfTasksRunsOnEveryIdleThreadAtOnce) {
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    auto* manager = new AsyncTaskManager(pool, threads);
    // Threads still starting up would find the tasks without being woken, and the wake-ups would
    // go untested.
    untilOtherThreadsSleep();
    RendezvousTask::Group group(threads);
    for (int i = 0; i < threads; ++i) manager->submit(new RendezvousTask(group));
    {
      std::unique_lock lock(group.mutex);
      // Waits for the tasks before `destroy`, because the destructor sets the event over and over
      // and would itself wake threads that the submissions had missed.
      group.changed.wait(lock, [&] { return group.finished == threads; });
    }
    EXPECT_EQ(threads, group.met) << "tasks that ran while all of them ran";
    // Has to come before `group` goes out of scope: the last `finish` may still be notifying after
    // the wait above has ended.
    manager->destroy();
  }
}

TEST_F(AsyncTaskManagerTest, SubmittersOnManyThreadsGetDistinctNumbers) {
  Journal journal;
  auto* manager = new AsyncTaskManager(pool, 4);
  // One list per submitter, so the threads append without a lock.
  std::vector<std::vector<int>> numbers(4);
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t)
    submitters.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i)
        numbers[size_t(t)].push_back(manager->submit(new RecordingTask(journal, i)));
    });
  for (std::thread& t : submitters) t.join();
  manager->destroy();
  // Four submitters of 250 tasks take 1000 numbers; all distinct and within 0 to 999, each number
  // was given exactly once.
  std::vector<bool> seen(1000);
  for (const auto& list : numbers)
    for (size_t i = 0; i < list.size(); ++i) {
      ASSERT_GE(list[i], 0);
      ASSERT_LT(list[i], 1000);
      EXPECT_FALSE(seen[size_t(list[i])]) << list[i];
      seen[size_t(list[i])] = true;
      // Growth is checked within one submitter only, since the submitters' calls interleave
      // freely.
      if (i > 0) {
        EXPECT_LT(list[i - 1], list[i]) << "numbers only grow";
      }
    }
  EXPECT_EQ(journal.finished.load(), 1000);
}

TEST(IndexAllocator, HandsOutTheMostRecentlyFreedIdFirst) {
  IndexAllocator ids;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ids.allocate(), i);
  ids.release(5);
  ids.release(3);
  EXPECT_EQ(ids.inUse(), 6);
  EXPECT_EQ(ids.allocate(), 3);
  EXPECT_EQ(ids.allocate(), 5);
  // Both freed ids are taken again, so a new one follows the first eight, 0 to 7.
  EXPECT_EQ(ids.allocate(), 8);
  EXPECT_EQ(ids.highest(), 8);
  EXPECT_EQ(ids.inUse(), 9);

  // Ids not in use are ignored: none is handed out twice.
  ids.release(2);
  ids.release(2);
  ids.release(-1);
  ids.release(99);
  // Of the four releases only the first 2 counts: nine in use become eight.
  EXPECT_EQ(ids.inUse(), 8);
  EXPECT_EQ(ids.allocate(), 2);
  EXPECT_EQ(ids.allocate(), 9);
}

TEST_F(AsyncTaskManagerTest, TasksShareAnIdAllocatorUnderTheirOwnLock) {
  // The loaders' pattern: ids taken and given back from tasks, the allocator behind a lock.
  IndexAllocator ids;
  std::mutex idLock;
  std::atomic<int> clashes{0};
  // One holder count per id; 64 leaves ample room for the six ids that six threads can hold at
  // once.
  std::vector<std::atomic<int>> holders(64);
  struct IdTask : AsyncTask {
    IndexAllocator& ids;
    std::mutex& lock;
    std::vector<std::atomic<int>>& holders;
    std::atomic<int>& clashes;
    IdTask(IndexAllocator& i, std::mutex& l, std::vector<std::atomic<int>>& h, std::atomic<int>& c)
        : ids(i), lock(l), holders(h), clashes(c) {}
    void run() override {
      int id;
      {
        std::lock_guard guard(lock);
        id = ids.allocate();
      }
      // fetch_add answers the count before the addition, so anything but zero means another task
      // holds the same id.
      if (id >= int(holders.size()) || holders[size_t(id)].fetch_add(1) != 0) ++clashes;
      // Counted down before the id is released; the other way round, the next holder could still
      // see this task's count and report a false clash.
      if (id < int(holders.size())) --holders[size_t(id)];
      std::lock_guard guard(lock);
      ids.release(id);
    }
  };
  auto* manager = new AsyncTaskManager(pool, 6);
  for (int i = 0; i < 600; ++i) manager->submit(new IdTask(ids, idLock, holders, clashes));
  manager->destroy();
  EXPECT_EQ(clashes.load(), 0) << "an id was held by two tasks at once";
  EXPECT_EQ(ids.inUse(), 0);
  EXPECT_LT(ids.highest(), 6) << "freed ids come back before new ones";
}

// Reads a PNG's pixels as 0xAARRGGBB.
class PixelSink : public ZUtils::ImgBuffer {
 public:
  void setSize(unsigned w, unsigned h) override {
    width = w;
    pixels.assign(size_t(w) * h, 0);
  }
  // Nothing to do, as setSize already makes room for the pixels.
  bool allocate() override { return true; }
  void release() override {}
  void setPixel(unsigned x, unsigned y, uint32_t argb) override { pixels[size_t(y) * width + x] = argb; }
  void setPixelColor(unsigned, unsigned, const float*) override {}
  unsigned width = 0;
  std::vector<uint32_t> pixels;
};

class PNGTaskTest : public AsyncTaskManagerTest {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so after the call `pattern` is the path of the new
    // folder.
    std::string pattern = ::testing::TempDir() + "/png_task_XXXXXX";
    folder = ::mkdtemp(pattern.data()) ? pattern : std::string();
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(0, std::system(command.c_str()));
    // This override replaces the base's TearDown, so the pool is deleted only through this call.
    AsyncTaskManagerTest::TearDown();
  }
  // A 3 x 2 RGBA image whose bytes tell the pixels apart.
  static uint8_t* newPixels(ZUtils::ImageInfo& info) {
    info.width = 3;
    info.height = 2;
    info.bitsPerPixel = 32;
    info.channels = 4;
    info.bytesPerPixel = 4;
    auto* pixels = static_cast<uint8_t*>(vmalloc(24));
    // The bytes run 5, 15, 25 up to 235, so all 24 differ and none overflows.
    for (int i = 0; i < 24; ++i) pixels[i] = uint8_t(10 * i + 5);
    return pixels;
  }
  std::string folder;
};

TEST_F(PNGTaskTest, WritesTheFileAndGivesBackItsPendingBytes) {
  std::atomic<int64_t> pending{0};
  char path[512];
  std::snprintf(path, sizeof path, "%s/shot.png", folder.c_str());
  std::string expectedPath = path;
  auto* manager = new AsyncTaskManager(pool, 2);
  ZUtils::ImageInfo info;
  uint8_t* pixels = newPixels(info);
  // The submitter adds the image's 3 x 2 x 4 bytes; the task is expected to subtract them again.
  pending += 24;
  manager->submit(new PNGTask(path, info, pixels, 24, &pending));
  std::memset(path, 'x', sizeof path - 1);  // the task holds its own copy of the path
  manager->destroy();
  EXPECT_EQ(pending.load(), 0);

  PixelSink sink;
  ZUtils::ImageInfo read;
  ASSERT_TRUE(ZUtils::LoadPNGFile(expectedPath.c_str(), &sink, &read).ok());
  EXPECT_EQ(read.width, 3u);
  EXPECT_EQ(read.height, 2u);
  ASSERT_EQ(sink.pixels.size(), 6u);
  // The description's default byte order is blue, green, red, alpha: pixel 0 is 5, 15, 25, 35.
  EXPECT_EQ(sink.pixels[0], 0x23190F05u);
  // Pixel 5 begins at byte 20: 205, 215, 225, 235, which is CD, D7, E1, EB from the lowest byte
  // up.
  EXPECT_EQ(sink.pixels[5], 0xEBE1D7CDu);
}

TEST_F(PNGTaskTest, AFailedWriteIsLoggedAndStillFrees) {
  std::atomic<int64_t> pending{24};
  // The folder "missing" is never created, so the file cannot be opened for writing.
  std::string path = folder + "/missing/shot.png";
  testing::CapturedLog log;
  auto* manager = new AsyncTaskManager(pool, 1);
  ZUtils::ImageInfo info;
  uint8_t* pixels = newPixels(info);
  manager->submit(new PNGTask(path.c_str(), info, pixels, 24, &pending));
  manager->destroy();
  EXPECT_EQ(pending.load(), 0);
  EXPECT_EQ(log.count("Failed to write file asynchronously: " + path), 1);
}

}  // namespace
}  // namespace zedx
