// 64 path slots evaluating one graph at once, each on a thread of its own: no two share
// a local-result word (ThreadSanitizer watches), and each gets what it gets alone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "renderer/shaders/graph/testing/eval_bed.h"

namespace zedx::graph {
namespace {

TEST(GraphLanes, SixtyFourPathSlotsShareNoWord) {
  testing::EvalBed bed;
  // uvw feeds both op and mix, so its slots must survive the nodes between them.
  ASSERT_EQ(bed.parse("UVWGenChannel ch { uvw_channel = 1; }\n"
                      "TexUVW uvw { uvwgen = ch; }\n"
                      "TexFloatToColor f { input = 0.25; }\n"
                      "TexAColorOp op { color_a = uvw; color_b = f; mult_a = 2; mult_b = 1; }\n"
                      "TexInvert inv { texture = op; }\n"
                      "TexMix mix { color1 = inv; color2 = uvw; mix_amount = 0.25; }\n"),
            0);
  testing::CompiledGraph g = bed.compile("mix");
  ASSERT_GE(g.first, 0);
  constexpr int kPaths = 64;
  // Each path gets its own uv, such as (0.25, 0.875) for path 16, so a result taken from another
  // path shows.
  auto contextOf = [](int p) { return testing::planeContext(float(p) / 64.0f, 1.0f - float(p) / 128.0f); };
  std::vector<swd::float4> alone(kPaths);
  for (int p = 0; p < kPaths; ++p) alone[size_t(p)] = bed.eval(g, contextOf(p), p);

  // 64 path slots make two groups of 32, which covers neighbours within a group as well as across
  // groups.
  testing::ResultBuffer buffer(g.totalSlots, kPaths);
  const GraphResources r = bed.resources(g, buffer.view);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kPaths; ++p)
    threads.emplace_back([&, p] {
      // Holds each thread until all 64 have started, so that their evaluations can overlap.
      ready.fetch_add(1);
      while (ready.load() < kPaths) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) evalShadingGraph(r, contextOf(p), p, g.first);
    });
  // The buffer is read only after every writer has finished.
  for (std::thread& t : threads) t.join();
  // Exact equality, since the same inputs run through the same code and a tolerance could hide a
  // stray write.
  for (int p = 0; p < kPaths; ++p)
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(localResult(buffer.view, p, g.rootSlot + k), alone[size_t(p)][k]) << "path " << p;
}

}  // namespace
}  // namespace zedx::graph
