// Queues run in submission order on their own threads; fences and events order work
// across queues and across adapters; timestamps follow the reported frequency.
#include <gtest/gtest.h>

#include <swd/swd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "test_device.h"

#undef MAX_PATH  // the Direct3D headers' stubs define it; the Windows layer has its own
#include "win/event.h"
#include "win/sync.h"
#include "win/wait.h"

namespace swd::test {
namespace {

// Two adapters for this program, set before the first enumeration.
const int kTwoAdapters = setenv("SWD_ADAPTERS", "2", 1);

// Owns an unset auto-reset event: a successful wait takes the signal, so one event can serve many
// waits in turn. Copying one would close the handle twice; a vector built with a count constructs
// its elements in place.
struct Event {
  HANDLE h = swdCreateEvent(FALSE, FALSE);
  ~Event() { swdCloseHandle(h); }
};

// Submits the work in the reverse of the order it must run in. The CPU raises the gate to 1, the
// direct queue then fills `mid` and raises it to 2, and only then may the copy queue read `mid`
// and signal `done`.
TEST(Queue, CopyQueueWaitsForTheDirectQueuesSignal) {
  TestDevice direct;
  D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_COPY, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  Ref<ID3D12CommandQueue> copyQueue;
  ASSERT_EQ(S_OK, direct.device->CreateCommandQueue(&qd, IID_PPV_ARGS(copyQueue.put())));
  Ref<ID3D12CommandAllocator> copyAlloc;
  Ref<ID3D12GraphicsCommandList> copyList;
  ASSERT_EQ(S_OK, direct.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_COPY,
                                                        IID_PPV_ARGS(copyAlloc.put())));
  ASSERT_EQ(S_OK, direct.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_COPY, copyAlloc, nullptr,
                                                   IID_PPV_ARGS(copyList.put())));
  Ref<ID3D12Fence> gate, done;
  ASSERT_EQ(S_OK, direct.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(gate.put())));
  ASSERT_EQ(S_OK, direct.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(done.put())));

  Ref<ID3D12Resource> src, mid, dst;
  src.p = direct.buffer(256, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  mid.p = direct.buffer(256, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  dst.p = direct.buffer(256, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
  void* p;
  ASSERT_EQ(S_OK, src->Map(0, nullptr, &p));
  std::memset(p, 0xAB, 256);

  // The copy queue's list reads `mid` only after the direct queue has filled it, and
  // the direct queue itself waits for a CPU signal first.
  copyList->CopyBufferRegion(dst, 0, mid, 0, 256);
  ASSERT_EQ(S_OK, copyList->Close());
  // Holds up the queue, not the calling thread. The signal of 2 has not even been submitted at
  // this point, which Direct3D 12 allows.
  ASSERT_EQ(S_OK, copyQueue->Wait(gate, 2));
  ID3D12CommandList* cl[] = {copyList.get()};
  copyQueue->ExecuteCommandLists(1, cl);
  ASSERT_EQ(S_OK, copyQueue->Signal(done, 1));

  direct.list->CopyBufferRegion(mid, 0, src, 0, 256);
  ASSERT_EQ(S_OK, direct.list->Close());
  // The direct queue stops here until the CPU signals 1, so neither queue can make progress yet.
  ASSERT_EQ(S_OK, direct.queue->Wait(gate, 1));
  ID3D12CommandList* dl[] = {direct.list.get()};
  direct.queue->ExecuteCommandLists(1, dl);
  ASSERT_EQ(S_OK, direct.queue->Signal(gate, 2));

  Event ev;
  ASSERT_EQ(S_OK, done->SetEventOnCompletion(1, ev.h));
  // Gives both queues time to run ahead, so that a wait that does not hold would show up in the
  // checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(1u, swdWaitForEvent(ev.h, 0)) << "nothing may run before the CPU opens the gate";
  EXPECT_EQ(0u, gate->GetCompletedValue());
  ASSERT_EQ(S_OK, gate->Signal(1));
  // A result of 0 means signalled and 1 means the time ran out. The event stands for the end of
  // the whole chain, so the data can be read after it.
  EXPECT_EQ(0u, swdWaitForEvent(ev.h, 5000));
  EXPECT_EQ(2u, gate->GetCompletedValue());
  void* out;
  ASSERT_EQ(S_OK, dst->Map(0, nullptr, &out));
  // The bytes can only be 0xAB if the copy into `mid` ran before the copy out of it.
  EXPECT_EQ(std::vector<uint8_t>(256, 0xAB), std::vector<uint8_t>((uint8_t*)out, (uint8_t*)out + 256));
}

// The events are armed in the opposite order to their values, so firing by order of arming would
// set the wrong one.
TEST(Queue, EventsFireInFenceOrder) {
  TestDevice t;
  Event first, second;
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(2, second.h));
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(1, first.h));
  ASSERT_EQ(S_OK, t.queue->Signal(t.fence, 1));
  EXPECT_EQ(0u, swdWaitForEvent(first.h, 5000));
  // The fence is at 1, so the event armed for 2 must stay unset for the whole 20 ms.
  EXPECT_EQ(1u, swdWaitForEvent(second.h, 20));
  ASSERT_EQ(S_OK, t.queue->Signal(t.fence, 2));
  EXPECT_EQ(0u, swdWaitForEvent(second.h, 5000));
  // An event for a value already reached fires at once.
  Event late;
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(1, late.h));
  // A timeout of 0 only polls, so the event must already have been set inside
  // SetEventOnCompletion.
  EXPECT_EQ(0u, swdWaitForEvent(late.h, 0));
}

