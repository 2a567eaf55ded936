// DispatchRays: shader records resolved on first use, the launch grid run over the
// workers, and TraceRay on Embree with the DXR traversal rules.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <swd/raytracing.h>

#include "root_signature.h"
#include "row_stripes.h"

namespace swd {

class StateObject;
class WorkerPool;
struct ExportRecord;
struct BuiltStructure;

// One shader record: what its identifier names and its local root arguments, resolved
// by the first ray of a dispatch that uses it. `stamp` says for which dispatch.
struct ResolvedRecord {
  std::atomic<uint64_t> stamp{0};  // 2 d + 1: resolved in dispatch d; 2 d: being resolved
  const ExportRecord* exp = nullptr;
  Bindings local;
  bool hasLocal = false;
  uint32_t index = 0;  // in its table
};

// The structures one worker traced into during a dispatch, held until it ends so that
// a buffer released meanwhile cannot take a build from under a ray.
struct StructureCache {
  static constexpr int kRecent = 4;
  uint64_t address[kRecent] = {};
  const BuiltStructure* built[kRecent] = {};
  int next = 0;
  std::vector<std::shared_ptr<const BuiltStructure>> pinned;

  const BuiltStructure* find(uint64_t scene) {
    for (int i = 0; i < kRecent; ++i)
      if (address[i] == scene) return built[i];
    return findSlow(scene);
  }
  void clear();

 private:
  const BuiltStructure* findSlow(uint64_t scene);
};

class RecordResolver;

// The registers one worker's hit, miss, any-hit and intersection shaders of one record
// looked up: valid for the dispatch of `stamp` (the record's local arguments and the
// global bindings stay put within it).
struct RecordCache {
  uint64_t stamp = 0;
  BindingCache cache;
};

// A shader table of the dispatch: record i at start + i * stride (every index names the
// first record when the stride is 0).
struct RecordTable {
  uint64_t start = 0, stride = 0, count = 0;
  ResolvedRecord* slots = nullptr;
  RecordResolver* resolver = nullptr;
  uint64_t ready = 0;  // the stamp of a record resolved in this dispatch
  // Every ray looks its records up: one already resolved costs a load and a compare.
  const ResolvedRecord* at(uint64_t i) const {
    if (stride == 0) i = 0;
    if (i >= count) return nullptr;
    ResolvedRecord& r = slots[i];
    if (r.stamp.load(std::memory_order_acquire) == ready) return &r;
    return resolveAt(r, i);
  }

 private:
  const ResolvedRecord* resolveAt(ResolvedRecord& r, uint64_t i) const;
};

// Resolves records for one dispatch: its pipeline, its stamp, and the descriptors that
// local root constants and root descriptors need.
class RecordResolver {
 public:
  void begin(const StateObject* pipeline, uint64_t stamp);
  void resolve(ResolvedRecord& r, const uint8_t* record, uint64_t stride);
  uint64_t stamp() const { return stamp_; }

 private:
  const StateObject* pipeline_ = nullptr;
  uint64_t stamp_ = 0;
  // Blocks of the records' synthesized descriptors, reused from dispatch to dispatch.
  static constexpr uint32_t kBlock = 256;
  struct Block {
    std::unique_ptr<Descriptor[]> descriptors;
    uint32_t size;
  };
  std::mutex mutex_;
  std::vector<Block> blocks_;
  size_t current_ = 0;
  uint32_t used_ = 0;
};

}  // namespace swd

struct swd::RayDispatch {
  uint64_t serial = 0;  // unique in the process
  const StateObject* pipeline = nullptr;
  const Bindings* global = nullptr;
  const ResolvedRecord* rayGen = nullptr;
  RecordTable miss, hit, callable;
  uint32_t maxRecursion = 0;
  bool embreeMasks = false;              // Embree tests instance masks itself
  StructureCache* structures = nullptr;  // by worker index
  // The closest-hit and miss contexts, two for each worker and nesting depth (a hit's and
  // a miss's): their fields are set for each ray, so none is built afresh.
  HitContext* hitContexts = nullptr;
  // By context: the record it was last filled for in this dispatch (null: none yet). A miss
  // of the same record as the last ray's changes only the ray's own fields.
  const ResolvedRecord** contextRecords = nullptr;
  // By worker, then hit records and miss records; none when there are too many records.
  RecordCache* recordCaches = nullptr;
  uint64_t recordCachesPerWorker = 0;
  uint64_t stamp = 0;
};

namespace swd {

// The longest run of a row a program with a row form is handed in one call.
inline constexpr uint32_t kRowRun = 4096;

// Whether a dispatch traces more than one ray: one ray is traced by the queue thread
// alone, wakes no worker and keeps none up.
inline bool tracesSeveralRays(const D3D12_DISPATCH_RAYS_DESC& desc) {
  return uint64_t(desc.Width) * desc.Height * desc.Depth > 1;
}

// Whether a dispatch of `exp` over `width` x h x `depth` is handed out by the rows its
// program says have work, which it tells only when the dispatch runs.
bool takesWorkRows(const ExportRecord& exp, uint32_t width, uint32_t depth);

class RayDispatcher {
 public:
  void run(WorkerPool& pool, const StateObject* pipeline, const Bindings* global,
           const D3D12_DISPATCH_RAYS_DESC& desc);

 private:
  // Slots for a table of `count` records, kept across dispatches (their stamps tell
  // which are current).
  struct Slots {
    std::unique_ptr<ResolvedRecord[]> slots;
    uint64_t capacity = 0;
    ResolvedRecord* reserve(uint64_t count);
  };
  uint64_t stamp_ = 0;
  RecordResolver resolver_;
  Slots rayGen_, miss_, hit_, callable_;
  std::vector<StructureCache> structures_;
  std::vector<HitContext> hitContexts_;
  std::vector<const ResolvedRecord*> contextRecords_;
  std::vector<RecordCache> recordCaches_;
  RowStripes stripes_;  // the rows of a block program's dispatch
};

}  // namespace swd
