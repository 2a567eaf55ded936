// The pattern types over many points, built by the builder from .zescene texts: the
// properties every pattern keeps, then one table per family's structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <tuple>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "renderer/shaders/graph/graph_color.h"
#include "renderer/shaders/graph/graph_layout.h"
#include "renderer/shaders/graph/testing/eval_bed.h"

namespace zedx::graph {
namespace {

using testing::EvalBed;
using testing::planeContext;

// Checks the pattern nodes by sampling compiled graphs at many uv points and comparing the colours
// with geometry, statistics or a second evaluation. A test writes a node body as text, build()
// parses and compiles it into a Built, and the bed evaluates that graph at a planeContext. Tests
// of hidden state, such as hole bits, row shifts and smoke velocities, read or patch the compiled
// words directly and evaluate the same graph again. Random points come from generators with fixed
// seeds, so a failure repeats on the next run.
const char* kA = "AColor(0.1, 0.2, 0.3, 1)";
// The hull test finds a body's colours by searching for these digits as text, so a changed
// constant must be changed in that test's colour table too. isA() also depends on kA alone having
// red 0.1 among the four.
const char* kB = "AColor(0.9, 0.6, 0.5, 1)";
const char* kC = "AColor(0.4, 0.9, 0.1, 1)";
const char* kD = "AColor(0.2, 0.2, 0.8, 1)";

// The first name gets kA and the second kB, so the order of the arguments decides what isA()
// counts: two("line_color", "fill_color") makes the lines the hits.
std::string two(const char* a, const char* b) {
  return std::string(a) + " = " + kA + "; " + b + " = " + kB + ";";
}

// One row of the shared table. The body leaves out uvwgen, which build() adds, and a row that is
// not continuous carries a bound of 0 that is not read.
struct Pattern {
  const char* type;
  std::string body;
  bool continuous;
  float lipschitz;  // at unit size, per unit of uv
};

// Both the property test and the thread test run over this table, so a new row is covered by both.
// A row must spell at least two of the four constants' colours in its body, unless it is one of
// the two grey types, or the hull assertion fails.
std::vector<Pattern> patterns() {
  return {
      {"TexNoiseMax", two("color1", "color2") + " size = 0.5; iterations = 3; type = 1;", true, 40},
      {"TexGradient", "color1 = " + std::string(kA) + "; color2 = " + kB + "; color3 = " + kC +
                          "; noise_amount = 0.3; noise_size = 2; noise_type = 1;", true, 60},
      {"TexGradRamp", std::string("positions = List(0.8, 0.1, 0.5); colors = List(") + kA + ", " + kB + ", " + kC +
                          "); gradient_type = 4; noise_amount = 0.2;", true, 80},
      {"TexCellular", "center_color = " + std::string(kA) + "; edge_color = " + kB + "; bg_color = " + kC +
                          "; size = 0.3; density = 1; type = 0; low = 0; middle = 0.5; high = 1;", true, 40},
      {"TexCellular", "center_color = " + std::string(kA) + "; edge_color = " + kB + "; bg_color = " + kC +
                          "; size = 0.3; density = 1; type = 1;", false, 0},
      {"TexCellular", "center_color = " + std::string(kA) + "; edge_color = " + kB + "; bg_color = " + kC +
                          "; size = 0.3; density = 1; type = 2; low = 0.1; middle = 0.4; high = 0.9;", true, 80},
      {"TexCellular", "center_color = " + std::string(kA) + "; edge_color = " + kB + "; bg_color = " + kC +
                          "; size = 0.3; density = 2; type = 3; fractal = 1; fractal_iterations = 3;", false, 0},
      {"TexCellular", "center_color = " + std::string(kA) + "; edge_color = " + kB + "; bg_color = " + kC +
                          "; size = 0.3; density = 0.5; type = 4; spread = 2;", true, 40},
      {"TexChecker", two("white_color", "black_color") + " contrast = 1;", false, 0},
      {"TexSpeckle", two("color1", "color2") + " size = 1;", true, 60},
      {"TexSplat", two("color1", "color2") + " size = 0.5; iterations = 3; threshold = 0.5; smoothing = 0.1;", true, 80},
      {"TexTiles", "color_mortar = " + std::string(kA) + "; color_tiles = " + kB +
                       "; horizontal_count = 4; vertical_count = 4; horizontal_gap = 5; vertical_gap = 5; holes = 20;",
       false, 0},
      {"TexTiles", "color_mortar = " + std::string(kA) + "; color_tiles = " + kB +
                       "; horizontal_count = 3; vertical_count = 5; horizontal_gap = 5; vertical_gap = 5; holes = 40; "
                       "pattern_type = 7; random_shift = 0.3; edge_roughness = 20; color_variance = 0.5;",
       false, 0},
      {"TexSmoke", two("color1", "color2") + " size = 0.5; iterations = 4; phase = 0.3; exponent = 1;", true, 60},
      {"TexBulge", "u_width = 0.4; v_width = 0.4;", true, 10},
      {"TexCloth", "gap_color = " + std::string(kA) + "; u_color = " + kB + "; v_color = " + kC +
                       "; u_width = 0.7; v_width = 0.7;", false, 0},
      {"TexGranite", "color1_tex = " + std::string(kA) + "; color2_tex = " + kB + "; color3_tex = " + kC +
                         "; filler_color_tex = " + kD + "; cell_size = 0.2; mix_ratio = 0.6; threshold = 0.1;",
       false, 0},
      {"TexGrid", two("line_color", "fill_color") + " u_width = 0.1; v_width = 0.1;", false, 0},
      {"TexLeather", "cell_color = Color(0.1, 0.2, 0.3); crease_color = Color(0.9, 0.6, 0.5); size = 0.3; "
                     "threshold = 0.2; creases = 1;", true, 80},
      {"TexMarble", two("filler_color_tex", "vein_color_tex") +
                        " vein_width = 0.2; diffusion = 0.2; contrast = 0.5; amplitude = 1; ratio = 1; "
                        "ripples = AColor(1, 1, 1, 1); depth_min = 0; depth_max = 3;", true, 120},
      {"TexMarbleMax", two("color1", "color2") + " size = 1; vein_width = 0.3;", true, 120},
      {"TexNoise", "color1 = Color(0.1, 0.2, 0.3); color2 = Color(0.9, 0.6, 0.5); octaves = 4; frequency1 = 2; "
                   "amplitude1 = 1; frequency_ratio = 2; amplitude_ratio = 0.5;", true, 80},
      {"TexRamp", std::string("positions = List(0.9, 0.2, 0.5); colors = List(") + kA + ", " + kB + ", " + kC +
                      "); type = 0; interpolation = 1; noise_amount = 0.1; noise_frequency = 0.2;", true, 80},
      {"TexRock", two("color1_tex", "color2_tex") + " grain_size = 0.5; diffusion = 0.3; mix_ratio = 0.5;", true, 200},
      {"TexSimplexNoise", "amplitude = 1; frequency = 2; frequency_ratio = 2; ratio = 0.5; octaves = 3; scale = 1;",
       true, 80},
      {"TexSnow", two("snow_tex", "surface_tex") + " threshold = 0.5; thickness = 0.3;", true, 1},
      {"TexStucco", two("color1", "color2") + " size = 0.5; thickness = 0.2; threshold = 0.3;", true, 80},
      {"TexSwirl", two("color1", "color2") + " swirl_intensity = 2; color_contrast = 0.5; swirl_amount = 0.5; "
                                             "constant_detail = 3; center_x = 0.5; center_y = 0.5; twist = 1;",
       true, 200},
  };
}

// Keeps the bed beside the graph compiled from its scene, since each evaluation takes both.
struct Built {
  EvalBed bed;
  testing::CompiledGraph g;
};

// Returns nothing and fills b because gtest's ASSERT macros can only return from a void function.
// A failure here ends build() alone, so a caller that must not go on checks HasFatalFailure()
// itself. By default it compiles output 0 as a four-component colour; the cellular tests ask for
// "components" with code 10, which has three.
void build(Built& b, const std::string& type, const std::string& body, const char* output = nullptr, int code = 11) {
  const std::string text = "UVWGenChannel ch { uvw_channel = 0; }\n" + type + " t { uvwgen = ch; " + body + " }\n";
  ASSERT_EQ(b.bed.parse(text), 0) << text;
  b.g = b.bed.compile("t", output, code);
  ASSERT_GE(b.g.first, 0) << text;
}

// Whether rgb x is a convex combination of the colours (at most four, affinely
// independent): the least-squares affine weights, all non-negative, with no residual.
bool insideHull(const swd::float3& x, const std::vector<swd::float3>& c) {
  // Solves for the weights of the edges that leave c[0], one fewer than the colours. The fixed
  // arrays hold three edges, so a fifth colour would run past them.
  const int m = int(c.size()) - 1;
  double a[3][4] = {};
  for (int i = 0; i < m; ++i) {
    const swd::float3 ei = c[size_t(i + 1)] - c[0];
    // The left part holds the dot products of the edges with one another, the last column those
    // with x - c[0]. For black and white with x = (0.5, 0.5, 0.2) that is 3 and 1.2, hence a
    // weight of 0.4.
    for (int j = 0; j < m; ++j) a[i][j] = swd::dot(ei, c[size_t(j + 1)] - c[0]);
    a[i][m] = swd::dot(ei, x - c[0]);
  }
  // No pivoting is needed: with affinely independent colours this matrix is positive definite and
  // its pivots stay above zero. A repeated colour would give a zero pivot and a division by it.
  for (int i = 0; i < m; ++i)  // Gauss-Jordan on the normal equations
    for (int r = 0; r < m; ++r) {
      if (r == i) continue;
      const double f = a[r][i] / a[i][i];
      for (int k = 0; k <= m; ++k) a[r][k] -= f * a[i][k];
    }
  // The weight of c[0] is what the others leave of 1, so the weights sum to 1 by construction and
  // only their signs need a check.
  double t[3] = {}, rest = 1;
  swd::float3 y = c[0];
  for (int i = 0; i < m; ++i) {
    t[i] = a[i][m] / a[i][i];
    rest -= t[i];
    y = y + (c[size_t(i + 1)] - c[0]) * float(t[i]);
    // The small negative allowance admits rounding for points lying on the hull's boundary.
    if (t[i] < -1e-4) return false;
  }
  // With fewer than four colours the hull is flat, and x may lie off it though its weights are
  // fine. In the black and white example y is (0.4, 0.4, 0.4) and the squared distance 0.06, so x
  // is refused; the limit of 1e-8 means a distance of 1e-4.
  const swd::float3 d = y - x;
  return rest >= -1e-4 && swd::dot(d, d) < 1e-8f;
}

// Takes 100000 random points per row of the table and checks each value by itself, against a
// repeated evaluation, and against a neighbour a tiny step away.
TEST(GraphPatterns, EveryTypeIsDeterministicFiniteBoundedAndContinuous) {
  // Pairs the digits as they stand in a body with their values. The search leaves out the
  // constructor's name, so Color(...) and AColor(...) both match.
  const std::vector<std::pair<const char*, swd::float3>> colours = {{"0.1, 0.2, 0.3", {0.1f, 0.2f, 0.3f}},
                                                                    {"0.9, 0.6, 0.5", {0.9f, 0.6f, 0.5f}},
                                                                    {"0.4, 0.9, 0.1", {0.4f, 0.9f, 0.1f}},
                                                                    {"0.2, 0.2, 0.8", {0.2f, 0.2f, 0.8f}}};
  for (const Pattern& p : patterns()) {
    SCOPED_TRACE(p.type);
    Built b;
    build(b, p.type, p.body);
    if (::testing::Test::HasFatalFailure()) return;
    // The colours the type blends (greys for TexBulge and TexSimplexNoise), all opaque.
    const bool grey = std::string(p.type) == "TexBulge" || std::string(p.type) == "TexSimplexNoise";
    // Holds only the colours the body names, which makes the bound tight: a two-colour pattern
    // must stay on the segment between them.
    std::vector<swd::float3> hull;
    if (grey) hull = {{0, 0, 0}, {1, 1, 1}};
    for (const auto& [text, c] : colours)
      if (!grey && p.body.find(text) != std::string::npos) hull.push_back(c);
    // A body whose colours are spelled differently from the table would leave the hull too small
    // to mean anything, so that stops the test here.
    ASSERT_GE(hull.size(), 2u);
    // Ramps and the swirl repeat per unit tile: continuous inside it.
    const std::string type = p.type;
    // Matches TexGradRamp and TexRamp by the shared part of their names; TexGradient and TexSwirl
    // have to be named.
    const bool ramp = type.find("Ramp") != std::string::npos || type == "TexGradient" || type == "TexSwirl";
    // Seeded anew for each type, so adding a row does not move the points of the others.
    std::mt19937 rng(5);
    // The range takes in negative coordinates, where truncating instead of flooring would show.
    std::uniform_real_distribution<float> coord(-20.0f, 20.0f);
    // Small enough to stay within one smooth piece, yet well above float spacing, which is about
    // 2e-6 for coordinates near 20.
    const float h = 1e-4f;
    int jumps = 0;
    // The bounds start reversed, so the first value sets both ends.
    swd::float4 seenLo(1e9f), seenHi(-1e9f);
    for (int i = 0; i < 100000; ++i) {
      const float u = coord(rng), v = coord(rng);
      ShadingContext c = planeContext(u, v);
      const float z = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
      // Varies the normal from point to point. The y part of 0.2 keeps the vector from having zero
      // length even when z reaches -1.
      c.normal = swd::normalize(swd::float3(0.3f * z, 0.2f, 1.0f + z));
      const swd::float4 a = b.bed.eval(b.g, c);
      for (int k = 0; k < 4; ++k) {
        seenLo[k] = std::min(seenLo[k], a[k]);
        seenHi[k] = std::max(seenHi[k], a[k]);
        ASSERT_TRUE(std::isfinite(a[k])) << u << " " << v;
      }
      // The colours blended are opaque, so an alpha other than 1 means weights that do not sum to
      // 1.
      ASSERT_NEAR(a.w, 1.0f, 1e-5f) << u << " " << v;
      ASSERT_TRUE(insideHull(a.xyz(), hull)) << a.x << " " << a.y << " " << a.z << " at " << u << " " << v;
      // Every tenth point is enough to catch a value that depends on the path slot or on what was
      // evaluated before; the comparison is exact.
      if (i % 10 == 0) {
        const swd::float4 again = b.bed.eval(b.g, c, 37);  // another path slot, same value
        for (int k = 0; k < 4; ++k) ASSERT_EQ(again[k], a[k]);
      }
      // Tells whether the step passes a whole number in u or v: 2.99995 goes to 3.00005, and a
      // ramp may jump there by design.
      const bool crosses = std::floor(u) != std::floor(u + h) || std::floor(v) != std::floor(v + h);
      if (p.continuous && !(ramp && crosses)) {
        ShadingContext d = c;
        // Only uvw moves, and the rest of the context, the random normal included, stays as it
        // was. Both u and v move by h, which is why the bound below allows for 2h.
        d.uvw = d.uvw + swd::float3(h, h, 0.0f);
        const swd::float4 e = b.bed.eval(b.g, d);
        float step = 0;
        for (int k = 0; k < 4; ++k) step = std::max(step, std::fabs(e[k] - a[k]));
        // With a lipschitz of 40 the largest step allowed is 40 * 2 * 0.0001 + 0.00001 = 0.00801
        // in a channel. Jumps are counted and not asserted one by one, so a discontinuous type
        // gives one failure.
        if (step > p.lipschitz * 2.0f * h + 1e-5f) ++jumps;
      }
    }
    EXPECT_EQ(jumps, 0);
    // A pattern, not one colour: some channel spans a good part of its colours' range.
    float spread = 0;
    // Alpha is left out because it is constant. Without this check a node answering a single
    // colour would pass everything above.
    for (int k = 0; k < 3; ++k) spread = std::max(spread, seenHi[k] - seenLo[k]);
    EXPECT_GT(spread, 0.2f);
  }
}

// Estimates by random sampling the share of the plane where the predicate holds. The range covers
// whole units, so a pattern repeating per unit is sampled evenly. For a share of one half, 40000
// samples have a standard error of 0.0025, a quarter of the tightest tolerance used with it.
float fraction(Built& b, const std::function<bool(const swd::float4&)>& is, int n = 40000) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> coord(0.0f, 8.0f);
  int hits = 0;
  for (int i = 0; i < n; ++i) hits += is(b.bed.eval(b.g, planeContext(coord(rng), coord(rng))));
  return float(hits) / float(n);
}

// Exact up to rounding, so a blend of kA with another colour does not count. Red and green are
// enough to tell kA from the other three constants.
bool isA(const swd::float4& c) {
  return std::fabs(c.x - 0.1f) < 1e-5f && std::fabs(c.y - 0.2f) < 1e-5f;
}

// Blends from black to white, so the x channel is the noise value itself and its mean shows a bias
// in the noise's normalization.
TEST(GraphPatterns, NoiseMeansSitAtTheirMidpoint) {
  struct Case {
    const char* type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"TexNoise", "color1 = Color(0, 0, 0); color2 = Color(1, 1, 1); octaves = 4; frequency1 = 1; amplitude1 = 1; "
                   "frequency_ratio = 2; amplitude_ratio = 0.5;"},
      {"TexNoiseMax", "color1 = AColor(0, 0, 0, 1); color2 = AColor(1, 1, 1, 1); type = 1; iterations = 4; size = 1;"},
      {"TexSimplexNoise", "amplitude = 1; frequency = 1; frequency_ratio = 2; ratio = 0.5; octaves = 4; scale = 1;"},
  };
  for (const Case& c : cases) {
    Built b;
    build(b, c.type, c.body);
    double sum = 0;
    std::mt19937 rng(2);
    // A wide range spreads the samples over many noise features; a small one would give the mean
    // of a few bumps.
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    for (int i = 0; i < 40000; ++i) sum += b.bed.eval(b.g, planeContext(coord(rng), coord(rng))).x;
    EXPECT_NEAR(sum / 40000, 0.5, 0.02) << c.type;
  }
}