// Whatever the gap since the last submission, from just after it (the queue's thread
// still at its last item) to long after every thread went to sleep, a submission runs
// and its signal reaches a waiter, by event or by a blocking wait.
TEST(Queue, SubmissionsRunAndSignalWhateverTheGapBeforeThem) {
  TestDevice t;
  Ref<ID3D12Resource> src, dst;
  src.p = t.buffer(256, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  dst.p = t.buffer(256, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
  uint8_t* in = nullptr;
  uint8_t* out = nullptr;
  ASSERT_EQ(S_OK, src->Map(0, nullptr, reinterpret_cast<void**>(&in)));
  ASSERT_EQ(S_OK, dst->Map(0, nullptr, reinterpret_cast<void**>(&out)));
  ID3D12CommandList* lists[] = {t.list.get()};
  Event done;
  // Runs on over all the gaps, since a fence's values must rise. There are 6 * 24 = 144
  // submissions, so each one has a byte of its own among the 256.
  uint64_t value = 0;
  for (int gapUs : {0, 20, 80, 120, 400, 3000}) {
    for (int i = 0; i < 24; ++i) {
      SCOPED_TRACE(testing::Message() << "gap " << gapUs << " us, submission " << i);
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
      // Differs from one submission to the next, so a stale copy is noticed: value 0 gives 1,
      // value 1 gives 8, and value 37 gives 260, which wraps to 4.
      const uint8_t byte = uint8_t(value * 7 + 1);
      in[value % 256] = byte;
      t.list->CopyBufferRegion(dst, value % 256, src, value % 256, 1);
      ASSERT_EQ(S_OK, t.list->Close());
      t.queue->ExecuteCommandLists(1, lists);
      // The value goes up before it is signalled, so the first submission uses offset 0 and
      // signals 1; this is why the check below reads at value - 1.
      ASSERT_EQ(S_OK, t.queue->Signal(t.fence, ++value));
      if (i % 2) {
        ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(value, done.h));
        ASSERT_EQ(0u, swdWaitForEvent(done.h, 5000));
      } else {
        // With a null event the call itself blocks until the value is reached, which is the other
        // way of waiting.
        ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(value, nullptr));
      }
      EXPECT_EQ(value, t.fence->GetCompletedValue());
      EXPECT_EQ(byte, out[(value - 1) % 256]);
      // Allowed only because the fence shows the recording has run. The allocator is reset before
      // the list, which then records into it again.
      ASSERT_EQ(S_OK, t.allocator->Reset());
      ASSERT_EQ(S_OK, t.list->Reset(t.allocator, nullptr));
    }
  }
}

