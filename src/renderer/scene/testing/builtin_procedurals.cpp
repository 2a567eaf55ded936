/*
 * Lays out one unit plane per entry of a table of texture types and writes the scene text of the
 * material that each plane shows. The table index ties the parts together: it decides a plane's
 * place in the grid, its object, its material's text and name, and which plane a scene name with a
 * type suffix frames. The camera stands either over the whole grid or over that one plane. The
 * table is constant, so the functions keep no state between calls and need no order.
 */
#include "renderer/scene/testing/builtin_procedurals.h"

#include <cmath>

#include "renderer/scene/testing/builtin_importer.h"

namespace zedx::testing {
namespace {

constexpr int kColumns = 6;
constexpr float kPitch = 1.25f;  // plane centres apart: a quarter of a plane between
// A unit plane fills a 20 degree view from this height: 0.5 / tan(10 degrees).
constexpr float kPlaneHeight = 2.83564f;

// The body is pasted between the braces of the texture instance, right after its uvwgen
// assignment, so it has to consist of complete assignments with a semicolon after the last one
// too.
struct Procedural {
  const char* type;
  float scale;  // uvw per unit of the plane's uv
  const char* body;
};

// These are string literals that the compiler joins with the pieces around them, so an entry can
// drop a colour into the middle of its body. A constant of another kind would not join.
#define A1 "AColor(0.85, 0.25, 0.15, 1)"
#define A2 "AColor(0.15, 0.35, 0.8, 1)"
#define A3 "AColor(0.9, 0.85, 0.3, 1)"
#define A4 "AColor(0.2, 0.7, 0.3, 1)"

// The order here is the plane order: inserting an entry shifts the index and grid place of those
// after it. Type names have to stay distinct, because scene names and material names are both
// formed from them.
const Procedural kProcedurals[] = {
    {"TexNoiseMax", 2, "color1 = " A1 "; color2 = " A2 "; size = 0.5; iterations = 3; type = 1;"},
    {"TexGradient", 1,
     "color1 = " A1 "; color2 = " A3 "; color3 = " A2 "; middle = 0.4; noise_amount = 0.3; noise_size = 0.3; "
     "noise_type = 1;"},
    {"TexGradRamp", 1,
     "positions = List(0.8, 0.1, 0.5); colors = List(" A1 ", " A2 ", " A3 "); gradient_type = 8; noise_amount = 0.2;"},
    {"TexCellular", 3,
     "center_color = " A3 "; edge_color = " A1 "; bg_color = " A2 "; size = 0.5; density = 1; type = 2; low = 0.05; "
     "middle = 0.3; high = 0.8;"},
    {"TexChecker", 2, "white_color = " A3 "; black_color = " A2 "; contrast = 1;"},
    {"TexSpeckle", 2, "color1 = " A3 "; color2 = " A1 "; size = 1;"},
    {"TexSplat", 2, "color1 = " A2 "; color2 = " A3 "; size = 0.5; iterations = 3; threshold = 0.5; smoothing = 0.1;"},
    {"TexTiles", 1,
     "color_mortar = AColor(0.8, 0.8, 0.75, 1); color_tiles = " A1 "; horizontal_count = 4; vertical_count = 8; "
     "horizontal_gap = 6; vertical_gap = 6; holes = 15; pattern_type = 2; random_shift = 0.2; color_variance = 0.4;"},
    {"TexSmoke", 2, "color1 = " A2 "; color2 = " A3 "; size = 0.5; iterations = 4; phase = 0.3; exponent = 1;"},
    {"TexBulge", 4, "u_width = 0.4; v_width = 0.4;"},
    {"TexCloth", 6, "gap_color = AColor(0.1, 0.1, 0.1, 1); u_color = " A1 "; v_color = " A3 "; u_width = 0.7; v_width = 0.7;"},
    {"TexGranite", 2,
     "color1_tex = " A1 "; color2_tex = " A3 "; color3_tex = " A4 "; filler_color_tex = " A2 "; cell_size = 0.2; "
     "mix_ratio = 0.6; threshold = 0.1;"},
    {"TexGrid", 4, "line_color = AColor(0.1, 0.1, 0.1, 1); fill_color = " A3 "; u_width = 0.1; v_width = 0.1;"},
    {"TexLeather", 2,
     "cell_color = Color(0.55, 0.3, 0.15); crease_color = Color(0.15, 0.08, 0.04); size = 0.3; threshold = 0.2; "
     "creases = 1;"},
    {"TexMarble", 2,
     "filler_color_tex = AColor(0.9, 0.88, 0.85, 1); vein_color_tex = " A2 "; vein_width = 0.2; diffusion = 0.2; "
     "contrast = 0.5; amplitude = 1; ratio = 1; ripples = AColor(1, 1, 1, 1); depth_min = 0; depth_max = 3;"},
    {"TexMarbleMax", 2, "color1 = AColor(0.9, 0.88, 0.85, 1); color2 = " A4 "; size = 1; vein_width = 0.3;"},
    {"TexNoise", 1,
     "color1 = Color(0.85, 0.25, 0.15); color2 = Color(0.15, 0.35, 0.8); octaves = 4; frequency1 = 3; "
     "amplitude1 = 1; frequency_ratio = 2; amplitude_ratio = 0.5;"},
    {"TexRamp", 1,
     "positions = List(0.9, 0.2, 0.5); colors = List(" A1 ", " A2 ", " A3 "); type = 4; interpolation = 4; "
     "noise_amount = 0.1; noise_frequency = 0.2; hue_noise_amount = 0.1; hue_noise_frequency = 0.3;"},
    {"TexRock", 2, "color1_tex = " A1 "; color2_tex = " A2 "; grain_size = 0.5; diffusion = 0.3; mix_ratio = 0.5;"},
    {"TexSimplexNoise", 1, "amplitude = 1; frequency = 3; frequency_ratio = 2; ratio = 0.5; octaves = 3; scale = 1;"},
    {"TexSnow", 1, "snow_tex = AColor(0.95, 0.95, 0.95, 1); surface_tex = " A4 "; threshold = 0.5; thickness = 0.3;"},
    {"TexStucco", 2, "color1 = " A3 "; color2 = " A1 "; size = 0.5; thickness = 0.2; threshold = 0.3;"},
    {"TexSwirl", 1,
     "color1 = " A1 "; color2 = " A2 "; swirl_intensity = 2; color_contrast = 0.5; swirl_amount = 0.5; "
     "constant_detail = 3; center_x = 0.5; center_y = 0.5; twist = 1;"},
};

constexpr int kPlanes = int(sizeof(kProcedurals) / sizeof(kProcedurals[0]));

// Plane i takes column i % 6 and row i / 6 of a grid centred on the origin. The 23 entries need
// (23 + 5) / 6 = 4 rows, so plane 0 lies at x = -2.5 * 1.25 = -3.125, y = -1.5 * 1.25 = -1.875,
// and plane 22 at x = 1.875, y = 1.875. A 25th entry would start a fifth row and move every plane
// in y.
ZUtils::Vector planeCentre(int i) {
  const int rows = (kPlanes + kColumns - 1) / kColumns;
  return {(float(i % kColumns) - 0.5f * float(kColumns - 1)) * kPitch,
          (float(i / kColumns) - 0.5f * float(rows - 1)) * kPitch, 0.0f};
}

// The plane a "procedurals-<Type>" name frames; -1 for the whole grid or an unknown type.
int framedPlane(const std::string& name) {
  const std::string prefix = "procedurals-";
  // The prefix ends in a hyphen, so the bare grid name leaves here. What follows it has to equal a
  // type exactly, case included.
  if (name.rfind(prefix, 0) != 0) return -1;
  for (int i = 0; i < kPlanes; ++i)
    if (name.substr(prefix.size()) == kProcedurals[i].type) return i;
  return -1;
}

}  // namespace

const std::vector<std::string>& proceduralTypes() {
  // Built on the first call and kept, so the returned reference stays valid for later calls.
  static const std::vector<std::string> types = [] {
    std::vector<std::string> t;
    for (const Procedural& p : kProcedurals) t.push_back(p.type);
    return t;
  }();
  return types;
}

bool isProceduralsScene(const std::string& name) {
  return name == "procedurals" || framedPlane(name) >= 0;
}

std::vector<BuiltinObject> proceduralsObjects() {
  std::vector<BuiltinObject> planes;
  // Objects are added in table order, so an object's index is also the index that
  // proceduralMaterialText expects.
  for (int i = 0; i < kPlanes; ++i)
    planes.push_back({kProcedurals[i].type, BuiltinObject::kPlane, planeCentre(i), {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0.5f}});
  return planes;
}

void proceduralsCamera(ViewParams& view, const std::string& name) {
  view.axisX = {1, 0, 0};
  view.axisY = {0, 1, 0};
  view.axisZ = {0, 0, 1};
  const int framed = framedPlane(name);
  // A name with an unknown type gives -1 as well and gets the grid view, so callers that care
  // check isProceduralsScene first.
  if (framed >= 0) {
    const ZUtils::Vector c = planeCentre(framed);
    view.position = {c.x, c.y, kPlaneHeight};
    view.fov = 20.0f;
  } else {
    // The grid's width, a plane's margin included, in a 60 degree view.
    const float half = 0.5f * (float(kColumns - 1) * kPitch + 1.5f);
    // Half is 0.5 * (5 * 1.25 + 1.5) = 3.875, which puts the camera at about 3.875 / 0.577 = 6.71.
    // Only the width is fitted: a square view is 7.75 units high, enough for six rows (7.25) but
    // not for seven.
    view.position = {0, 0, half / std::tan(30.0f * 3.14159265f / 180.0f)};
    view.fov = 60.0f;
  }
  view.changed = 1;
}

std::string proceduralMaterialText(const std::string& scene, int index) {
  if (!isProceduralsScene(scene) || index < 0 || index >= kPlanes) return {};
  const Procedural& p = kProcedurals[index];
  // The scale goes on u and v alone; w keeps 1. For TexGrid it is 4, printed as 4.000000, so the
  // plane's uv from 0 to 1 covers 0 to 4 in the texture. The channel feeds the texture t, and t
  // feeds the colour of the diffuse material.
  const std::string s = std::to_string(p.scale);
  return "UVWGenChannel ch { uvw_channel = 1; uvw_transform = Transform(Matrix(Vector(" + s + ", 0, 0), Vector(0, " +
         s + ", 0), Vector(0, 0, 1)), Vector(0, 0, 0)); }\n" + p.type + " t { uvwgen = ch; " + p.body +
         " }\n"
         "BRDFDiffuse " + proceduralMaterialName(index) + " { color_tex = t; color_tex_mult = 1; }\n";
}

// Index 4 gives TexChecker_material. The text above declares its material under this same name, so
// a lookup by name finds it.
std::string proceduralMaterialName(int index) {
  return index >= 0 && index < kPlanes ? std::string(kProcedurals[index].type) + "_material" : std::string();
}

}  // namespace zedx::testing