TEST(GraphPatterns, CheckerAlternatesEveryHalfUnit) {
  Built b;
  build(b, "TexChecker", two("white_color", "black_color") + " contrast = 1;");
  // The colour follows the parity of floor(2u) + floor(2v): (3.7, -2.2) gives 7 - 5 = 2, even, so
  // white, and (-0.1, 0.1) gives -1 + 0, odd, so black. The negative points catch a cell doubled
  // around zero.
  for (auto [u, v, white] : std::vector<std::tuple<float, float, bool>>{
           {0.1f, 0.1f, true}, {0.6f, 0.1f, false}, {0.6f, 0.6f, true}, {-0.1f, 0.1f, false}, {3.7f, -2.2f, true}})
    EXPECT_EQ(isA(b.bed.eval(b.g, planeContext(u, v))), white) << u << " " << v;
  EXPECT_NEAR(fraction(b, isA), 0.5f, 0.01f);
}

TEST(GraphPatterns, GridLinesCoverTheirWidth) {
  for (float w : {0.05f, 0.2f, 0.5f}) {
    Built b;
    // With v_width at 0 only one family of lines remains, so the covered share is w itself with no
    // overlap to subtract.
    build(b, "TexGrid", two("line_color", "fill_color") + " u_width = " + std::to_string(w) + "; v_width = 0;");
    EXPECT_NEAR(fraction(b, isA), w, 0.01f) << w;
  }
}

