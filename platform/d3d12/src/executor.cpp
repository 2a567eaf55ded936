/*
 * Plays back a recording's commands in order on the CPU. State commands only store into the
 * compute, graphics and raster state; dispatches and draws read that state, and compute root
 * arguments are turned into bindings when a dispatch first needs them after a change. execute
 * picks out runs of draws and groups of independent bottom-level builds, and hands the remaining
 * commands singly to run. Variable-length data such as rectangles and root arguments lies in the
 * recording's side storage and is found by byte offset. Large copies, clears and dispatches are
 * shared out over the device's worker pool.
 */
#include "executor.h"

#include <chrono>
#include <climits>
#include <cstring>

#include "acceleration.h"
#include "bulk_memory.h"
#include "device.h"
#include "format.h"
#include "log.h"
#include "objects.h"
#include "ray_dispatch.h"
#include "resource.h"
#include "state_object.h"
#include "worker_pool.h"

namespace swd {

Executor::Executor(Device* device) : device_(device) {}
// Defined here, where the headers included above make RayDispatcher a complete type.
Executor::~Executor() = default;

WorkerPool& Executor::pool() {
  return device_->pool();
}

void copyBuffer(WorkerPool& pool, uint8_t* dst, const uint8_t* src, uint64_t bytes) {
  // Large copies are split over the workers; memory bandwidth grows with cores. Chunks of
  // a quarter megabyte: a 17 MB map's copy is some 70 chunks, not 17 over 8 workers (three
  // rounds for some where two and a bit would do).
  constexpr uint64_t kChunk = 1 << 18;
  if (bytes < kSplitCopyBytes) {
    std::memmove(dst, src, bytes);
    return;
  }
  // With several workers, one chunk could overwrite source bytes that another has yet to read.
  // Ranges that merely touch, such as dst == src + bytes, don't count as overlapping.
  if (dst < src + bytes && src < dst + bytes) {  // overlapping ranges keep memmove's order
    std::memmove(dst, src, bytes);
    return;
  }
  // Rounded up so that the rest gets a chunk of its own: 1,000,000 bytes make 4 chunks, and the
  // min below ends the last one at 1,000,000 instead of 1,048,576.
  uint64_t chunks = (bytes + kChunk - 1) / kChunk;
  // Decided by the size of the whole copy, not of a chunk, so all chunks are written the same way.
  const bool streaming = bytes >= kStreamingBytes;
  pool.run(chunks, 1, [&](uint64_t begin, uint64_t end, uint32_t) {
    uint64_t from = begin * kChunk, to = std::min(bytes, end * kChunk);
    if (streaming)
      streamCopy(dst + from, src + from, to - from);
    else
      std::memcpy(dst + from, src + from, to - from);
  });
}

namespace {

// Gives a footprint in a buffer and a subresource of a texture the same shape, so copyTexture
// needs only one row loop.
struct Surface {
  uint8_t* base = nullptr;
  uint64_t rowPitch = 0, slicePitch = 0;
  uint32_t width = 0, height = 0, depth = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
};

// Fills *s and returns whether the location can be used; after false, *s may be half filled and
// must not be read. A footprint needs a buffer with a known format, a subresource index needs a
// texture.
bool surfaceOf(const D3D12_TEXTURE_COPY_LOCATION& loc, Surface* s) {
  Resource* r = asResource(loc.pResource);
  if (loc.Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT) {
    const D3D12_SUBRESOURCE_FOOTPRINT& f = loc.PlacedFootprint.Footprint;
    const FormatInfo* info = formatInfo(f.Format);
    if (!r->isBuffer() || !info) return false;
    s->base = r->data() + loc.PlacedFootprint.Offset;
    s->rowPitch = f.RowPitch;
    s->slicePitch = uint64_t(f.RowPitch) * f.Height;
    s->width = f.Width;
    s->height = f.Height;
    s->depth = f.Depth;
    s->format = f.Format;
    // The last row counts only its texels, not the full pitch. A footprint of 100 x 2 texels of 4
    // bytes with a pitch of 512 at offset 0 ends at 512 + 400 = 912, so a buffer of 912 bytes is
    // enough.
    uint64_t end = loc.PlacedFootprint.Offset + s->slicePitch * (f.Depth - 1) +
                   uint64_t(f.RowPitch) * (f.Height - 1) + uint64_t(f.Width) * info->bytes;
    // A size of 0 makes the subtractions above wrap, so end means something only once the three
    // sizes are known to be nonzero.
    return f.Width && f.Height && f.Depth && f.RowPitch >= f.Width * info->bytes && end <= r->size();
  }
  if (r->isBuffer() || loc.SubresourceIndex >= r->subresources().size()) return false;
  const SubresourceLayout& l = r->subresources()[loc.SubresourceIndex];
  s->base = r->data() + l.offset;
  s->rowPitch = l.rowPitch;
  s->slicePitch = l.slicePitch;
  s->width = l.width;
  s->height = l.height;
  s->depth = l.depth;
  s->format = r->desc().Format;
  return true;
}

}  // namespace

void copyTexture(WorkerPool& pool, const CopyTextureCmd& c) {
  Surface dst, src;
  if (!surfaceOf(c.dst, &dst) || !surfaceOf(c.src, &src)) {
    log("CopyTextureRegion: invalid copy location; dropped");
    return;
  }
  uint32_t bpp = formatInfo(src.format)->bytes;
  // The bytes are moved without conversion, so the formats may differ as long as their texels have
  // the same size.
  if (formatInfo(dst.format)->bytes != bpp) {
    log("CopyTextureRegion: formats of different sizes; dropped");
    return;
  }
  D3D12_BOX box = c.hasBox ? c.box : D3D12_BOX{0, 0, 0, src.width, src.height, src.depth};
  // An empty or reversed box is refused as well, which keeps the subtractions below from wrapping
  // and rowBytes and h from being 0 where they are divisors.
  if (box.right > src.width || box.bottom > src.height || box.back > src.depth || box.left >= box.right ||
      box.top >= box.bottom || box.front >= box.back) {
    log("CopyTextureRegion: source box outside the source; dropped");
    return;
  }
  uint32_t w = box.right - box.left, h = box.bottom - box.top, d = box.back - box.front;
  if (c.x + w > dst.width || c.y + h > dst.height || c.z + d > dst.depth) {
    log("CopyTextureRegion: region outside the destination; dropped");
    return;
  }
  // Rows are numbered through all slices, so one range of numbers can be split over the workers
  // even for volumes.
  const uint64_t rowBytes = uint64_t(w) * bpp, rows = uint64_t(h) * d;
  // Regions of a megabyte and more are split over the workers by rows: a frame's output
  // textures (a megabyte or two each) are copied while the workers would wait. From four
  // megabytes on, far more than the caches hold and not read back soon, the rows are
  // written with stores that skip reading the lines they fill.
  constexpr uint64_t kLarge = 1 << 20, kStreaming = 4 << 20, kChunk = 1 << 18;
  const bool split = rows * rowBytes >= kLarge, streaming = rows * rowBytes >= kStreaming;
  auto copyRows = [&](uint64_t begin, uint64_t end, uint32_t) {
    for (uint64_t r = begin; r < end; ++r) {
      // With h = 4, row 9 is row 1 of slice 2.
      const uint64_t z = r / h, y = r % h;
      uint8_t* to = dst.base + (c.z + z) * dst.slicePitch + (c.y + y) * dst.rowPitch + uint64_t(c.x) * bpp;
      const uint8_t* from = src.base + (box.front + z) * src.slicePitch + (box.top + y) * src.rowPitch +
                            uint64_t(box.left) * bpp;
      if (streaming)
        streamCopy(to, from, rowBytes);
      else
        std::memcpy(to, from, rowBytes);
    }
  };
  // A chunk is about 256 KB: rows of 8192 bytes go 32 at a time, and a row wider than a whole
  // chunk would give 0, hence the minimum of 1. Small regions stay on this thread.
  if (!split)
    copyRows(0, rows, 0);
  else
    pool.run(rows, std::max<uint64_t>(1, kChunk / rowBytes), copyRows);
}

void copyWholeResource(WorkerPool& pool, Resource* dst, Resource* src) {
  if (dst->size() != src->size() || dst->isBuffer() != src->isBuffer()) {
    log("CopyResource: resources of different shapes; dropped");
    return;
  }
  // Both use the same layout, so the whole memory moves at once.
  copyBuffer(pool, dst->data(), src->data(), dst->size());
}

namespace {

// How many bottom-level builds from `at` on may run at once: consecutive ones, with no
// barrier between them, none building where another of them builds or updates from.
size_t independentBuilds(const std::vector<Command>& commands, size_t at) {
  std::vector<uint64_t> destinations;
  size_t n = 0;
  for (; at + n < commands.size(); ++n) {
    auto* b = std::get_if<BuildStructureCmd>(&commands[at + n]);
    // Any other command ends the run, barriers included. The result is 0 when no bottom-level
    // build stands at `at` and 1 for a lone one; execute leaves both cases to run().
    if (!b || b->desc.Inputs.Type != D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL) break;
    uint64_t dst = b->desc.DestAccelerationStructureData, src = b->desc.SourceAccelerationStructureData;
    bool clash = false;
    for (uint64_t d : destinations) clash |= d == dst || (src && d == src);
    if (clash) break;
    destinations.push_back(dst);
  }
  return n;
}

// The length of a run of draws from `first` with only graphics root arguments set between
// them, ending at its last draw; 0 unless it holds two draws or more.
size_t drawRun(const std::vector<Command>& commands, size_t first) {
  // `end` moves only on a draw, so arguments set after the last draw are left to the main loop.
  // Draw, argument, draw, argument, dispatch gives a length of 3.
  size_t draws = 0, end = first;
  for (size_t k = first; k < commands.size(); ++k) {
    if (std::holds_alternative<DrawCmd>(commands[k])) {
      ++draws;
      end = k + 1;
      continue;
    }
    const auto* argument = std::get_if<SetRootArgumentCmd>(&commands[k]);
    // Compute arguments end the run too, since only the graphics ones belong to the draws.
    if (!argument || argument->compute) break;
  }
  return draws >= 2 ? end - first : 0;
}

}  // namespace

void Executor::execute(const Recording& recording) {
  // Bindings resolved for an earlier recording must not be reused, so both sides start out as
  // changed.
  computeDirty_ = graphicsDirty = true;
  const std::vector<Command>& commands = recording.commands;
  for (size_t i = 0; i < commands.size();) {
    // A lone draw gives 0 here and goes through run() instead.
    if (size_t run = drawRun(commands, i)) {
      for (size_t k = i; k < i + run; ++k) {
        // Arguments between the draws are applied in their place, so each draw is added with the
        // arguments that are current for it.
        if (const auto* draw = std::get_if<DrawCmd>(&commands[k]))
          drawBatch_.add(*this, *draw);
        else
          this->run(commands[k], recording);
      }
      // Finishes the batch before a later command can read or overwrite what the draws work on.
      drawBatch_.shade(*this);
      i += run;
      continue;
    }
    // Builds are shared out in about eight portions per worker: 200 builds at a concurrency of 8
    // go 200 / 64 = 3 at a time.
    size_t builds = independentBuilds(commands, i);
    if (builds > 1) {
      // Each build is one item: small bottom levels gain most from running side by side.
      pool().run(builds, std::max<size_t>(1, builds / (pool().concurrency() * 8)),
                 [&](uint64_t begin, uint64_t end, uint32_t) {
                   // These builds already run on the pool's workers, so they get no pool to split
                   // their own work over; a lone build does, from run().
                   for (uint64_t k = begin; k < end; ++k)
                     build(std::get<BuildStructureCmd>(commands[i + k]), recording, nullptr);
                 });
      i += builds;
      continue;
    }
    run(commands[i], recording);
    ++i;
  }
}

void Executor::build(const BuildStructureCmd& c, const Recording& rec, WorkerPool* workers) {
  // The geometry descriptions lie in the recording's side storage; c.geometries is their byte
  // offset there.
  auto* geometries = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(rec.side.data() + c.geometries);
  buildStructure(device_->adapter(), c.desc, geometries, workers);
  auto* post = reinterpret_cast<const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC*>(
      rec.side.data() + c.postbuild);
  // Comes after the build, because the information describes the finished structure at the
  // destination.
  for (uint32_t i = 0; i < c.postbuildCount; ++i)
    emitPostbuildInfo(post[i], 1, &c.desc.DestAccelerationStructureData);
}

void Executor::run(const Command& command, const Recording& rec) {
  // A command type without a branch below compiles and does nothing, so a new one has to be added
  // here by hand.
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, CopyBufferCmd>) {
          copyBuffer(pool(), c.dst->data() + c.dstOffset, c.src->data() + c.srcOffset, c.bytes);
        } else if constexpr (std::is_same_v<T, CopyTextureCmd>) {
          copyTexture(pool(), c);
        } else if constexpr (std::is_same_v<T, CopyResourceCmd>) {
          copyWholeResource(pool(), c.dst, c.src);
        } else if constexpr (std::is_same_v<T, BarrierCmd>) {
          // A barrier needs no work of its own here; with the debug layer on, a transition is
          // checked against the tracked state. The exchange stores the new state even after a
          // mismatch, so one wrong barrier isn't reported again by the correct ones that follow.
          if (debugLayerEnabled() && c.barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) {
            Resource* r = asResource(c.barrier.Transition.pResource);
            D3D12_RESOURCE_STATES before = r->trackedState.exchange(c.barrier.Transition.StateAfter);
            if (before != c.barrier.Transition.StateBefore)
              log("debug: barrier on resource %p expects state 0x%x, it is in 0x%x", static_cast<void*>(r),
                  unsigned(c.barrier.Transition.StateBefore), unsigned(before));
          }
        } else if constexpr (std::is_same_v<T, SetPipelineCmd>) {
          // A null pipeline clears both slots, as it can't tell which kind it stands for;
          // otherwise setting one kind leaves the other in place.
          if (!c.pipeline) {
            computePipeline_ = nullptr;
            raster.pipeline = nullptr;
          } else if (c.pipeline->compute) {
            computePipeline_ = c.pipeline;
          } else {
            raster.pipeline = c.pipeline;
          }
        } else if constexpr (std::is_same_v<T, SetRootSignatureCmd>) {
          (c.compute ? compute_ : graphics).signature = c.signature;
          (c.compute ? computeDirty_ : graphicsDirty) = true;
        } else if constexpr (std::is_same_v<T, SetRootArgumentCmd>) {
          // Overwrites just the bytes of this argument. Resolving waits for the next use, so many
          // changes in a row cost one resolve.
          std::memcpy((c.compute ? compute_ : graphics).arguments + c.offsetBytes, rec.side.data() + c.data,
                      c.size);
          (c.compute ? computeDirty_ : graphicsDirty) = true;
        } else if constexpr (std::is_same_v<T, DispatchCmd>) {
          dispatch(c);
        } else if constexpr (std::is_same_v<T, DrawCmd>) {
          draw(*this, c);
        } else if constexpr (std::is_same_v<T, VertexBuffersCmd>) {
          // Only the slots from c.start on are replaced; the others keep their views.
          std::memcpy(raster.vertexBuffers + c.start, rec.side.data() + c.data,
                      c.count * sizeof(D3D12_VERTEX_BUFFER_VIEW));
        } else if constexpr (std::is_same_v<T, IndexBufferCmd>) {
          raster.indexBuffer = c.view;
        } else if constexpr (std::is_same_v<T, TopologyCmd>) {
          raster.topology = c.topology;
        } else if constexpr (std::is_same_v<T, ViewportsCmd>) {
          raster.viewportCount = c.count;
          std::memcpy(raster.viewports, rec.side.data() + c.data, c.count * sizeof(D3D12_VIEWPORT));
        } else if constexpr (std::is_same_v<T, ScissorsCmd>) {
          raster.scissorCount = c.count;
          std::memcpy(raster.scissors, rec.side.data() + c.data, c.count * sizeof(D3D12_RECT));
        } else if constexpr (std::is_same_v<T, RenderTargetsCmd>) {
          raster.targetCount = c.count;
          std::copy(c.targets, c.targets + c.count, raster.targets);
          raster.hasDepth = c.hasDepth;
          raster.depth = c.depth;
        } else if constexpr (std::is_same_v<T, ClearRenderTargetCmd>) {
          clearTarget(c, rec);
        } else if constexpr (std::is_same_v<T, ClearDepthCmd>) {
          clearDepth(c, rec);
        } else if constexpr (std::is_same_v<T, ClearUavCmd>) {
          clearUav(c, rec);
        } else if constexpr (std::is_same_v<T, BlendFactorCmd>) {
          std::memcpy(raster.blendFactor, c.factor, sizeof c.factor);
        } else if constexpr (std::is_same_v<T, TimestampCmd>) {
          // Nanoseconds from a steady clock, so a later timestamp is never smaller than an earlier
          // one.
          c.heap->values[c.index] = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
        } else if constexpr (std::is_same_v<T, SetStateObjectCmd>) {
          rayPipeline_ = c.pipeline;
        } else if constexpr (std::is_same_v<T, DispatchRaysCmd>) {
          dispatchRays(c);
        } else if constexpr (std::is_same_v<T, BuildStructureCmd>) {
          build(c, rec, &pool());
        } else if constexpr (std::is_same_v<T, PostbuildInfoCmd>) {
          emitPostbuildInfo(c.desc, c.count,
                            reinterpret_cast<const D3D12_GPU_VIRTUAL_ADDRESS*>(rec.side.data() + c.sources));
        } else if constexpr (std::is_same_v<T, CopyStructureCmd>) {
          copyStructure(c.dst, c.src, c.mode);
        } else if constexpr (std::is_same_v<T, ResolveQueryCmd>) {
          // A query takes `words` 64-bit values. With 2 words per query, start 3 and count 4 copy
          // 64 bytes beginning at word 6.
          uint32_t words = QueryHeap::slotWords(c.heap->desc.Type);
          std::memcpy(c.dst->data() + c.offset, c.heap->values.data() + uint64_t(c.start) * words,
                      uint64_t(c.count) * words * 8);
        }
      },
      command);
}

