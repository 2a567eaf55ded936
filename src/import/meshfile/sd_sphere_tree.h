#pragma once
// ZUtils::SDSphereTree: a space partition over the particles of particle systems, each
// particle a sphere (or a disc). Interior nodes split their box in two on one axis at
// a plane chosen by a surface-area cost; leaves list the spheres that touch them, a
// sphere across a plane being clipped into a part on each side. Subtrees of more than
// 1500 spheres can be built on threads of a ThreadManager.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/checked_allocator.h"
#include "foundation/critical_section.h"
#include "foundation/sequence.h"
#include "foundation/thread_manager.h"
#include "import/meshfile/geom_tree_base.h"
#include "zeth/progress_callback.h"

namespace ZUtils {

// A sphere of the tree: one particle of one system.
struct SDSphere {
  uint32_t particle = 0;
  uint16_t system = 0;
};

// The particle-system object the build reads: its kind and its particle count.
struct SDParticleSystemObject {
  uint32_t kind = 0;
  uint32_t particleCount = 0;
};
constexpr uint32_t kParticleKindDiscs = 2;

// One system as the tree holds it: three floats per particle position, one radius per
// particle and, for discs, a unit normal per particle.
struct SDParticleSystem {
  const SDParticleSystemObject* object = nullptr;
  int32_t id = 0;
  const float* positions = nullptr;
  const float* radii = nullptr;
  const float* normals = nullptr;
};

// What the build does when nobody says otherwise.
constexpr float kSphereTreeLeafFactor = 2.0f;
constexpr float kSphereTreeMinNodeSize = 0.0f;
constexpr int32_t kSphereTreeDepthLimit = 48;
constexpr int32_t kSphereTreeThreadsAllowed = 1;
constexpr int kSphereTreeBlockSize = 20000;
// Subtrees of more records than this go to an idle build thread.
constexpr uint32_t kSphereTreeHandOff = 1500;
constexpr int kSphereTreeQuiet = 1;

struct SDSphereTreeParameters {
  float leafFactor = kSphereTreeLeafFactor;    // X
  float minNodeSize = kSphereTreeMinNodeSize;  // W
  int32_t depthLimit = kSphereTreeDepthLimit;  // Q
  int32_t threadsAllowed = kSphereTreeThreadsAllowed;
};

struct SDBox {
  float min[3] = {1e20f, 1e20f, 1e20f};
  float max[3] = {-1e20f, -1e20f, -1e20f};
};

// One node: an interior node split on axis x, y or z (kind 0, 1, 2) at the plane in
// value, whose link points at its two children, the low side first; or a leaf (kind 3)
// whose value counts the sphere indices its link points at.
struct SDSphereTreeNode {
  uint32_t value = 0;
  uint64_t link = 3;

  int kind() const { return static_cast<int>(link & 3); }
  bool isLeaf() const { return kind() == 3; }
  float plane() const {
    float p;
    memcpy(&p, &value, 4);
    return p;
  }
  uint32_t sphereCount() const { return value; }
  const SDSphereTreeNode* children() const {
    return reinterpret_cast<const SDSphereTreeNode*>(link & ~uint64_t{3});
  }
  const uint32_t* spheres() const { return reinterpret_cast<const uint32_t*>(link & ~uint64_t{3}); }
};

// A build record: a sphere reference's index, the box of its part in the node and its radius.
struct SDBuildRecord {
  uint32_t sphere;
  float min[3];
  float max[3];
  float radius;
};

// Records in blocks of Block, kept in order; the build uses the front for a node's
// records and the end as a stack of the right-hand records still to build.
template <int Block>
class SDBuildRecordList {
 public:
  SDBuildRecordList() = default;
  SDBuildRecordList(const SDBuildRecordList&) = delete;
  SDBuildRecordList& operator=(const SDBuildRecordList&) = delete;
  ~SDBuildRecordList() { release(); }

  uint32_t size() const { return size_; }
  SDBuildRecord& operator[](uint32_t i) { return blocks_[i / Block][i % Block]; }
  // Throws ZUtils::ExceptionMsg when a block cannot be had.
  void push(const SDBuildRecord& record);
  void shrink(uint32_t size) { size_ = size < size_ ? size : size_; }
  // Empties the list and keeps its blocks for reuse.
  void clear() { size_ = 0; }
  void release();

 private:
  CheckedVector<SDBuildRecord*> blocks_;
  uint32_t size_ = 0;
};

// The two parts of a sphere (or disc) cut at a plane on an axis, each clipped to the
// record's box; a part is kept when its box is not inverted on the axis.
struct SDSphereCut {
  SDBox left, right;
  bool hasLeft = false, hasRight = false;
};
SDSphereCut cutSphere(const float centre[3], float radius, const float* discNormal, int axis, float plane,
                      const SDBuildRecord& record);

template <class Sphere, int RecordBlock, int NodeBlock>
class SDSphereTree;

template <class Sphere = SDSphere, int RecordBlock = kSphereTreeBlockSize,
          int NodeBlock = kSphereTreeBlockSize>
class SDSphereBuildThread final : public ThreadProcedure {
 public:
  using Tree = SDSphereTree<Sphere, RecordBlock, NodeBlock>;
  struct Task {
    SDBox box;
    SDSphereTreeNode* node = nullptr;
    int splitDepth = 0;
    int treeDepth = 0;
    bool reporting = false;
  };