// The gaps are percentages of a tile: 10 across and 20 down leave 0.9 * 0.8 = 0.72 of the area as
// tile and 0.28 as mortar. A hole shows the mortar colour, so holes = 30 gives about 0.3 without
// gaps. line_shift = 0 keeps the rows aligned.
TEST(GraphPatterns, TilesCountGapsAndHoles) {
  struct Case {
    std::string body;
    float mortar;  // expected mortar fraction
  };
  const std::string tiles = "color_mortar = " + std::string(kA) + "; color_tiles = " + kB + "; line_shift = 0; ";
  const std::vector<Case> cases = {
      {tiles + "horizontal_count = 4; vertical_count = 2;", 0.0f},
      {tiles + "horizontal_count = 4; vertical_count = 2; horizontal_gap = 10;", 0.1f},
      {tiles + "horizontal_count = 4; vertical_count = 2; horizontal_gap = 10; vertical_gap = 20;", 1 - 0.9f * 0.8f},
      {tiles + "horizontal_count = 5; vertical_count = 5; holes = 100;", 1.0f},
      {tiles + "horizontal_count = 20; vertical_count = 20; holes = 30;", 0.3f},
  };
  for (const Case& c : cases) {
    Built b;
    build(b, "TexTiles", c.body);
    EXPECT_NEAR(fraction(b, isA), c.mortar, 0.03f) << c.body;
  }
  // Tiles per unit: a row of 4 tiles shows 4 mortar bands across u.
  Built b;
  // One row only, so the sampling line at v = 0.5 runs through the middle of the tiles.
  build(b, "TexTiles", tiles + "horizontal_count = 4; vertical_count = 1; horizontal_gap = 4;");
  int bands = 0;
  bool was = false;
  // Samples are 0.00025 apart and a joint is 4% of a 0.25 tile, 0.01 wide, so it takes about 40
  // samples and cannot be stepped over.
  for (int i = 0; i < 4000; ++i) {
    const bool m = isA(b.bed.eval(b.g, planeContext((float(i) + 0.5f) / 4000.0f, 0.5f)));
    // Counts the entries into mortar, not the samples in it, so a band counts once whatever its
    // width.
    bands += m && !was;
    was = m;
  }
  EXPECT_EQ(bands, 5);  // both ends of the unit and the three joints between
}