// Races a thread that closes the events against the signal that sets them. With 20000 events the
// two overlap for long enough that some are closed before they are set, some after and some close
// to the same moment.
TEST(Queue, EventsClosedWhileTheirFenceSignalsAreNeitherFreedUnderItNorLeaked) {
  TestDevice t;
  constexpr int kEvents = 20000;
  std::vector<HANDLE> events(kEvents);
  for (HANDLE& e : events) {
    e = swdCreateEvent(TRUE, FALSE);
    // All are armed for the same value, so a single signal has to go through the whole list.
    ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(1, e));
  }
  std::thread closer([&] {
    for (HANDLE e : events) EXPECT_TRUE(swdCloseHandle(e));
  });
  // Signalled from the CPU, so this thread sets the events while the other closes them.
  ASSERT_EQ(S_OK, t.fence->Signal(1));
  closer.join();
  // A second close must fail, which shows that the first one really gave the handle up.
  for (HANDLE e : events) EXPECT_FALSE(swdCloseHandle(e));
}

// Closes an event while a fence still has it armed, then makes 64 more before the fence reaches
// the value. The stale registration must not reach one of the new events.
TEST(Queue, AClosedEventsRegistrationNeverSignalsALaterEvent) {
  TestDevice t;
  HANDLE old = swdCreateEvent(FALSE, FALSE);
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(5, old));
  ASSERT_TRUE(swdCloseHandle(old));
  std::vector<Event> later(64);  // whatever memory the closed one had, a new one may take
  for (const Event& e : later) ASSERT_NE(old, e.h) << "handle values are never reused";
  ASSERT_EQ(S_OK, t.queue->Signal(t.fence, 5));
  // Waits until the queue has reached 5, the value the closed event was armed for.
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(5, nullptr));
  for (const Event& e : later) EXPECT_EQ(1u, swdWaitForEvent(e.h, 0));
  // All bits set is the wait's failure result, distinct from 0 for signalled and 1 for a timeout:
  // the old handle names nothing now.
  EXPECT_EQ(0xFFFFFFFFu, swdWaitForEvent(old, 0));
}

// The Windows layer's events, held as the renderer registers them: a closed one's
// memory may go to the next event made, which its fence must not signal.
struct WindowsEvents {
  // Installs the functions by which a fence holds, sets and releases an event of the Windows
  // layer. Tests declare this before their device, so it is destroyed after it and the functions
  // are still in place when the device's fences go.
  WindowsEvents() {
    const SwdEventHolder holder{&win::holdEvent, &win::setHeldEvent, &win::releaseHeldEvent};
    swdSetEventHolder(&holder);
  }
  ~WindowsEvents() { swdSetEventHolder(nullptr); }
};

// Each round arms an event, closes it and makes a new one at once, so the new one has the best
// chance of taking the old one's memory. 200 rounds make it likely that this happens.
TEST(Queue, AWindowsEventClosedWhileArmedNeverSignalsALaterOne) {
  WindowsEvents held;
  TestDevice t;
  win::HANDLE done = win::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  int signalled = 0, reused = 0;
  constexpr int kRounds = 200;
  for (UINT64 v = 1; v <= kRounds; ++v) {
    win::HANDLE old = win::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(v, old));
    ASSERT_TRUE(win::CloseHandle(old));
    EXPECT_FALSE(win::SetEvent(old)) << "a closed handle names nothing";
    win::HANDLE fresh = win::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Adds 1 when the new handle equals the closed one; the sum must still be 0 at the end.
    reused += fresh == old;
    ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(v, done));  // due after `old`
    ASSERT_EQ(S_OK, t.queue->Signal(t.fence, v));             // signalled on the queue's thread
    // `done` is armed for the same value as the closed event but after it, so once it is set the
    // older registration has been dealt with and `fresh` can be checked.
    ASSERT_EQ(win::WAIT_OBJECT_0, win::WaitForSingleObject(done, 10000));
    // Polls without waiting. A success here would mean the closed event's registration had set the
    // new event.
    signalled += win::WaitForSingleObject(fresh, 0) == win::WAIT_OBJECT_0;
    win::CloseHandle(fresh);
  }
  EXPECT_EQ(0, reused) << "handle values are not reused";
  EXPECT_EQ(0, signalled);
  win::CloseHandle(done);
}

