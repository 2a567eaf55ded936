/*
 * Builds the tree by turning each usable particle into a record with a bounding box and splitting
 * the records recursively until a node is small enough to be a leaf. A node's records sit at the
 * front of a list whose end serves as a stack of right-hand records still to build. Large right
 * halves may go to an idle build thread, which gets its own record list and task. Nodes, leaf
 * indices and thread states are shared, each under its own lock, and a failure on a thread reaches
 * the caller through a flag read after all threads have finished.
 */
#pragma once
// The sphere tree's build, for the translation units that instantiate the tree.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "foundation/debug_output.h"
#include "import/meshfile/sd_sphere_tree.h"
#include "win/event.h"
#include "win/wait.h"
#include "zeth/valloc.h"

namespace ZUtils {

template <int Block>
void SDBuildRecordList<Block>::push(const SDBuildRecord& record) {
  // A block is added only when the existing ones are full, so a list that was cleared or shrunk
  // refills its old blocks first. Records stay where they are as the list grows.
  if (uint64_t{size_} == uint64_t{blocks_.size()} * Block) {
    // Room for the pointer is made before the block is allocated, so a failure here cannot leak a
    // block.
    blocks_.reserve(blocks_.size() + 1);
    void* block = vmalloc(sizeof(SDBuildRecord) * Block);
    if (!block) throw ExceptionMsg("[SDSphereTree] Could not allocate %d build records", Block);
    blocks_.push_back(static_cast<SDBuildRecord*>(block));
  }
  (*this)[size_++] = record;
}

template <int Block>
void SDBuildRecordList<Block>::release() {
  for (SDBuildRecord* block : blocks_) vfree(block);
  blocks_ = CheckedVector<SDBuildRecord*>();
  size_ = 0;
}

// Builds the subtree described by task_ from records_, both filled in by the claiming thread
// before the start. An exception must not leave the thread, so it is turned into the tree's
// failed_ flag, which build() checks once all threads are done.
template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereBuildThread<Sphere, RecordBlock, NodeBlock>::run(void*) {
  Tree* tree = tree_;
  try {
    typename Tree::Context context{progress_, !task_.reporting, task_.reporting};
    tree->buildNode(context, task_.node, task_.box, records_, records_.size(), task_.splitDepth,
                    task_.treeDepth);
  } catch (const ExceptionMsg& e) {
    debugOutputPrintf("[SDSphereTree] %s\n", e.getMessage());
    tree->failed_.store(true);
  }
  // Emptied while the thread still counts as busy: after threadDone() another node may claim it
  // and push records here, expecting an empty list.
  records_.clear();
  // The last use of this object: once the tree counts it idle it may be released.
  tree->threadDone(this);
}

template <class Sphere, int RecordBlock, int NodeBlock>
SDSphereTree<Sphere, RecordBlock, NodeBlock>::SDSphereTree() {
  CriticalSection::init(&nodeLock_);
  CriticalSection::init(&leafLock_);
  CriticalSection::init(&threadLock_);
}

template <class Sphere, int RecordBlock, int NodeBlock>
SDSphereTree<Sphere, RecordBlock, NodeBlock>::~SDSphereTree() {
  // clear() takes the node and leaf locks, so it has to run before they are destroyed.
  clear();
  releaseThreads();
  CriticalSection::destroy(&threadLock_);
  CriticalSection::destroy(&leafLock_);
  CriticalSection::destroy(&nodeLock_);
}

// Drops the particle systems as well as the tree, so they must be added again before the next
// build. The build parameters stay.
template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::clear() {
  spheres_ = CheckedVector<Sphere>();
  systems_ = CheckedVector<SDParticleSystem>();
  singleAnonymous_ = false;
  sphereCount_ = totalParticles_ = 0;
  emptyNodes(true);
  box_ = SDBox();
  releaseThreads();
}

// Passing false lets a rebuild reuse the blocks. The two locks are taken one after the other, not
// nested, and root_ is cleared because it pointed into the emptied nodes.
template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::emptyNodes(bool freeBlocks) {
  {
    CriticalSectionLock guard(&nodeLock_);
    freeBlocks ? nodes_.freeAll() : nodes_.reset();
  }
  {
    CriticalSectionLock guard(&leafLock_);
    freeBlocks ? leafIndices_.freeAll() : leafIndices_.reset();
    leafCount_ = 0;
    leafDepthSum_ = 0;
  }
  maxDepth_.store(0);
  root_ = nullptr;
}

template <class Sphere, int RecordBlock, int NodeBlock>
int64_t SDSphereTree<Sphere, RecordBlock, NodeBlock>::nodeCount() {
  CriticalSectionLock guard(&nodeLock_);
  return nodes_.count();
}

template <class Sphere, int RecordBlock, int NodeBlock>
int64_t SDSphereTree<Sphere, RecordBlock, NodeBlock>::leafIndexCount() {
  CriticalSectionLock guard(&leafLock_);
  return leafIndices_.count();
}

// Counts elements in use, not the capacity of their blocks. The spheres are charged at 8 bytes for
// each particle, skipped ones included, because the array is sized for all of them.
template <class Sphere, int RecordBlock, int NodeBlock>
uint64_t SDSphereTree<Sphere, RecordBlock, NodeBlock>::getMemoryUsage() {
  uint64_t nodes = static_cast<uint64_t>(nodeCount()) * sizeof(SDSphereTreeNode);
  uint64_t leaves = static_cast<uint64_t>(leafIndexCount()) * sizeof(uint32_t);
  return nodes + leaves + 8 * uint64_t{totalParticles_};
}

template <class Sphere, int RecordBlock, int NodeBlock>
bool SDSphereTree<Sphere, RecordBlock, NodeBlock>::addParticleSystem(const SDParticleSystem& system) {
  // A sphere names its system in 16 bits.
  if (systems_.size() > 0xffff || !system.object) return false;
  try {
    systems_.push_back(system);
  } catch (const ExceptionMsg&) {
    return false;
  }
  // Worked out afresh on each call, so adding a second system turns it off again.
  singleAnonymous_ = systems_.size() == 1 && systems_[0].id == -1;
  return true;
}

// Without a callback nothing stops the build. A quiet build obeys only the answers 1 and 3, others
// obey any nonzero answer. Build threads call this too, so the callback can be asked from several
// threads at once.
template <class Sphere, int RecordBlock, int NodeBlock>
bool SDSphereTree<Sphere, RecordBlock, NodeBlock>::stopRequested(const Context& context) {
  if (!context.progress) return false;
  int answer = context.progress->abortRequested();
  return context.quiet ? (answer == 1 || answer == 3) : answer != 0;
}

template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::message(const Context& context, int level,
                                                           const char* format, ...) {
  if (!context.progress || context.quiet) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s" so that a percent sign in it is not read as a format
  // again. Text beyond 511 characters is cut off.
  context.progress->message(level, "%s", text);
}

// The n nodes are adjacent, which an interior node relies on, as it stores one pointer for both
// children.
template <class Sphere, int RecordBlock, int NodeBlock>
SDSphereTreeNode* SDSphereTree<Sphere, RecordBlock, NodeBlock>::takeNodes(int n) {
  CriticalSectionLock guard(&nodeLock_);
  SDSphereTreeNode* nodes = nodes_.newElements(n);
  // Blocks are reused between builds and may hold old nodes. A default node is a leaf with no
  // spheres, so a node the build does not reach, after a stop or for want of records, can still be
  // visited.
  for (int i = 0; i < n; ++i) nodes[i] = SDSphereTreeNode();
  return nodes;
}

// Lists the first n records' sphere indices in a new leaf. A sphere that was cut by planes above
// can be listed in several leaves.
template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::makeLeaf(SDSphereTreeNode* node, List& list, uint32_t n,
                                                            int s) {
  uint32_t* indices;
  {
    // The lock covers only the reservation and the counters; the copying below needs none, since
    // the reserved range belongs to this leaf alone.
    CriticalSectionLock guard(&leafLock_);
    indices = leafIndices_.newElements(static_cast<int32_t>(n));
    ++leafCount_;
    leafDepthSum_ += s;
  }
  uint32_t copied = 0;
  for (; copied < n; ++copied) {
    if (copied >= list.size()) {
      debugOutputPrintf("[SDSphereTree] Error! Sequence too short.\n");
      break;
    }
    indices[copied] = list[copied].sphere;
  }
  node->value = copied;
  // The indices are 4-byte aligned, which leaves the low two bits of the address free for the leaf
  // mark 3.
  node->link = reinterpret_cast<uint64_t>(indices) | 3;
}

// Marks the thread busy under the lock, so two nodes cannot claim the same one. A claimed thread
// is not yet counted as active; buildNode() does that just before starting it. Null means the
// caller builds both halves itself.
template <class Sphere, int RecordBlock, int NodeBlock>
typename SDSphereTree<Sphere, RecordBlock, NodeBlock>::BuildThread*
SDSphereTree<Sphere, RecordBlock, NodeBlock>::claimIdleThread() {
  CriticalSectionLock guard(&threadLock_);
  if (activeThreads_ >= threadCount_) return nullptr;
  for (auto& thread : threads_) {
    if (thread->busy_ == 0) {
      thread->busy_ = 1;
      return thread.get();
    }
  }
  return nullptr;
}

template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::releaseClaim(BuildThread* thread) {
  // Cleared before busy_ drops, while the list still belongs to the claimant.
  thread->records_.clear();
  CriticalSectionLock guard(&threadLock_);
  thread->busy_ = 0;
}

// A thread that hands work to a helper raises activeThreads_ for it before reaching this point
// itself, so the count cannot touch zero while a started subtree still has work pending.
template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::threadDone(BuildThread* thread) {
  CriticalSectionLock guard(&threadLock_);
  --activeThreads_;
  thread->busy_ = 0;
  if (activeThreads_ == 0 && doneEvent_) win::SetEvent(doneEvent_);
}

// Builds the subtree of node from the first n records of list; entries after those are right-hand
// records waiting for nodes above and must survive. The list returns to its entry size, but its
// first n entries may be overwritten. Here t grows by one per level, while s grows only at planes
// through the centre or a record face, not at those that trim empty space.
template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::buildNode(const Context& context, SDSphereTreeNode* node,
                                                             const SDBox& box, List& list, uint32_t n, int s,
                                                             int t) {
  // Raises the shared maximum to s. A failed exchange reloads seen, so the loop also ends when
  // another thread has stored a depth at least as large.
  for (int seen = maxDepth_.load(); s > seen && !maxDepth_.compare_exchange_weak(seen, s);) {
  }
  // The node stays the empty leaf that takeNodes() made; it is not counted in leafCount_.
  if (n == 0) return;
  if (stopRequested(context)) return;
  if (n > list.size()) {
    debugOutputPrintf("[SDSphereTree] Error! Sequence too short.\n");
    n = list.size();
    if (n == 0) return;
  }

  SDBox members;
  float smallest = 1e18f;
  for (uint32_t i = 0; i < n; ++i) {
    const SDBuildRecord& r = list[i];
    for (int a = 0; a < 3; ++a) {
      members.min[a] = std::min(members.min[a], r.min[a]);
      members.max[a] = std::max(members.max[a], r.max[a]);
    }
    smallest = std::min(smallest, r.radius);
  }
  const float X = parameters_.leafFactor;
  const int Q = parameters_.depthLimit;
  // Deeper nodes may keep more spheres, and the allowance climbs faster from half the depth limit
  // on. With X = 2 and Q = 48, s = 1 gives 2, so up to 3 records make a leaf; s = 10 gives 20, so
  // up to 21; s = 30 gives (30 - 24 + 1) * 30 * 2 = 420, so up to 421.
  const double limit = 2 * s < Q ? double(s) * X : double(s - Q / 2 + 1) * s * X;
  double diagonal = 0;
  bool empty = false;
  for (int a = 0; a < 3; ++a) {
    double extent = double(box.max[a]) - box.min[a];
    diagonal += extent * extent;
    empty = empty || members.min[a] > members.max[a];
  }
  diagonal = std::sqrt(diagonal);
  // The test on t bounds the recursion even where trimming planes leave s unchanged. The last test
  // stops once the node's diagonal is under three radii of its smallest sphere, where more cuts
  // would mostly split the same spheres again.
  if (empty || double(n) <= std::floor(limit + 1) || t > Q ||
      diagonal < std::max(3.0 * smallest, double(parameters_.minNodeSize))) {
    makeLeaf(node, list, n, s);
    return;
  }

  // The plane of least surface-area cost over the three axes. On each axis the record
  // face nearest to the members' centre, then the records on each side of the centre
  // and of that face, each gathered for all axes in one pass over the records.
  bool thick[3];
  float centre[3], face[3], nearest[3];
  for (int a = 0; a < 3; ++a) {
    // An axis on which the members are practically flat offers no useful plane and is left out
    // below.
    thick[a] = !(members.max[a] - members.min[a] < 1e-6f);
    centre[a] = (members.min[a] + members.max[a]) * 0.5f;
    face[a] = centre[a];
    nearest[a] = INFINITY;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const SDBuildRecord& r = list[i];
    for (int a = 0; a < 3; ++a) {
      float low = std::fabs(r.min[a] - centre[a]);
      // Strict comparison: of faces equally near the centre, the first one met is kept.
      if (low < nearest[a]) nearest[a] = low, face[a] = r.min[a];
      float high = std::fabs(r.max[a] - centre[a]);
      if (high < nearest[a]) nearest[a] = high, face[a] = r.max[a];
    }
  }
  // A record counts on the left of p when its min < p or its max <= p, on the right
  // when p < its max.
  uint32_t centreLeft[3] = {}, centreRight[3] = {}, faceLeft[3] = {}, faceRight[3] = {};
  for (uint32_t i = 0; i < n; ++i) {
    const SDBuildRecord& r = list[i];
    for (int a = 0; a < 3; ++a) {
      // The second test adds only flat records lying exactly on the plane, which the partition
      // below also sends left. A record across the plane counts on both sides, as it will be cut
      // in two.
      centreLeft[a] += r.min[a] < centre[a] || r.max[a] <= centre[a];
      centreRight[a] += centre[a] < r.max[a];
      faceLeft[a] += r.min[a] < face[a] || r.max[a] <= face[a];
      faceRight[a] += face[a] < r.max[a];
    }
  }
  double best = 1e36;
  int axis = -1, depth = s;
  float plane = 0;
  for (int a = 0; a < 3; ++a) {
    if (!thick[a]) continue;
    const double lo = box.min[a], hi = box.max[a];
    const double ea = double(box.max[(a + 1) % 3]) - box.min[(a + 1) % 3];
    const double eb = double(box.max[(a + 2) % 3]) - box.min[(a + 2) % 3];
    // Half the surface area of a box d long with sides ea and eb: d = 1, ea = 2, eb = 3 gives (1 +
    // 3) * 2 + 3 = 11, half of 22.
    auto area = [&](double d) { return (d + eb) * ea + d * eb; };
    auto consider = [&](double cost, float p, int newDepth, bool evenEqual) {
      // On equal cost a centre or face plane replaces the best so far, while a trimming plane has
      // to be strictly cheaper.
      if (cost < best || (evenEqual && cost == best)) best = cost, axis = a, plane = p, depth = newDepth;
    };
    // Planes at the members' own bounds cut off an empty slab. The slab costs nothing, the rest is
    // charged for all n records, and the split depth stays s.
    if (members.min[a] > lo) consider(area(hi - members.min[a]) * n, members.min[a], s, false);
    if (members.max[a] < hi) consider(area(members.max[a] - lo) * n, members.max[a], s, false);
    consider(area(centre[a] - lo) * centreLeft[a] + area(hi - centre[a]) * centreRight[a], centre[a], s + 1,
             true);
    consider(area(face[a] - lo) * faceLeft[a] + area(hi - face[a]) * faceRight[a], face[a], s + 1, true);
  }
  // No axis offered a plane, for instance because the members are flat on all three.
  if (axis < 0) {
    makeLeaf(node, list, n, s);
    return;
  }

  SDSphereTreeNode* children = takeNodes(2);
  memcpy(&node->value, &plane, 4);
  // Nodes hold a 64-bit link and are aligned to it, so the low two bits of the children's address
  // are free for the axis.
  node->link = reinterpret_cast<uint64_t>(children) | static_cast<uint64_t>(axis);
  SDBox leftBox = box, rightBox = box;
  leftBox.max[axis] = plane;
  rightBox.min[axis] = plane;
  const int below = t + 1;

  BuildThread* helper = nullptr;
  // Small subtrees stay on this thread, where starting another would cost more than it gains.
  // threadManager_ is set only during a threaded build.
  if (parameters_.threadsAllowed && threadManager_ && n > kSphereTreeHandOff) helper = claimIdleThread();

  // Left records are compacted at the front; right ones go to the helper's list or
  // onto the end of this one, above the right records of the nodes above.
  List& rightList = helper ? helper->records_ : list;
  const uint32_t entrySize = list.size();
  // Zero for a helper, whose list is empty when claimed, otherwise the current end of this list.
  // With records A left, B across and C right, the front becomes A, B's left part and the end
  // gains B's right part, C.
  const uint32_t rightFirst = rightList.size();
  uint32_t write = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Copied because the left records are written over the front. A record yields at most one left
    // part, so write does not pass i and no unread record is lost.
    SDBuildRecord r = list[i];
    if (plane >= r.max[axis]) {
      list[write++] = r;
    } else if (plane > r.min[axis]) {
      const Sphere& sphere = spheres_[r.sphere];
      const SDParticleSystem& system = systems_[sphere.system];
      const float* centre = system.positions + 3 * uint64_t{sphere.particle};
      const float* normal = system.object->kind == kParticleKindDiscs && system.normals
                                ? system.normals + 3 * uint64_t{sphere.particle}
                                : nullptr;
      // The cut starts from the original centre and radius, not from the record's box, so the far
      // part gets the tighter cap. A disc may come back with one side only, because its first box
      // is the cube of a whole sphere.
      SDSphereCut cut = cutSphere(centre, r.radius, normal, axis, plane, r);
      if (cut.hasLeft) {
        SDBuildRecord part = r;
        memcpy(part.min, cut.left.min, 12);
        memcpy(part.max, cut.left.max, 12);
        list[write++] = part;
      }
      if (cut.hasRight) {
        SDBuildRecord part = r;
        memcpy(part.min, cut.right.min, 12);
        memcpy(part.max, cut.right.max, 12);
        rightList.push(part);
      }
    } else {
      rightList.push(r);
    }
    if (stopRequested(context)) {
      // Drops the right records pushed so far, to give the nodes above their list back unchanged
      // in size. The children remain empty leaves.
      list.shrink(entrySize);
      if (helper) releaseClaim(helper);
      return;
    }
  }
  const uint32_t leftCount = write;
  const uint32_t rightCount = rightList.size() - rightFirst;