void Executor::dispatchRays(const DispatchRaysCmd& c) {
  if (!rayPipeline_) {
    log("DispatchRays without a ray-tracing pipeline; skipped");
    return;
  }
  // Ray tracing may run without a global root signature, unlike dispatch(); the shaders then see
  // these empty bindings.
  static const Bindings none;
  const Bindings* global = &none;
  if (compute_.signature) {
    // The resolved bindings and their flag are shared with dispatch(), so whichever comes first
    // after a change resolves for both.
    if (computeDirty_) {
      resolveBindings(compute_.signature->layout(), compute_.arguments, D3D12_SHADER_VISIBILITY_ALL,
                      &computeBindings_);
      computeDirty_ = false;
    }
    global = &computeBindings_.bindings;
  }
  if (!rays_) rays_ = std::make_unique<RayDispatcher>();
  if (tracesSeveralRays(c.desc)) pool().keepAwake();
  rays_->run(pool(), rayPipeline_, global, c.desc);
}

void Executor::dispatch(const DispatchCmd& c) {
  PipelineState* p = computePipeline_;
  if (!p || !p->cs || !compute_.signature) {
    log("Dispatch without a compute pipeline and root signature; skipped");
    return;
  }
  // Widened before multiplying, since the product of three 32-bit counts can exceed 32 bits.
  uint64_t groups = uint64_t(c.x) * c.y * c.z;
  if (groups == 0) return;
  if (computeDirty_) {
    resolveBindings(compute_.signature->layout(), compute_.arguments, D3D12_SHADER_VISIBILITY_ALL,
                    &computeBindings_);
    computeDirty_ = false;
  }
  const Bindings* bindings = &computeBindings_.bindings;
  const ShaderEntry& e = *p->cs;
  uint3 threads{e.numThreads[0], e.numThreads[1], e.numThreads[2]};
  // Caps a chunk at about 4096 threads. With groups of 64 threads and a concurrency of 8, 1000
  // groups go min(1000 / 64, 4096 / 64) = 15 at a time, and 100,000 groups go 64 at a time. A
  // group of more than 4096 threads is a chunk by itself.
  uint64_t threadsPerGroup = uint64_t(threads.x) * threads.y * threads.z;
  WorkerPool& workers = pool();
  // Enough chunks for balance, each big enough to be worth taking.
  uint64_t grain = std::max<uint64_t>(1, std::min<uint64_t>(groups / (workers.concurrency() * 8),
                                                            std::max<uint64_t>(1, 4096 / threadsPerGroup)));
  uint32_t gx = c.x, gy = c.y;
  // A function of this kind is called once per group and covers the group's threads itself; the
  // other kind is called once per thread. The kind has to match the function's real signature,
  // because the cast checks nothing.
  if (e.kind == ShaderKind::ComputeGroup) {
    auto fn = reinterpret_cast<ComputeGroupFunction>(e.function);
    workers.run(groups, grain, [&](uint64_t begin, uint64_t end, uint32_t worker) {
      // Each chunk has a context of its own, so the workers share only the bindings.
      ComputeGroupContext ctx;
      ctx.bindings = bindings;
      ctx.worker = worker;
      ctx.numThreads = threads;
      for (uint64_t g = begin; g < end; ++g) {
        // Group numbers run along x first. With gx = 4 and gy = 3, number 17 is group (1, 1, 1),
        // since 1 + 1 * 4 + 1 * 12 = 17.
        ctx.groupID = {uint32_t(g % gx), uint32_t(g / gx % gy), uint32_t(g / gx / gy)};
        fn(ctx);
      }
    });
    return;
  }
  auto fn = reinterpret_cast<ComputeFunction>(e.function);
  workers.run(groups, grain, [&](uint64_t begin, uint64_t end, uint32_t worker) {
    ComputeContext ctx;
    ctx.bindings = bindings;
    ctx.worker = worker;
    ctx.numThreads = threads;
    for (uint64_t g = begin; g < end; ++g) {
      ctx.groupID = {uint32_t(g % gx), uint32_t(g / gx % gy), uint32_t(g / gx / gy)};
      uint32_t index = 0;
      // x runs fastest, so index comes out as z * threads.y * threads.x + y * threads.x + x, the
      // value HLSL defines as SV_GroupIndex.
      for (uint32_t z = 0; z < threads.z; ++z)
        for (uint32_t y = 0; y < threads.y; ++y)
          for (uint32_t x = 0; x < threads.x; ++x, ++index) {
            ctx.groupThreadID = {x, y, z};
            ctx.groupIndex = index;
            // Thread 3 of group 2 with 8 threads along x has the dispatch-wide x of 19.
            ctx.dispatchThreadID = {ctx.groupID.x * threads.x + x, ctx.groupID.y * threads.y + y,
                                    ctx.groupID.z * threads.z + z};
            fn(ctx);
          }
    }
  });
}