// Covers the ways a fence can part with a held event: the value is reached, or the fence goes away
// first. It then checks what is refused as an event at all.
TEST(Queue, AFenceLetsGoOfTheWindowsEventsItHolds) {
  WindowsEvents held;
  TestDevice t;
  // A fence of its own, so that it can be destroyed while an event is still armed on it.
  Ref<ID3D12Fence> fence;
  ASSERT_EQ(S_OK, t.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put())));
  win::HANDLE never = win::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  win::HANDLE reached = win::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(S_OK, fence->SetEventOnCompletion(7, never));    // released with the fence (else a leak)
  ASSERT_EQ(S_OK, fence->SetEventOnCompletion(0, reached));  // already due: signalled at once
  EXPECT_EQ(win::WAIT_OBJECT_0, win::WaitForSingleObject(reached, 0));
  EXPECT_EQ(win::WAIT_TIMEOUT, win::WaitForSingleObject(never, 0));
  // Closed while the fence still has it armed for 7; the fence's own hold ends only with the reset
  // below.
  win::CloseHandle(never);
  win::CloseHandle(reached);
  fence.reset();

  int notAnEvent = 0;
  // The address of a local variable is no event handle, and it must be refused rather than used.
  EXPECT_EQ(E_INVALIDARG, t.fence->SetEventOnCompletion(1, &notAnEvent));
  win::HANDLE closed = win::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  win::CloseHandle(closed);
  // A handle that was an event but has been closed is refused in the same way when it is armed.
  EXPECT_EQ(E_INVALIDARG, t.fence->SetEventOnCompletion(1, closed));
  Event own;  // the device's own events go by their handles as before
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(1, own.h));
  ASSERT_EQ(S_OK, t.queue->Signal(t.fence, 1));
  EXPECT_EQ(0u, swdWaitForEvent(own.h, 10000));
}

