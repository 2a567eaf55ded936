// tree: the light tree of 10^5 random point and sphere lights (bounds, build, shader
// nodes) against Embree's rtcBuildBVH over the same boxes, binary with one light a
// leaf, in the same run; and 10^5 lights at one point.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <atomic>
#include <random>
#include <vector>

#include "renderer/lights/gpu_lights.h"
#include "renderer/lights/light_tree.h"

namespace {

constexpr int kLights = 100000;

// The fixed seed gives the same records on every call, so the light tree and Embree build over
// identical lights. The braces evaluate the three draws from left to right, which fixes their
// order as x, y, z. Coincident lights draw nothing.
std::vector<zedx::HLSLLightData> randomLights(bool coincident) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-100, 100);
  std::vector<zedx::HLSLLightData> r(kLights, zedx::defaultLightData());
  for (int i = 0; i < kLights; ++i) {
    r[size_t(i)].pos = coincident ? swd::float3{1, 2, 3} : swd::float3{u(rng), u(rng), u(rng)};
    // Every fourth record, 25,000 of the 100,000, gets another type and a size of 0.5; the others
    // keep the defaults apart from their position.
    if (i % 4 == 0) {
      r[size_t(i)].typeAndFlags = 8;
      r[size_t(i)].uSize = 0.5f;
    }
  }
  return r;
}

// Times bounds, build and conversion as one figure, with a new tree in each iteration. The records
// are made beforehand and only read inside the loop.
void runTree(benchmark::State& state, bool coincident) {
  std::vector<zedx::HLSLLightData> records = randomLights(coincident);
  ZE::Table<zedx::HLSLLightTreeNode, 0> nodes;
  for (auto _ : state) {
    zedx::LightTree tree;
    tree.bounds.setCount(kLights);
    for (int i = 0; i < kLights; ++i) tree.bounds[i] = zedx::lightBoundsOf(records[size_t(i)], i);
    tree.build();
    tree.convert(0, records.data(), nodes);
    // Released only after convert has read the tree. The converted nodes are in a table of their
    // own, which is still used afterwards.
    tree.release();
    benchmark::DoNotOptimize(nodes.items());
  }
  state.SetItemsProcessed(state.iterations() * kLights);
}

void BM_LightTree(benchmark::State& state) { runTree(state, false); }
void BM_LightTreeCoincident(benchmark::State& state) { runTree(state, true); }

// Room for exactly two children, in step with maxBranchingFactor = 2 below; a larger factor would
// make the callbacks write past these arrays.
struct EmbreeNode {
  RTCBounds bounds[2];
  void* children[2];
};

// Embree calls this from its build threads, each with its own allocator. The memory belongs to the
// BVH and goes with it, so nothing here frees a node.
void* createNode(RTCThreadLocalAllocator alloc, unsigned int, void*) {
  return rtcThreadLocalAlloc(alloc, sizeof(EmbreeNode), 16);
}
void setChildren(void* node, void** children, unsigned int count, void*) {
  for (unsigned int i = 0; i < count; ++i) static_cast<EmbreeNode*>(node)->children[i] = children[i];
}
void setBounds(void* node, const RTCBounds** bounds, unsigned int count, void*) {
  for (unsigned int i = 0; i < count; ++i) static_cast<EmbreeNode*>(node)->bounds[i] = *bounds[i];
}
// With maxLeafSize = 1 a leaf holds a single primitive, so storing the first ID is enough.
void* createLeaf(RTCThreadLocalAllocator alloc, const RTCBuildPrimitive* prims, size_t, void*) {
  auto* leaf = static_cast<unsigned*>(rtcThreadLocalAlloc(alloc, 8, 16));
  leaf[0] = prims[0].primID;
  return leaf;
}

void BM_EmbreeBuildBVH(benchmark::State& state) {
  std::vector<zedx::HLSLLightData> records = randomLights(false);
  std::vector<RTCBuildPrimitive> boxes(kLights);
  for (int i = 0; i < kLights; ++i) {
    const zedx::LightBounds b = zedx::lightBoundsOf(records[size_t(i)], i);
    // The order is that of RTCBuildPrimitive: lower corner, geometry ID, upper corner, primitive
    // ID. The zero is the geometry ID, and the light index ends up in the leaf.
    boxes[size_t(i)] = {b.min[0], b.min[1], b.min[2], 0, b.max[0], b.max[1], b.max[2], unsigned(i)};
  }
  RTCDevice device = rtcNewDevice(state.range(0) ? "threads=1" : nullptr);
  std::vector<RTCBuildPrimitive> work(kLights);
  for (auto _ : state) {
    work = boxes;  // the builder reorders its array
    RTCBVH bvh = rtcNewBVH(device);
    RTCBuildArguments args = rtcDefaultBuildArguments();
    args.maxBranchingFactor = 2;
    args.maxLeafSize = 1;
    args.bvh = bvh;
    args.primitives = work.data();
    args.primitiveCount = work.size();
    // Capacity equal to the count leaves no room for extra primitives from spatial splits, which
    // the default build quality does not make.
    args.primitiveArrayCapacity = work.size();
    args.createNode = createNode;
    args.setNodeChildren = setChildren;
    args.setNodeBounds = setBounds;
    args.createLeaf = createLeaf;
    benchmark::DoNotOptimize(rtcBuildBVH(&args));
    // Frees all nodes and leaves of this build, so memory does not pile up over the iterations.
    // The device has to outlast every BVH made from it.
    rtcReleaseBVH(bvh);
  }
  rtcReleaseDevice(device);
  state.SetItemsProcessed(state.iterations() * kLights);
}

BENCHMARK(BM_LightTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightTreeCoincident)->Unit(benchmark::kMillisecond);
// Argument 0: Embree on all its threads (the anchor); 1: on one thread.
BENCHMARK(BM_EmbreeBuildBVH)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