// The same points on four threads at once answer what one thread does.
TEST(GraphPatterns, EveryTypeAnswersAlikeOnEveryThread) {
  for (const Pattern& p : patterns()) {
    SCOPED_TRACE(p.type);
    Built b;
    build(b, p.type, p.body);
    // Without a compiled graph the threads below would evaluate nothing valid, so the test ends
    // here.
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<swd::float4> one;
    // The reference values are taken on this thread before the others start. The uneven steps in u
    // and v lead through many cells of a pattern, from negative to positive coordinates.
    for (int i = 0; i < 2000; ++i) one.push_back(b.bed.eval(b.g, planeContext(i * 0.0137f - 9.0f, i * 0.0291f - 20.0f)));
    // Each thread adds only to its own element, so the counters need no lock. The gtest checks
    // wait until after the join.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> team;
    for (int t = 0; t < 4; ++t)
      team.emplace_back([&, t] {
        for (int i = 0; i < 2000; ++i) {
          // The threads share the bed and the graph but use separate path slots, 0, 33, 66 and 99,
          // so state wrongly shared between evaluations would show as a difference.
          const swd::float4 a = b.bed.eval(b.g, planeContext(i * 0.0137f - 9.0f, i * 0.0291f - 20.0f), t * 33);
          for (int k = 0; k < 4; ++k) wrong[size_t(t)] += a[k] != one[size_t(i)][k];
        }
      });
    // The counters may only be read once the threads have ended.
    for (std::thread& t : team) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
  }
}