// Shares a fence and a heap made on one adapter with a device on another, then lets the second
// device wait for a copy made by the first.
TEST(Queue, TwoAdaptersOrderWorkThroughASharedFence) {
  ASSERT_EQ(0, kTwoAdapters);
  Ref<IDXGIFactory4> factory;
  ASSERT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(factory.put())));
  Ref<IDXGIAdapter1> a0, a1, none;
  ASSERT_EQ(S_OK, factory->EnumAdapters1(0, a0.put()));
  ASSERT_EQ(S_OK, factory->EnumAdapters1(1, a1.put()));
  // Two adapters were asked for, at indices 0 and 1, so index 2 is the first one past the end.
  EXPECT_EQ(DXGI_ERROR_NOT_FOUND, factory->EnumAdapters1(2, none.put()));
  TestDevice d0(a0), d1(a1);
  ASSERT_NE(d0.device.get(), d1.device.get());
  EXPECT_NE(d0.device->GetAdapterLuid().LowPart, d1.device->GetAdapterLuid().LowPart);

  Ref<ID3D12Fence> fence0, fence1;
  ASSERT_EQ(S_OK, d0.device->CreateFence(0, D3D12_FENCE_FLAG_SHARED | D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER,
                                         IID_PPV_ARGS(fence0.put())));
  HANDLE h = nullptr;
  ASSERT_EQ(S_OK, d0.device->CreateSharedHandle(fence0, nullptr, GENERIC_ALL, nullptr, &h));
  // Gives the second device its own interface to the same fence: a value signalled through fence0
  // ends a wait on fence1.
  ASSERT_EQ(S_OK, d1.device->OpenSharedHandle(h, IID_PPV_ARGS(fence1.put())));
  // The handle is needed only for opening; the fence interfaces go on working after it is closed.
  EXPECT_TRUE(swdCloseHandle(h));

  // A cross-adapter heap: device 1 sees what device 0 writes into it.
  D3D12_HEAP_DESC hd{65536, CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_DEFAULT), 0,
                     D3D12_HEAP_FLAG_SHARED | D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER};
  Ref<ID3D12Heap> heap0, heap1;
  ASSERT_EQ(S_OK, d0.device->CreateHeap(&hd, IID_PPV_ARGS(heap0.put())));
  ASSERT_EQ(S_OK, d0.device->CreateSharedHandle(heap0, nullptr, GENERIC_ALL, L"Shared Heap", &h));
  ASSERT_EQ(S_OK, d1.device->OpenSharedHandle(h, IID_PPV_ARGS(heap1.put())));
  swdCloseHandle(h);
  D3D12_RESOURCE_DESC bd = CD3DX12_RESOURCE_DESC::Buffer(256);
  Ref<ID3D12Resource> shared0, shared1, src, dst;
  ASSERT_EQ(S_OK, d0.device->CreatePlacedResource(heap0, 0, &bd, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                  IID_PPV_ARGS(shared0.put())));
  // Both buffers start at offset 0 of the shared heap, so they cover the same bytes although they
  // belong to different devices.
  ASSERT_EQ(S_OK, d1.device->CreatePlacedResource(heap1, 0, &bd, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                  IID_PPV_ARGS(shared1.put())));
  src.p = d0.buffer(256, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  dst.p = d1.buffer(256, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
  void* p;
  ASSERT_EQ(S_OK, src->Map(0, nullptr, &p));
  std::memset(p, 0x5C, 256);

  // Device 1 waits on the shared fence before reading what device 0 copies.
  d1.list->CopyBufferRegion(dst, 0, shared1, 0, 256);
  ASSERT_EQ(S_OK, d1.list->Close());
  // Submitted before device 0 has recorded anything, so the queue has to stop at this wait.
  ASSERT_EQ(S_OK, d1.queue->Wait(fence1, 1));
  ID3D12CommandList* l1[] = {d1.list.get()};
  d1.queue->ExecuteCommandLists(1, l1);
  ASSERT_EQ(S_OK, d1.queue->Signal(d1.fence, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Had device 1 gone past its wait, its own fence would be at 1 after these 10 ms.
  EXPECT_EQ(0u, d1.fence->GetCompletedValue());

  d0.list->CopyBufferRegion(shared0, 0, src, 0, 256);
  ASSERT_EQ(S_OK, d0.list->Close());
  ID3D12CommandList* l0[] = {d0.list.get()};
  d0.queue->ExecuteCommandLists(1, l0);
  // Comes after the copy on the same queue, so reaching 1 means that the shared bytes are filled.
  ASSERT_EQ(S_OK, d0.queue->Signal(fence0, 1));
  // Blocks until device 1 has finished its copy, after which `dst` can be read.
  ASSERT_EQ(S_OK, d1.fence->SetEventOnCompletion(1, nullptr));
  void* out;
  ASSERT_EQ(S_OK, dst->Map(0, nullptr, &out));
  EXPECT_EQ(std::vector<uint8_t>(256, 0x5C), std::vector<uint8_t>((uint8_t*)out, (uint8_t*)out + 256));
}

// The first device is still held when the second is asked for, and both requests name the default
// adapter, so they must yield one object.
TEST(Queue, SameAdapterGivesTheSameDevice) {
  Ref<ID3D12Device> a, b;
  ASSERT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(a.put())));
  ASSERT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(b.put())));
  EXPECT_EQ(a.get(), b.get());
}