  if (helper) {
    helper->task_ = {rightBox, &children[1], depth, below, context.reporting};
    {
      CriticalSectionLock guard(&threadLock_);
      // Counted before the start, since the helper may finish, and count itself out, before
      // startThread() returns.
      ++activeThreads_;
    }
    if (threadManager_->startThread(helper, nullptr) != 0) {
      {
        CriticalSectionLock guard(&threadLock_);
        // No event is needed here: this code runs either on a thread that is itself still counted
        // or on the building caller, which has not begun to wait.
        --activeThreads_;
      }
      // The helper's list already holds the right records, so the subtree is built from it on this
      // thread. The claim is kept until then so that no other node pushes into the list.
      buildNode(context, &children[1], rightBox, helper->records_, rightCount, depth, below);
      releaseClaim(helper);
    }
    // The left half is built without waiting for the helper; buildThreaded() waits for all threads
    // together.
    buildNode(context, &children[0], leftBox, list, leftCount, depth, below);
    return;
  }
  // The right records wait above entrySize meanwhile. The call puts its own on top of them and
  // removes them before it returns.
  buildNode(context, &children[0], leftBox, list, leftCount, depth, below);
  if (stopRequested(context)) {
    list.shrink(entrySize);
    // There are at most n right records, so the move overwrites only this node's own entries, not
    // those waiting for nodes above.
    return;
  }
  // The right records move to the front in their order, as a helper thread gets them.
  for (uint32_t j = 0; j < rightCount; ++j) list[j] = list[entrySize + j];
  list.shrink(entrySize);
  buildNode(context, &children[1], rightBox, list, rightCount, depth, below);
}