// Mortar bands crossed along a line of uv from (u0, v0) to (u1, v1).
int bandsAlong(Built& b, float u0, float v0, float u1, float v1) {
  int bands = 0;
  bool was = false;
  // Samples lie 1/8000 of the line apart. Even if a joint shrinks with its tile to 4% of 1/16, or
  // 0.0025, it still covers 20 samples.
  for (int i = 0; i < 8000; ++i) {
    const float t = (float(i) + 0.5f) / 8000.0f;
    const bool m = isA(b.bed.eval(b.g, planeContext(u0 + (u1 - u0) * t, v0 + (v1 - v0) * t)));
    bands += m && !was;
    was = m;
  }
  return bands;
}

// Modified rows hold count / row_change tiles and modified columns vertical count /
// column_change: the counts the builder sizes the hole bitmap for.
TEST(GraphPatterns, TilesModifyEveryNthRowAndColumn) {
  const std::string tiles = "color_mortar = " + std::string(kA) + "; color_tiles = " + kB +
                            "; line_shift = 0; horizontal_count = 4; vertical_count = 4; horizontal_gap = 4; "
                            "vertical_gap = 4; ";
  {
    Built b;
    // 4 / 0.5 = 8 tiles in each second row, starting with row 0: seven joints between them and a
    // half joint at each end make nine bands. The lines run at v = 0.125, 0.375 and 0.625, the
    // middles of the rows, clear of the horizontal joints.
    build(b, "TexTiles", tiles + "row_modify = 1; per_row = 2; row_change = 0.5;");
    EXPECT_EQ(bandsAlong(b, 0, 0.125f, 1, 0.125f), 9);  // row 0: 8 tiles
    EXPECT_EQ(bandsAlong(b, 0, 0.375f, 1, 0.375f), 5);  // row 1: 4 tiles
    EXPECT_EQ(bandsAlong(b, 0, 0.625f, 1, 0.625f), 9);  // row 2
  }
  {
    Built b;
    // The same along v: 4 / 0.25 = 16 tiles give 17 bands in columns 0 and 2, while column 1 keeps
    // its 4 tiles and 5 bands.
    build(b, "TexTiles", tiles + "column_modify = 1; per_column = 2; column_change = 0.25;");
    EXPECT_EQ(bandsAlong(b, 0.125f, 0, 0.125f, 1), 17);  // column 0: 16 tiles
    EXPECT_EQ(bandsAlong(b, 0.375f, 0, 0.375f, 1), 5);   // column 1: 4 tiles
    EXPECT_EQ(bandsAlong(b, 0.625f, 0, 0.625f, 1), 17);  // column 2
  }
  {
    // Off: the change values alone do nothing.
    Built b;
    build(b, "TexTiles", tiles + "per_row = 2; row_change = 0.5; per_column = 2; column_change = 0.25;");
    EXPECT_EQ(bandsAlong(b, 0, 0.125f, 1, 0.125f), 5);
    EXPECT_EQ(bandsAlong(b, 0.125f, 0, 0.125f, 1), 5);
  }
}