  SDSphereBuildThread(Tree* tree, ProgressCallback* progress) : tree_(tree), progress_(progress) {}
  void run(void* data) override;
  const char* getName() override { return "SDSphereBuildThread"; }

 private:
  friend Tree;
  Tree* tree_;
  int busy_ = 0;  // under the tree's thread lock
  ProgressCallback* progress_;
  SDBuildRecordList<RecordBlock> records_;
  Task task_;
};

template <class Sphere = SDSphere, int RecordBlock = kSphereTreeBlockSize,
          int NodeBlock = kSphereTreeBlockSize>
class SDSphereTree final : public GeomTreeBase {
 public:
  using BuildThread = SDSphereBuildThread<Sphere, RecordBlock, NodeBlock>;

  SDSphereTree();
  ~SDSphereTree() override;
  SDSphereTree(const SDSphereTree&) = delete;
  SDSphereTree& operator=(const SDSphereTree&) = delete;

  void clear() override;
  uint64_t getMemoryUsage() override;
  int build(ProgressCallback* progress, ThreadManager* threads, int options) override;

  // The systems stay the caller's; false when the table is full (65536) or memory is short.
  bool addParticleSystem(const SDParticleSystem& system);
  void setBuildParameters(const SDSphereTreeParameters& parameters) { parameters_ = parameters; }
  const SDSphereTreeParameters& buildParameters() const { return parameters_; }

  const SDSphereTreeNode* root() const { return root_; }
  const Sphere& sphere(uint32_t index) const { return spheres_[index]; }
  uint32_t sphereCount() const { return sphereCount_; }
  uint32_t totalParticles() const { return totalParticles_; }
  int particleSystemCount() const { return static_cast<int>(systems_.size()); }
  const SDParticleSystem& particleSystem(int i) const { return systems_[i]; }
  const SDBox& boundingBox() const { return box_; }
  float lowFactor() const { return lowFactor_; }
  float highFactor() const { return highFactor_; }
  // One system, with the id -1.
  bool singleAnonymousSystem() const { return singleAnonymous_; }

  int maxDepth() const { return maxDepth_.load(); }
  int leafCount() const { return leafCount_; }
  int64_t leafDepthSum() const { return leafDepthSum_; }
  int64_t nodeCount();
  int64_t leafIndexCount();

  // Calls f(sphere index) for every sphere listed by a leaf whose region holds the point
  // (both sides of a plane the point lies on); a sphere may come more than once.
  template <class F>
  void forSpheresNear(const float point[3], F&& f) const {
    if (root_) visit(root_, point, f);
  }

 private:
  friend BuildThread;
  using List = SDBuildRecordList<RecordBlock>;

  template <class F>
  static void visit(const SDSphereTreeNode* node, const float point[3], F& f) {
    while (!node->isLeaf()) {
      int axis = node->kind();
      float plane = node->plane();
      const SDSphereTreeNode* children = node->children();
      if (point[axis] == plane) visit(&children[0], point, f);
      node = point[axis] < plane ? &children[0] : &children[1];
    }
    const uint32_t* spheres = node->spheres();
    for (uint32_t i = 0; i < node->sphereCount(); ++i) f(spheres[i]);
  }

  struct Context {
    ProgressCallback* progress;
    bool quiet;
    bool reporting;
  };
  bool stopRequested(const Context& context);
  void message(const Context& context, int level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void buildNode(const Context& context, SDSphereTreeNode* node, const SDBox& box, List& list, uint32_t n,
                 int s, int t);
  void makeLeaf(SDSphereTreeNode* node, List& list, uint32_t n, int s);
  SDSphereTreeNode* takeNodes(int n);
  BuildThread* claimIdleThread();
  void releaseClaim(BuildThread* thread);
  void threadDone(BuildThread* thread);
  void buildThreaded(const Context& context, ThreadManager* threads);
  void releaseThreads();
  // Empties both block lists (freeing their blocks or keeping them) and the statistics.
  void emptyNodes(bool freeBlocks);
  void emptyTree();
  void writeStatistics(const Context& context);

  float lowFactor_ = 0, highFactor_ = 0;
  SDSphereTreeParameters parameters_;
  SDBox box_;
  SDSphereTreeNode* root_ = nullptr;
  uint32_t sphereCount_ = 0, totalParticles_ = 0;
  CheckedVector<Sphere> spheres_;
  win::CRITICAL_SECTION nodeLock_;
  SequenceST<SDSphereTreeNode, NodeBlock> nodes_;
  win::CRITICAL_SECTION leafLock_;
  SequenceST<uint32_t, NodeBlock> leafIndices_;
  std::atomic<int> maxDepth_{0};
  int leafCount_ = 0;         // under the leaf lock
  int64_t leafDepthSum_ = 0;  // under the leaf lock
  win::CRITICAL_SECTION threadLock_;
  int activeThreads_ = 0;  // under the thread lock
  int threadCount_ = 0;
  CheckedVector<std::unique_ptr<BuildThread>> threads_;
  win::HANDLE doneEvent_ = nullptr;
  ThreadManager* threadManager_ = nullptr;
  std::atomic<bool> failed_{false};  // memory ran short on some thread
  CheckedVector<SDParticleSystem> systems_;
  bool singleAnonymous_ = false;
};

}  // namespace ZUtils