namespace {

// Writes the bpp bytes of `texel` over every texel of a texture view's first mip and its
// slices within `rect`: one row is made and copied into each, the rows of a large clear
// shared out over the workers (a frame's targets are cleared while they wait).
void fillTexels(WorkerPool& pool, const Descriptor& d, const D3D12_RECT* rect, const uint8_t* texel) {
  constexpr uint64_t kChunkBytes = 256 << 10;
  const uint32_t bpp = formatSize(d.format);
  if (bpp == 0) return;
  std::vector<uint8_t> pattern;
  // A slice count of 0 is treated as one slice.
  for (uint32_t s = 0; s < std::max(1u, d.sliceCount); ++s) {
    // Subresources are ordered by mip within each slice: mip 1 of slice 2 in a texture of 5 mips
    // is number 11.
    const SubresourceLayout& l = d.subresources[d.firstMip + (d.firstSlice + s) * d.resourceMips];
    uint32_t x0 = 0, y0 = 0, x1 = l.width, y1 = l.height;
    if (rect) {
      // The clamp works on signed values, so a rectangle from -10 to 50 on a level 32 wide becomes
      // 0 to 32 instead of wrapping.
      x0 = uint32_t(std::clamp<LONG>(rect->left, 0, LONG(l.width)));
      x1 = uint32_t(std::clamp<LONG>(rect->right, 0, LONG(l.width)));
      y0 = uint32_t(std::clamp<LONG>(rect->top, 0, LONG(l.height)));
      y1 = uint32_t(std::clamp<LONG>(rect->bottom, 0, LONG(l.height)));
    }
    // Also skips reversed rectangles, which would make the unsigned differences below wrap, and so
    // keeps rowBytes from being 0 as a divisor.
    if (x0 >= x1 || y0 >= y1 || l.depth == 0) continue;
    const uint64_t rowBytes = uint64_t(x1 - x0) * bpp;
    pattern.resize(rowBytes);
    for (uint64_t x = 0; x < rowBytes; x += bpp) std::memcpy(pattern.data() + x, texel, bpp);
    // All depth slices of a volume level are filled, numbered through like one tall image.
    const uint64_t rowsPerSlice = y1 - y0, rows = rowsPerSlice * l.depth;
    auto fill = [&](uint64_t begin, uint64_t end, uint32_t) {
      for (uint64_t r = begin; r < end; ++r) {
        const uint64_t z = r / rowsPerSlice, y = y0 + r % rowsPerSlice;
        std::memcpy(d.data + l.offset + z * l.slicePitch + y * l.rowPitch + uint64_t(x0) * bpp,
                    pattern.data(), rowBytes);
      }
    };
    // About 256 KB per chunk: a row of 1920 texels of 4 bytes is 7680 bytes, which gives 34 rows.
    // A clear that fits in one chunk is done on this thread.
    const uint64_t grain = std::max<uint64_t>(1, kChunkBytes / rowBytes);
    if (rows <= grain)
      fill(0, rows, 0);
    else
      pool.run(rows, grain, fill);
  }
}

}  // namespace