// Where the record of the type sits in a compiled graph.
int32_t recordOf(const testing::CompiledGraph& g, int32_t type) {
  // Walks the records from the first: word 0 is the type and word 1 the length in words. A type of
  // -1 or the end of the words stops the walk, and a length below 1 counts as 1 so that the walk
  // moves on. Answers -1 when the type is absent.
  for (int32_t at = g.first; at >= 0 && at + 1 < int32_t(g.words.size()) && g.words[size_t(at)] != -1;
       at += std::max(g.words[size_t(at + 1)], 1))
    if (g.words[size_t(at)] == type) return at;
  return -1;
}

// The word of the named list parameter's data, relative to its record.
int32_t listData(const testing::CompiledGraph& g, int32_t record, ParamWord p) {
  // A list parameter takes two words, the count and then the offset of its data. Add the record's
  // position to the result before indexing the graph's words.
  return g.words[size_t(record + p.at + 1)];
}

// Patches one bit in the compiled words and compares the picture before and after. With no gaps
// set the whole tile changes colour, so the comparison holds right up to its edges.
TEST(GraphPatterns, OneHoleBitChangesExactlyItsTile) {
  Built b;
  build(b, "TexTiles", "color_mortar = " + std::string(kA) + "; color_tiles = " + kB +
                           "; line_shift = 0; horizontal_count = 8; vertical_count = 8; holes = 1; random_seed = 3;");
  namespace L = GraphLayout::TexTiles;
  const int32_t rec = recordOf(b.g, L::kTypeId);
  ASSERT_GE(rec, 0);
  // The number of tiles across is the stride of the bitmap: bit row * maxU + col belongs to the
  // tile.
  const int32_t maxU = b.g.words[size_t(rec + L::max_uindex.at)];
  ASSERT_EQ(maxU, 8);
  std::vector<swd::float4> before;
  // A grid of 64 by 64 samples puts 8 by 8 into each tile, and the half-sample offset keeps them
  // off the tile borders.
  for (int i = 0; i < 64 * 64; ++i) before.push_back(b.bed.eval(b.g, planeContext((i % 64 + 0.5f) / 64, (i / 64 + 0.5f) / 64)));
  const int row = 3, col = 5;
  // Row 3, column 5 is bit 3 * 8 + 5 = 29 of word 0. Flipping works whether the tile was a hole or
  // not.
  b.g.words[size_t(rec + listData(b.g, rec, L::holesBitmap) + (row * maxU + col) / 32)] ^= 1 << ((row * maxU + col) % 32);
  for (int i = 0; i < 64 * 64; ++i) {
    const float u = (i % 64 + 0.5f) / 64, v = (i / 64 + 0.5f) / 64;
    const bool inTile = int(u * 8) == col && int(v * 8) == row;
    const swd::float4 after = b.bed.eval(b.g, planeContext(u, v));
    EXPECT_EQ(after.x != before[size_t(i)].x, inTile) << u << " " << v;
  }
}

TEST(GraphPatterns, RowsShiftByTheirRandomShift) {
  Built b;
  build(b, "TexTiles", "color_mortar = " + std::string(kA) + "; color_tiles = " + kB +
                           "; line_shift = 0; horizontal_count = 4; vertical_count = 4; horizontal_gap = 4; "
                           "random_shift = 0.5;");
  namespace L = GraphLayout::TexTiles;
  const int32_t rec = recordOf(b.g, L::kTypeId);
  ASSERT_GE(rec, 0);
  // Four rows come with five shifts, and only the first four are checked here.
  ASSERT_EQ(b.g.words[size_t(rec + L::randomLineShifts.at)], 5);
  const int32_t data = rec + listData(b.g, rec, L::randomLineShifts);
  for (int row = 0; row < 4; ++row) {
    // The graph stores floats as the bits of its int words, so reading one is a bit cast, not a
    // conversion.
    const float s = std::bit_cast<float>(b.g.words[size_t(data + row)]);
    // The row's first joint sits at (1 - frac(s)) / 4 in u.
    const float joint = (1.0f - (s - std::floor(s))) / 4.0f;
    const float v = (row + 0.5f) / 4.0f;
    // A shift of 0.3 puts the joint at 0.7 / 4 = 0.175, so 0.1751 must be mortar; the nudge stays
    // within the half joint of 0.005. Adding 0.125, half a tile, must land on tile colour.
    EXPECT_TRUE(isA(b.bed.eval(b.g, planeContext(std::fmod(joint + 0.0001f, 1.0f), v)))) << row << " shift " << s;
    EXPECT_FALSE(isA(b.bed.eval(b.g, planeContext(std::fmod(joint + 0.125f, 1.0f), v)))) << row;
  }
}