// Puts a gap of at least 30 ms between two timestamps and checks their difference against a clock
// on the CPU.
TEST(Queue, TimestampsRiseAtTheReportedFrequency) {
  TestDevice t;
  UINT64 frequency = 0;
  ASSERT_EQ(S_OK, t.queue->GetTimestampFrequency(&frequency));
  ASSERT_GT(frequency, 0u);
  D3D12_QUERY_HEAP_DESC qd{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2, 0};
  Ref<ID3D12QueryHeap> heap;
  ASSERT_EQ(S_OK, t.device->CreateQueryHeap(&qd, IID_PPV_ARGS(heap.put())));
  Ref<ID3D12Resource> rb;
  // Two timestamps of 8 bytes each.
  rb.p = t.buffer(16, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
  Ref<ID3D12Fence> gate;
  ASSERT_EQ(S_OK, t.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(gate.put())));

  // Two command lists with a CPU-held gate between them: the gap is known from outside.
  t.list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, 0);
  ASSERT_EQ(S_OK, t.list->Close());
  ID3D12CommandList* lists[] = {t.list.get()};
  t.queue->ExecuteCommandLists(1, lists);
  ASSERT_EQ(S_OK, t.queue->Signal(t.fence, 1));
  // Stops the queue between the two lists until the CPU opens the gate, which is what separates
  // the timestamps.
  ASSERT_EQ(S_OK, t.queue->Wait(gate, 1));
  Ref<ID3D12CommandAllocator> alloc2;
  Ref<ID3D12GraphicsCommandList> list2;
  ASSERT_EQ(S_OK,
            t.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(alloc2.put())));
  ASSERT_EQ(S_OK, t.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, alloc2, nullptr,
                                              IID_PPV_ARGS(list2.put())));
  list2->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, 1);
  // Resolves both queries, the first of which was written by the earlier list, into the buffer
  // from offset 0.
  list2->ResolveQueryData(heap, D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, rb, 0);
  ASSERT_EQ(S_OK, list2->Close());
  ID3D12CommandList* lists2[] = {list2.get()};
  t.queue->ExecuteCommandLists(1, lists2);
  ASSERT_EQ(S_OK, t.queue->Signal(t.fence, 2));

  // The first timestamp is written once the first signal has passed.
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(1, nullptr));
  // Started only after the first timestamp is known to be written, so the whole sleep lies between
  // the two.
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(S_OK, gate->Signal(1));
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(2, nullptr));
  double outside = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t* ts;
  ASSERT_EQ(S_OK, rb->Map(0, nullptr, reinterpret_cast<void**>(&ts)));
  ASSERT_GT(ts[1], ts[0]);
  // Ticks divided by ticks per second give seconds; at 1,000,000 ticks per second, for example, 30
  // ms would be 30,000 ticks.
  double inside = double(ts[1] - ts[0]) / double(frequency);
  // The gate opened only after the sleep, so the second timestamp cannot come sooner than 30 ms
  // after the first.
  EXPECT_GE(inside, 0.030);
  EXPECT_LE(inside, outside + 0.5);  // the first stamp may precede the timer a little
}