// Builds the root from the records already in threads_[0], then waits until no thread is active.
// That first thread was marked busy by build(), so no node can claim it as a helper while it
// works.
template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::buildThreaded(const Context& context,
                                                                 ThreadManager* threads) {
  BuildThread* first = threads_[0].get();
  message(context, kLevelProgress, "Creating 'done' event.");
  // A manual-reset event, not set at first; the wait loop below resets it.
  doneEvent_ = win::CreateEventW(nullptr, 1, 0, nullptr);
  message(context, kLevelProgress, "Starting first thread.");
  first->task_ = {box_, root_, 1, 1, context.reporting};
  bool started = false;
  if (doneEvent_) {
    {
      CriticalSectionLock guard(&threadLock_);
      ++activeThreads_;
    }
    started = threads->startThread(first, nullptr) == 0;
    if (!started) {
      CriticalSectionLock guard(&threadLock_);
      --activeThreads_;
    }
  }
  if (!started) {
    // Without an event or a started thread the root is built here; helpers still run.
    try {
      buildNode(context, root_, box_, first->records_, first->records_.size(), 1, 1);
    } catch (const ExceptionMsg& e) {
      debugOutputPrintf("[SDSphereTree] %s\n", e.getMessage());
      // Recorded instead of thrown on, because helpers may still be running and have to be waited
      // for first.
      failed_.store(true);
    }
    first->records_.clear();
    CriticalSectionLock guard(&threadLock_);
    first->busy_ = 0;
  }
  message(context, kLevelProgress, "Waiting for thread completion.");
  for (;;) {
    {
      // Set and reset under the thread lock: a set event means no thread was active.
      CriticalSectionLock guard(&threadLock_);
      // The count decides, the event merely ends a wait early. As the reset happens only with
      // threads active, the last thread's signal must come after it and is not lost. Without an
      // event the count is looked at each 100 ms.
      if (activeThreads_ == 0) break;
      if (doneEvent_) win::ResetEvent(doneEvent_);
    }
    if (doneEvent_)
      win::WaitForSingleObject(doneEvent_, 100);
    else
      win::Sleep(100);
  }
  message(context, kLevelProgress, "Releasing thread resources.");
  CriticalSectionLock guard(&threadLock_);
  closeHandleAndClear(&doneEvent_);
  for (auto& thread : threads_) {
    thread->records_.clear();
    thread->task_ = typename BuildThread::Task();
  }
}

