// DispatchRays: shader tables resolved once per dispatch, the launch grid run over the
// workers, and TraceRay on Embree with the DXR traversal rules.
#pragma once

#include <memory>
#include <vector>

#include <swd/raytracing.h>

#include "root_signature.h"

namespace swd {

class StateObject;
class WorkerPool;
struct ExportRecord;
struct BuiltStructure;

// One shader record: what its identifier names and its local root arguments resolved.
struct ResolvedRecord {
  const ExportRecord* exp = nullptr;
  const Bindings* local = nullptr;
};

// The structures one worker traced into during a dispatch, held until it ends so that
// a buffer released meanwhile cannot take a build from under a ray.
struct StructureCache {
  static constexpr int kRecent = 4;
  uint64_t address[kRecent] = {};
  const BuiltStructure* built[kRecent] = {};
  int next = 0;
  std::vector<std::shared_ptr<const BuiltStructure>> pinned;

  const BuiltStructure* find(uint64_t scene);
  void clear();
};

struct RecordTable {
  const ResolvedRecord* records = nullptr;
  uint64_t count = 0;
  bool single = false;  // stride 0: every index names the first record
  const ResolvedRecord* at(uint64_t i) const {
    if (single) return count ? records : nullptr;
    return i < count ? records + i : nullptr;
  }
};

}  // namespace swd

struct swd::RayDispatch {
  const StateObject* pipeline = nullptr;
  const Bindings* global = nullptr;
  ResolvedRecord rayGen;
  RecordTable miss, hit, callable;
  uint32_t maxRecursion = 0;
  StructureCache* structures = nullptr;  // by worker index
};

namespace swd {

class RayDispatcher {
 public:
  void run(WorkerPool& pool, const StateObject* pipeline, const Bindings* global,
           const D3D12_DISPATCH_RAYS_DESC& desc);

 private:
  uint64_t resolve(const StateObject* pipeline, uint64_t base, uint64_t stride, uint64_t count, uint64_t at);
  std::vector<ResolvedRecord> records_;
  std::vector<BindingStorage> storage_;  // reused; grows only
  std::vector<StructureCache> structures_;
};

}  // namespace swd