TEST(Queue, OpenListsAreNotExecuted) {
  TestDevice t;
  Ref<ID3D12Resource> a, b;
  a.p = t.buffer(16, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  b.p = t.buffer(16, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
  ID3D12CommandList* lists[] = {t.list.get()};
  t.queue->ExecuteCommandLists(1, lists);  // still open: refused
  // A refused list must not stall the queue: the signal submitted after it still has to arrive.
  ASSERT_EQ(S_OK, t.queue->Signal(t.fence, 7));
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(7, nullptr));
  // The value compared is that of the second Close, which must fail because the list is closed by
  // then.
  EXPECT_EQ(E_FAIL, [&] {
    t.list->Close();
    return t.list->Close();
  }());
}

// Between allocator resets a list's earlier recordings are kept while a queue still has
// them, and their storage comes back once they have run.
TEST(Queue, RecordingsStillQueuedSurviveTheirListsReset) {
  TestDevice t;
  Ref<ID3D12Fence> gate;
  ASSERT_EQ(S_OK, t.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(gate.put())));
  // Offsets 0 to 2 are copied by the held recordings and 3 to 42 by the later ones, one byte each.
  constexpr int kHeld = 3, kLater = 40;
  Ref<ID3D12Resource> src, dst;
  src.p = t.buffer(256, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  dst.p = t.buffer(256, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
  uint8_t* in = nullptr;
  ASSERT_EQ(S_OK, src->Map(0, nullptr, reinterpret_cast<void**>(&in)));
  for (int i = 0; i < 256; ++i) in[i] = uint8_t(i + 1);
  ID3D12CommandList* lists[] = {t.list.get()};
  // Records, closes and submits a copy of the single byte at `at`, so each recording leaves its
  // own mark in `dst`. The list must be open on entry and is left closed.
  auto submit = [&](int at) {
    t.list->CopyBufferRegion(dst, uint64_t(at), src, uint64_t(at), 1);
    ASSERT_EQ(S_OK, t.list->Close());
    t.queue->ExecuteCommandLists(1, lists);
  };
  // Held behind the gate: each reset leaves a recording the queue has not run yet.
  ASSERT_EQ(S_OK, t.queue->Wait(gate, 1));
  for (int i = 0; i < kHeld; ++i) {
    submit(i);
    if (i == 0) t.queue->ExecuteCommandLists(1, lists);  // a closed list runs twice
    // Only the list is reset here. The allocator must not be, because the queue has yet to run
    // what was recorded from it.
    ASSERT_EQ(S_OK, t.list->Reset(t.allocator, nullptr));
  }
  // Lets the held recordings run. The wait that follows makes sure they are done before their
  // storage is up for reuse.
  ASSERT_EQ(S_OK, gate->Signal(1));
  ASSERT_EQ(S_OK, t.queue->Signal(t.fence, 1));
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(1, nullptr));
  // Then many submissions, each waited for, reusing what the queue has finished with.
  for (int i = kHeld; i < kHeld + kLater; ++i) {
    submit(i);
    // The values run from 5 at offset 3 to 44 at offset 42, above the 1 already reached and below
    // the 100 used at the end.
    ASSERT_EQ(S_OK, t.queue->Signal(t.fence, uint64_t(i) + 2));
    ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(uint64_t(i) + 2, nullptr));
    ASSERT_EQ(S_OK, t.list->Reset(t.allocator, nullptr));
  }
  uint8_t* out = nullptr;
  ASSERT_EQ(S_OK, dst->Map(0, nullptr, reinterpret_cast<void**>(&out)));
  // Offsets 0 to 42 must hold 1 to 43. The rest were not copied to and still hold the zeros the
  // buffer was created with.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(i < kHeld + kLater ? uint8_t(i + 1) : 0, out[i]) << i;
  // After an allocator reset the list records afresh.
  ASSERT_EQ(S_OK, t.list->Close());
  // The list has been closed and the fence has passed its last submission, so nothing uses the
  // allocator's storage when it is reset.
  ASSERT_EQ(S_OK, t.allocator->Reset());
  ASSERT_EQ(S_OK, t.list->Reset(t.allocator, nullptr));
  submit(200);
  ASSERT_EQ(S_OK, t.queue->Signal(t.fence, 100));
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(100, nullptr));
  // Byte 200 of the source is 201; the check above found 0 here, so the value comes from the new
  // recording.
  EXPECT_EQ(201, out[200]);
}

}  // namespace
}  // namespace swd::test