namespace {

// The rectangles of a clear, or one covering everything when it has none.
template <class F>
void forEachRect(uint32_t count, uint32_t at, const Recording& rec, F&& f) {
  // The null pointer tells the callback to cover the whole view.
  if (count == 0) return f(nullptr);
  auto* rects = reinterpret_cast<const D3D12_RECT*>(rec.side.data() + at);
  for (uint32_t i = 0; i < count; ++i) f(&rects[i]);
}

}  // namespace

void Executor::clearUav(const ClearUavCmd& c, const Recording& rec) {
  const Descriptor& d = c.view;
  if (d.kind != DescriptorKind::Uav || !d.data) return;
  // Room for the largest plain texel, four channels of 32 bits.
  uint8_t texel[16];
  // Float values are converted to the view's format, integer values are stored as integers. The
  // texel is made once and serves every rectangle.
  if (c.isFloat) {
    float4 v;
    std::memcpy(&v, c.values, 16);
    storeTexel(d.format, texel, v);
  } else {
    storeTexelUint(d.format, texel, {c.values[0], c.values[1], c.values[2], c.values[3]});
  }
  if (d.dimension == ViewDimension::Buffer) {
    bool raw = d.format == DXGI_FORMAT_UNKNOWN || formatInfo(d.format) == nullptr ||
               d.format == DXGI_FORMAT_R32_TYPELESS;
    // A rectangle's left and right are the elements of a buffer view; raw and structured
    // views take the first value as 32-bit words.
    uint64_t elements = raw ? d.count * d.stride / 4 : d.count;
    forEachRect(c.rectCount, c.rects, rec, [&](const D3D12_RECT* r) {
      uint64_t first = r ? uint64_t(std::clamp<LONG>(r->left, 0, LONG_MAX)) : 0;
      uint64_t last = r ? uint64_t(std::clamp<LONG>(r->right, 0, LONG_MAX)) : elements;
      // Clipped to the view, so a rectangle reaching past it writes nothing outside; one that
      // starts behind its end leaves the loops empty.
      last = std::min(last, elements);
      if (raw) {
        auto* p = reinterpret_cast<uint32_t*>(d.data);
        for (uint64_t i = first; i < last; ++i) p[i] = c.values[0];
      } else {
        for (uint64_t i = first; i < last; ++i) std::memcpy(d.data + i * d.stride, texel, d.stride);
      }
    });
    return;
  }
  Descriptor one = d;
  one.mipCount = 1;
  forEachRect(c.rectCount, c.rects, rec,
              [&](const D3D12_RECT* r) { fillTexels(pool(), one, r, texel); });
}

void Executor::clearTarget(const ClearRenderTargetCmd& c, const Recording& rec) {
  const Descriptor& d = c.view;
  if (d.kind != DescriptorKind::Rtv || !d.data) return;
  uint8_t texel[16];
  // Converted once into the target's format, then copied as bytes for each rectangle.
  storeTexel(d.format, texel, {c.color[0], c.color[1], c.color[2], c.color[3]});
  forEachRect(c.rectCount, c.rects, rec, [&](const D3D12_RECT* r) { fillTexels(pool(), d, r, texel); });
}

void Executor::clearDepth(const ClearDepthCmd& c, const Recording& rec) {
  const Descriptor& d = c.view;
  // Without the depth flag nothing is written.
  if (d.kind != DescriptorKind::Dsv || !d.data || !(c.flags & D3D12_CLEAR_FLAG_DEPTH)) return;
  uint8_t texel[4];
  // The depth goes in as the first channel, and the 4-byte buffer suits depth formats of up to 32
  // bits per texel.
  storeTexel(d.format, texel, {c.depth, 0, 0, 0});
  forEachRect(c.rectCount, c.rects, rec, [&](const D3D12_RECT* r) { fillTexels(pool(), d, r, texel); });
}

}  // namespace swd
