#pragma once
// The multi-GPU gather: one process-wide copy thread that brings the secondary devices'
// rows of the previous frame into device 0's outputs while the GUI thread prepares and
// traces the next frame. Secondary devices copy their bands into cross-adapter textures
// (or, as nodes of device 0's Direct3D device, straight into device 0's outputs) on
// their copy queues; device 0's copy queue waits for them on shared fences, then copies
// the bands out of its view of the cross-adapter heap.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <atomic>
#include <cstdint>

#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/scene/scene_device_record.h"
#include "renderer/gpu/windows_layer.h"

namespace zedx {

class CommandWrapper;
class Device;

struct CopyOutputsDevice {
  CommandWrapper* copyWrapper = nullptr;
  ID3D12Resource* outputs[kOutputKinds] = {};  // null for device 0
  ID3D12Resource* shared[kOutputKinds] = {};   // null for nodes of device 0's device
  int32_t rowShare = 0;
};

struct CopyOutputsJob {
  int32_t width = 0, height = 0;
  bool copyAll = false;
  ID3D12Resource* primary[kOutputKinds] = {};  // device 0's outputs of the copied set
  ZE::Table<CopyOutputsDevice> devices;
};

class CopyOutputsThread : public ZUtils::ThreadProcedure {
 public:
  CopyOutputsThread();
  ~CopyOutputsThread() override;

  // Runs `job` (the member below; the caller fills it and waits for `event` before it
  // touches the job or the copied outputs again).
  void run(void* data) override;
  const char* getName() override { return "zedx Copy Outputs Thread"; }

  // Entry 2i: device i's fence as device 0 sees it; 2i + 1: the same fence opened on
  // device i; entries 0 and 1 are one local fence of device 0. False on a failed call.
  bool createCopyFences(const ZE::Table<Device*>& devices);
  // Forgets the fences of devices that go away.
  void releaseFences();

  win::HANDLE event = nullptr;  // auto-reset, signalled when a copy is complete
  std::atomic<int64_t> lastCopyMicroseconds{0};
  uint64_t fenceValue = 1;
  ZE::Table<ComRef<ID3D12Fence>> copyFences;
  // Kept here rather than on the frame's stack: the thread reads it after the frame
  // that started it has moved on.
  CopyOutputsJob job;
  // Set by the frame that started a copy, cleared by the wait for its event.
  bool pending = false;
  bool firstFrame = true;
};

// The one copy thread of the process; it outlives every core.
CopyOutputsThread& copyOutputsThread();

// The bands of the row walk: device i owns [begin, end) in turn, cycling from device 0
// at row 0 until the height is covered. Shares of zero everywhere deal one row each.
struct RowBand {
  int device;
  int32_t begin, end;
};
ZE::Table<RowBand> walkRows(const ZE::Table<CopyOutputsDevice>& devices, int32_t height);

}  // namespace zedx