TEST(GraphPatterns, SmokeDependsOnEachVelocity) {
  Built b;
  build(b, "TexSmoke", two("color1", "color2") + " size = 0.5; iterations = 3; phase = 0.7; exponent = 1;");
  namespace L = GraphLayout::TexSmoke;
  const int32_t rec = recordOf(b.g, L::kTypeId);
  ASSERT_GE(rec, 0);
  // One velocity for each of the three iterations, three words apiece, so entry 2 starts at word 6
  // of the data.
  ASSERT_EQ(b.g.words[size_t(rec + L::vel.at)], 3);
  const int32_t data = rec + listData(b.g, rec, L::vel);
  std::vector<float> before;
  for (int i = 0; i < 400; ++i) before.push_back(b.bed.eval(b.g, planeContext(i * 0.037f, i * 0.011f)).x);
  b.g.words[size_t(data + 3 * 2)] = std::bit_cast<int32_t>(0.9f);  // entry 2's x
  int changed = 0;
  for (int i = 0; i < 400; ++i) changed += b.bed.eval(b.g, planeContext(i * 0.037f, i * 0.011f)).x != before[size_t(i)];
  // Asks for a large majority and not all 400, since some points may give the same colour with
  // either velocity.
  EXPECT_GT(changed, 300);
  // With the phase 0 the velocities drop out.
  Built still;
  build(still, "TexSmoke", two("color1", "color2") + " size = 0.5; iterations = 3; phase = 0; exponent = 1;");
  const swd::float4 a = still.bed.eval(still.g, planeContext(0.3f, 0.4f));
  const int32_t srec = recordOf(still.g, L::kTypeId);
  // The same word is patched as above, but at phase 0 the answer must stay exactly equal.
  still.g.words[size_t(srec + listData(still.g, srec, L::vel) + 6)] = std::bit_cast<int32_t>(0.9f);
  EXPECT_EQ(still.bed.eval(still.g, planeContext(0.3f, 0.4f)).x, a.x);
}

TEST(GraphPatterns, CellularComponentsAreF1F2F3) {
  Built b;
  // The "components" output gives the distances to the nearest, second and third nearest points as
  // x, y and z, so they must come in ascending order. The strict check on x also catches a
  // distance left at zero.
  build(b, "TexCellular", "size = 1; density = 1;", "components", 10);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> coord(-30.0f, 30.0f);
  for (int i = 0; i < 2000; ++i) {
    const float u = coord(rng), v = coord(rng);
    const swd::float4 c = b.bed.eval(b.g, planeContext(u, v));
    ASSERT_LE(c.x, c.y);
    ASSERT_LE(c.y, c.z);
    ASSERT_GT(c.x, 0.0f);
  }
}

// The cellular types put the centre colour where their value is 1: at the points for
// dots, inside the cells for cells, and the background where it is 0.
TEST(GraphPatterns, CellularTypesPlaceTheirColours) {
  // Pure red, green and blue let each channel of the result be read as the weight of the centre,
  // edge or background colour.
  const std::string colours = "center_color = AColor(1, 0, 0, 1); edge_color = AColor(0, 1, 0, 1); "
                              "bg_color = AColor(0, 0, 1, 1); size = 1; density = 1; spread = 1; ";
  Built comp, dots, cells, chess;
  // Uses the same size and density as the three coloured graphs, so its distances describe the
  // very cells that they paint.
  build(comp, "TexCellular", "size = 1; density = 1;", "components", 10);
  build(dots, "TexCellular", colours + "type = 0;");
  build(cells, "TexCellular", colours + "type = 2;");
  build(chess, "TexCellular", colours + "type = 3;");
  int atPoint = 0, border = 0, inside = 0, red = 0, blue = 0;
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> coord(0.0f, 40.0f);
  for (int i = 0; i < 20000; ++i) {
    const ShadingContext c = planeContext(coord(rng), coord(rng));
    const swd::float4 f = comp.bed.eval(comp.g, c);
    if (f.x < 0.05f) {
      ++atPoint;
      EXPECT_GT(dots.bed.eval(dots.g, c).x, 0.5f);  // near a point: the centre colour
    }
    // On a border the two nearest points are equally far, so the difference y - x goes to 0 there
    // and grows towards the inside of a cell.
    if (f.y - f.x < 0.01f) {
      ++border;
      EXPECT_GT(cells.bed.eval(cells.g, c).z, 0.9f);  // on a border: the background
    }
    if (f.y - f.x > 0.5f) {
      ++inside;
      EXPECT_GT(cells.bed.eval(cells.g, c).x, 0.99f);  // deep inside: the centre colour
      // Chess cells: the two kinds of cells answer complementary values inside.
      const swd::float4 k = chess.bed.eval(chess.g, c);
      red += k.x > 0.99f;
      blue += k.z > 0.99f;
    }
  }
  // The colour checks sit inside conditions, so these make sure that each condition was met at
  // least once.
  EXPECT_GT(atPoint, 0);
  EXPECT_GT(border, 0);
  EXPECT_GT(inside, 0);
  EXPECT_GT(red, inside / 4);
  EXPECT_GT(blue, inside / 4);
  // Each inside point must be fully red or fully blue: a blend would make the sum too small. The
  // quarters above rule out one kind of cell taking nearly all of them.
  EXPECT_EQ(red + blue, inside);
}

// The node reads the neighbour cubes the dispatch binds: the scene's table gives the
// built-in answer, a table of the cell alone another one.
TEST(GraphPatterns, CellularReadsTheBoundNeighbourCubes) {
  Built b;
  build(b, "TexCellular", "size = 1; density = 1;", "components", 10);
  // A copy of the built-in table with four ints per cube. Equal answers from another address show
  // that the contents are what counts.
  std::vector<int32_t> own(builtinNeighbourCubes(), builtinNeighbourCubes() + 4 * kNeighbourCubes);
  std::vector<int32_t> alone(4 * kNeighbourCubes, 0);
  // Entry 0 stays all zero, and each other entry gets 100 in its fourth word, the first of them at
  // index 4 * 1 + 3 = 7.
  for (int i = 1; i < kNeighbourCubes; ++i) alone[size_t(4 * i + 3)] = 100;
  int differ = 0;
  for (int i = 0; i < 200; ++i) {
    const ShadingContext c = planeContext(i * 0.173f, i * 0.311f);
    // A null table makes the bed use the built-in one. The bed is given bare pointers, so both
    // vectors have to outlive the evaluations.
    b.bed.neighbours = nullptr;
    const swd::float4 builtin = b.bed.eval(b.g, c);
    b.bed.neighbours = own.data();
    const swd::float4 bound = b.bed.eval(b.g, c);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(bound[k], builtin[k]);
    b.bed.neighbours = alone.data();
    // Compares the third distance, which is the likeliest to need a point from a neighbouring
    // cube.
    differ += b.bed.eval(b.g, c).z != builtin.z;
  }
  EXPECT_GT(differ, 150);
}