// Destroys the thread objects with their record lists, so no thread may be running. With
// threadCount_ at zero, claimIdleThread() returns null.
template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::releaseThreads() {
  threads_ = CheckedVector<std::unique_ptr<BuildThread>>();
  threadCount_ = 0;
  activeThreads_ = 0;
}

// Leaves a tree of one empty leaf, keeping the blocks for the next build. If even that node cannot
// be had, root_ stays null, which forSpheresNear() and build() check for.
template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::emptyTree() {
  emptyNodes(false);
  try {
    root_ = takeNodes(1);
  } catch (const ExceptionMsg&) {
  }
}

// Reads leafCount_ and leafDepthSum_ without the leaf lock, so it must run after the threads have
// finished. Both averages cover only leaves made by makeLeaf(), not children that got no records,
// and the depth averaged is the split depth s.
template <class Sphere, int RecordBlock, int NodeBlock>
void SDSphereTree<Sphere, RecordBlock, NodeBlock>::writeStatistics(const Context& context) {
  const int64_t nodes = nodeCount();
  const int64_t indices = leafIndexCount();
  const int leaves = leafCount_;
  message(context, kLevelInfo, "SDSphereTree statistics:\n");
  message(context, kLevelInfo, "  Bounding box: (%f, %f, %f)-(%f, %f, %f)", box_.min[0], box_.min[1],
          box_.min[2], box_.max[0], box_.max[1], box_.max[2]);
  message(context, kLevelInfo, "  Memory usage: %u MB", static_cast<unsigned>(getMemoryUsage() >> 20));
  message(context, kLevelInfo, "  Number of particle systems : %i", particleSystemCount());
  message(context, kLevelInfo, "  Total number of spheres stored: %i (%u MB)", static_cast<int>(sphereCount_),
          static_cast<unsigned>((8 * uint64_t{totalParticles_}) >> 20));
  message(context, kLevelInfo, "  Max tree depth: %i", maxDepth());
  message(context, kLevelInfo, "  Average tree depth: %g", leaves ? double(leafDepthSum_) / leaves : 0.0);
  message(context, kLevelInfo, "  Number of tree nodes: %i (%u MB)", static_cast<int>(nodes),
          static_cast<unsigned>((uint64_t(nodes) * sizeof(SDSphereTreeNode)) >> 20));
  message(context, kLevelInfo, "  Number of leaf spheres: %i (%u MB)", static_cast<int>(indices),
          static_cast<unsigned>((uint64_t(indices) * sizeof(uint32_t)) >> 20));
  message(context, kLevelInfo, "  Number of tree leaves: %i", leaves);
  message(context, kLevelInfo, "  Average spheres/leaf: %g", leaves ? double(indices) / leaves : 0.0);
}