// Each HSV noise moves only its own channel of the ramp's colour, somewhere, and keeps
// the colour finite and inside the unit cube.
TEST(GraphPatterns, RampHsvNoisesMoveTheirOwnChannel) {
  // Neither the two colours nor the blends between them are grey, so the hue is defined along the
  // whole ramp and can be compared.
  const std::string ramp = std::string("positions = List(0, 1); colors = List(AColor(0.8, 0.3, 0.2, 1), "
                                       "AColor(0.2, 0.5, 0.9, 1)); type = 0; ");
  Built plain;
  build(plain, "TexRamp", ramp);
  struct Case {
    const char* body;
    int moves;  // 0 hue, 1 saturation, 2 value
  };
  for (const Case& c : {Case{"hue_noise_amount = 0.2; hue_noise_frequency = 0.3;", 0},
                        Case{"saturation_noise_amount = 0.3; saturation_noise_frequency = 0.3;", 1},
                        Case{"value_noise_amount = 0.3; value_noise_frequency = 0.3;", 2}}) {
    Built b;
    build(b, "TexRamp", ramp + c.body);
    int moved = 0;
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> coord(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
      const float u = coord(rng), v = coord(rng);
      const swd::float4 a = plain.bed.eval(plain.g, planeContext(u, v)), n = b.bed.eval(b.g, planeContext(u, v));
      for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(std::isfinite(n[k]));
        ASSERT_GE(n[k], -1e-6f);
        ASSERT_LE(n[k], 1.0f + 1e-6f);
      }
      // The noises work on hue, saturation and value only, so alpha must be exactly that of the
      // plain ramp.
      ASSERT_EQ(n.w, a.w);
      const swd::float3 ha = rgbToHsv(a.xyz()), hn = rgbToHsv(n.xyz());
      for (int k = 0; k < 3; ++k) {
        // Hue is a circle of length 1, so its difference is taken the short way round: 0.98
        // against 0.03 is 0.05, not 0.95.
        const float d = k == 0 ? std::fabs(std::remainder(hn[k] - ha[k], 1.0f)) : std::fabs(hn[k] - ha[k]);
        if (k != c.moves) {
          // The tolerance absorbs the rounding of going from HSV to RGB and back.
          ASSERT_NEAR(d, 0.0f, 2e-3f) << c.body << " channel " << k;
        } else {
          moved += d > 1e-3f;
        }
      }
    }
    // At least half of the points must move, so a noise that is ignored fails although it disturbs
    // no other channel.
    EXPECT_GT(moved, 1000) << c.body;
  }
}

TEST(GraphPatterns, RampsReadTheirSortedKeys) {
  struct Case {
    const char* type;
    std::string body;
    float v;
    swd::float4 want;
  };
  // Given out of order on purpose: sorted, the keys are black at 0, green at 0.5 and white at 1.
  // Linear interpolation at 0.25 gives (0, 0.5, 0) and at 0.75 gives (0.5, 1, 0.5), while
  // interpolation 0 holds the key below, black or green.
  const std::string keys = std::string("positions = List(1, 0, 0.5); colors = List(AColor(1, 1, 1, 1), AColor(0, 0, 0, 1), "
                                       "AColor(0, 1, 0, 1));");
  const std::vector<Case> cases = {
      {"TexGradRamp", keys + " gradient_type = 4;", 0.0f, {0, 0, 0, 1}},
      {"TexGradRamp", keys + " gradient_type = 4;", 0.25f, {0, 0.5f, 0, 1}},
      {"TexGradRamp", keys + " gradient_type = 4; interpolation = List(0);", 0.25f, {0, 0, 0, 1}},
      {"TexRamp", keys + " type = 0;", 0.75f, {0.5f, 1, 0.5f, 1}},
      {"TexRamp", keys + " type = 0; interpolation = 0;", 0.75f, {0, 1, 0, 1}},
      {"TexGradient", "color1 = AColor(0, 0, 0, 1); color2 = AColor(0, 1, 0, 1); color3 = AColor(1, 1, 1, 1); middle = 0.5;",
       0.75f, {0.5f, 1, 0.5f, 1}},
  };
  for (const Case& c : cases) {
    Built b;
    build(b, c.type, c.body);
    // TexGradRamp's linear type runs along u, TexRamp's v ramp and TexGradient along v.
    const bool alongU = std::string(c.type) == "TexGradRamp";
    // The ramp coordinate goes to the axis the type runs along; the other one is fixed at 0.3 and
    // must not matter.
    const swd::float4 got = b.bed.eval(b.g, alongU ? planeContext(c.v, 0.3f) : planeContext(0.3f, c.v));
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-5f) << c.type << " " << c.body << " " << k;
  }
}

}  // namespace
}  // namespace zedx::graph