// Returns 0 only after an exception, with the tree emptied. A stop asked for by the callback still
// returns 1, and the parts not reached are empty leaves. The systems' arrays are read throughout
// and must stay valid until the return.
template <class Sphere, int RecordBlock, int NodeBlock>
int SDSphereTree<Sphere, RecordBlock, NodeBlock>::build(ProgressCallback* progress, ThreadManager* threads,
                                                        int options) {
  const bool quiet = options & kSphereTreeQuiet;
  const Context context{progress, quiet, !quiet};
  failed_.store(false);
  threadManager_ = nullptr;
  try {
    uint64_t total = 0;
    // Summed in 64 bits, because the spheres are numbered with 32 and a wrapped sum would pass the
    // check.
    for (const SDParticleSystem& system : systems_) total += system.object->particleCount;
    if (total > UINT32_MAX)
      throw ExceptionMsg("[SDSphereTree] %llu particles are too many", (unsigned long long)total);
    spheres_.resize(total);
    totalParticles_ = static_cast<uint32_t>(total);
    sphereCount_ = 0;
    for (size_t s = 0; s < systems_.size(); ++s) {
      const SDParticleSystem& system = systems_[s];
      for (uint32_t p = 0; p < system.object->particleCount; ++p) {
        float r = system.radii[p];
        const float* c = system.positions + 3 * uint64_t{p};
        // Particles with a non-finite position or a zero, negative or non-finite radius are
        // skipped. The others are packed together, so a sphere's index can differ from its
        // particle number, which is stored in it.
        if (!(std::isfinite(r) && r >= 1e-15f) || !std::isfinite(c[0]) || !std::isfinite(c[1]) ||
            !std::isfinite(c[2]))
          continue;
        Sphere& sphere = spheres_[sphereCount_++];
        sphere.particle = p;
        sphere.system = static_cast<uint16_t>(s);
      }
    }
    emptyTree();
    if (!root_) throw ExceptionMsg("[SDSphereTree] Could not allocate the root");
    box_ = SDBox();
    lowFactor_ = 1.0f - 1.0f / 4096.0f;
    highFactor_ = 1.0f + 1.0f / 4096.0f;
    // With nothing to place, the root is an empty leaf and box_ stays inverted, its min above its
    // max.
    if (sphereCount_ == 0) return 1;

    const bool threaded = parameters_.threadsAllowed && threads;
    List own;
    List* list = &own;
    if (threaded) {
      if (threads_.empty()) {
        int n = std::max(1, getDefaultThreadCount());
        message(context, kLevelProgress, "Creating and initializing %i thread(s).", n);
        threads_.reserve(n);
        for (int i = 0; i < n; ++i) threads_.push_back(makeChecked<BuildThread>(this, progress));
        threadCount_ = n;
      }
      uint64_t bytes = uint64_t{sizeof(SDBuildRecord)} * sphereCount_;
      message(context, kLevelProgress, "Allocating memory for build data of %i spheres (%i bytes, %.1f MB).",
              static_cast<int>(sphereCount_), static_cast<int>(bytes), bytes / 1048576.0);
      // Reserved for the root before any node looks for a helper. Its list is filled directly
      // below, so the records need no copying.
      threads_[0]->busy_ = 1;
      list = &threads_[0]->records_;
      threadManager_ = threads;
    }
    message(context, kLevelProgress, "Initializing sphere build data.");
    for (uint32_t i = 0; i < sphereCount_; ++i) {
      const Sphere& sphere = spheres_[i];
      const SDParticleSystem& system = systems_[sphere.system];
      const float* c = system.positions + 3 * uint64_t{sphere.particle};
      float r = system.radii[sphere.particle];
      // Discs also start with the full cube around their centre; cutSphere() narrows them when a
      // plane crosses it.
      SDBuildRecord record{i, {c[0] - r, c[1] - r, c[2] - r}, {c[0] + r, c[1] + r, c[2] + r}, r};
      list->push(record);
      for (int a = 0; a < 3; ++a) {
        box_.min[a] = std::min(box_.min[a], record.min[a]);
        box_.max[a] = std::max(box_.max[a], record.max[a]);
      }
      // The list and box_ agree on the records added so far, so the steps below work on a
      // shortened list too.
      if (stopRequested(context)) break;
    }
    // A margin of 2^-13 of each bound's own magnitude keeps every sphere strictly inside.
    for (int a = 0; a < 3; ++a) {
      // For a bound of 10, frexp gives e = 4, so the margin is 2^-9, about 0.002. A bound of 0
      // gives e = 0 and still gets a margin of 2^-13.
      int e = 0;
      std::frexp(box_.min[a], &e);
      box_.min[a] -= std::ldexp(1.0f, e - 13);
      std::frexp(box_.max[a], &e);
      box_.max[a] += std::ldexp(1.0f, e - 13);
    }

    if (threaded) {
      buildThreaded(context, threads);
    } else {
      buildNode(context, root_, box_, *list, list->size(), 1, 1);
      list->release();
    }
    // Brings a failure on a build thread into the same handler as one on this thread.
    if (failed_.load()) throw ExceptionMsg("[SDSphereTree] Memory ran short while building");
    if (context.reporting) writeStatistics(context);
    // The thread objects hold this build's progress callback, so the next build must create its
    // own.
    releaseThreads();
    threadManager_ = nullptr;
    return 1;
  } catch (const ExceptionMsg& e) {
    debugOutputPrintf("[SDSphereTree] %s\n", e.getMessage());
    // No thread is still writing nodes here, since buildThreaded() returns only after the last one
    // has finished.
    emptyTree();
    releaseThreads();
    threadManager_ = nullptr;
    return 0;
  }
}

}  // namespace ZUtils
