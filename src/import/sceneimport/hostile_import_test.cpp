// Scene files a user can be handed that once crashed or misled a load: instancer cycles and
// deep instancer and material chains loaded on a 1 MiB stack (Windows' default), and the
// faults a load now names, each by the text of its line.
#include "import/sceneimport/scene_import_test_util.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "renderer/gpu/testing/captured_log.h"

namespace zedx {
namespace {

using testing::CapturedLog;
using testing::ImportBed;

// Holds the mesh tri and the material m that the scenes below refer to by name, so a case only
// adds the nodes or instancers it is about.
const std::string kTriangle =
    std::string(testing::kTriangleMesh) + "BRDFDiffuse d { color = Color(0.5,0.5,0.5); }\nMtlSingleBRDF m { brdf = d; }\n";
constexpr const char* kIdentity = "Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0,0,0))";
// An item's third element is a velocity, which the import scales by the list's time; all zeros
// leave the item where its own transform puts it.
constexpr const char* kStill = "Transform(Matrix(Vector(0,0,0), Vector(0,0,0), Vector(0,0,0)), Vector(0,0,0))";

// Writes the short item layout the importer reads when no optional fields are switched on: an
// index, the transform, the velocity, then the node at position 3.
std::string item(const std::string& node) {
  return std::string("List(0, ") + kIdentity + ", " + kStill + ", " + node + ")";
}
// The leading 0 of the list is its time and not an item, so this instancer has exactly one item.
std::string instancer(const std::string& name, const std::string& node) {
  return "Instancer2 " + name + " { use_time_instancing = 0; instances = List(0, " + item(node) + "); }\n";
}

// `depth` Instancer2s, each placing the node that holds the next; the last places the mesh.
std::string instancerChain(int depth) {
  // With depth 200 the chain runs top, i0, h1, i1 and so on to i199, h200, tri. No h0 is written
  // because top holds i0 itself. The holders have visible = 0, which leaves top as the only
  // visible node and one placed mesh as the expected count.
  std::string text = kTriangle;
  for (int k = 0; k < depth; ++k) {
    text += instancer("i" + std::to_string(k), "h" + std::to_string(k + 1));
    if (k > 0) text += "Node h" + std::to_string(k) + " { geometry = i" + std::to_string(k) + "; visible = 0; }\n";
  }
  return text + "Node h" + std::to_string(depth) + " { geometry = tri; material = m; visible = 0; }\nNode top { geometry = i0; }\n";
}

// `depth` MtlMultis, each holding the next; the last holds a plain material.
std::string multiChain(int depth) {
  // The node uses mm0, and each mmK lists mm(K+1) as its single entry. The final name, mm200 for
  // depth 200, is the plain material, so the reference from the last MtlMulti resolves.
  std::string text = kTriangle;
  for (int k = 0; k < depth; ++k)
    text += "MtlMulti mm" + std::to_string(k) + " { mtls_list = List(mm" + std::to_string(k + 1) + "); ids_list = ListInt(0); }\n";
  return text + "MtlSingleBRDF mm" + std::to_string(depth) + " { brdf = d; }\nNode n { geometry = tri; material = mm0; }\n";
}

// Runs the call on a thread of a 1 MiB stack.
void onSmallStack(const std::function<void()>& call) {
  // A failed ASSERT here only returns from this function. The caller sees that the call never ran
  // through its own result, such as a flag still false.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t(1) << 20), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create wants, so the
  // callable travels through the void* argument. The const_cast only serves that argument type, as
  // the body casts back to const before calling.
  auto body = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&call)), 0);
  // The join must come before the return: the thread uses the caller's callable and whatever it
  // captured by reference, all of which live on the caller's stack.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

int tlasInstances(ImportBed& bed) { return bed.scene().mainTLAS->instanceCount(); }

// A cycle places nothing twice and names itself once; a chain of 256 levels or fewer places
// its mesh, a deeper one stops at 256 with its line.
TEST(HostileImport, CyclesAndDeepChainsOnASmallStack) {
  // Instancer iK runs with K + 1 instancers under way, so i255 is the 256th and the one that
  // refuses its item; the mesh is never reached and the count is 0. A material chain cut at mm256
  // still draws its mesh with the default material, hence 1. In the mutual cycle only ha is
  // visible, so the walk goes a, hb, b, ha and it is b that meets a again.
  const struct {
    const char* what;
    std::string text;
    const char* line;  // the line the load must log once, or none
    int instances;     // -1: not counted
  } cases[] = {
      {"self cycle", std::string(kTriangle) + instancer("i2", "holder") + "Node holder { geometry = i2; }\n",
       "Instancer 'i2': cycle through node 'holder', item skipped", -1},
      {"mutual cycle",
       std::string(kTriangle) + instancer("a", "hb") + instancer("b", "ha") +
           "Node ha { geometry = a; }\nNode hb { geometry = b; visible = 0; }\n",
       "Instancer 'b': cycle through node 'ha', item skipped", -1},
      {"200 instancers", instancerChain(200), nullptr, 1},
      {"20000 instancers", instancerChain(20000), "Instancer 'i255': nested deeper than 256 levels, items skipped", 0},
      {"200 multi materials", multiChain(200), nullptr, 1},
      {"20000 multi materials", multiChain(20000),
       "Material 'mm256': nested deeper than 256 levels, the default material is used", 1},
  };
  // Each case gets its own log and bed, so counts of one scene cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedLog log;
    ImportBed bed;
    const std::string path = bed.write("hostile.zescene", c.text);
    bool loaded = false;
    // Only the load runs on the small stack; writing the scene and checking the result stay on the
    // test's own thread.
    onSmallStack([&] { loaded = bed.load(path).ok(); });
    EXPECT_TRUE(loaded);
    // The bool compares as 0 or 1: the message must appear once when the case expects it and not
    // at all otherwise. This also catches a second instancer or material logging the same fault
    // under another name, which the exact line below would miss.
    EXPECT_EQ(log.count("nested deeper"), c.line && std::string(c.line).find("nested") != std::string::npos);
    EXPECT_EQ(log.count("cycle through"), c.line && std::string(c.line).find("cycle") != std::string::npos);
    if (c.line) EXPECT_EQ(log.count(c.line), 1);
    if (c.instances >= 0) EXPECT_EQ(tlasInstances(bed), c.instances);
  }
}

// Reads in binary so that a mesh file can be written out again byte for byte. A file that cannot
// be opened gives an empty string and no failure here.
std::string dataFile(const std::string& name) {
  std::ifstream in(std::string(PROSKET_DATA_DIR) + "/scenes/import/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each fault a load once left unsaid, by its line.
TEST(HostileImport, FaultsAreNamed) {
  // Deliberately left open after "Transform(": each rank case appends its matrix and offset and
  // closes the node.
  const std::string cube =
      std::string(kTriangle) + "Node n { geometry = tri; material = m; transform = Transform(";
  // The numbers in the lines follow from the scenes. A seconds_scale of 0.04 gives 1 / 0.04 = 25
  // frames, while 0 leaves the default of 24. Two triangles need 6 indices, so 3 normal or 4 UV
  // indices do not match. The columns (1,0,0), (2,0,0) and (0,0,0) are parallel, so that matrix
  // has rank 1.
  const struct {
    const char* what;
    std::string text;
    const char* line;
  } cases[] = {
      {"negative frame rate", std::string(kTriangle) + "SettingsUnitsInfo u { frames_scale = -25; seconds_scale = 0; }\n",
       "SettingsUnitsInfo: frames_scale -25 cannot be used, using 24 frames per second"},
      {"frame rate of -1", std::string(kTriangle) + "SettingsUnitsInfo u { frames_scale = -1; seconds_scale = 0.04; }\n",
       "SettingsUnitsInfo: frames_scale -1 cannot be used, using 25 frames per second"},
      {"normal face indices",
       "GeomStaticMesh g { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(1,1,0), Vector(0,1,0)); "
       "faces = ListInt(0,1,2,0,2,3); normals = ListVector(Vector(0,0,1)); faceNormals = ListInt(0,0,0); }\n"
       "Node n { geometry = g; }\n",
       "Static mesh 'g': 3 normal face indices for 6, normals dropped"},
      {"UV face indices",
       "GeomStaticMesh g { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(1,1,0), Vector(0,1,0)); "
       "faces = ListInt(0,1,2,0,2,3); map_channels = List(List(3, ListVector(Vector(0,0,0)), ListInt(0,0,0,0))); }\n"
       "Node n { geometry = g; }\n",
       "Static mesh 'g': UV channel 3 has 4 face indices for 6, UVs dropped"},
      {"face indices",
       "GeomStaticMesh g { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(0,1,0)); faces = ListInt(0,1,2,0); }\n"
       "Node n { geometry = g; }\n",
       "Static mesh 'g': 4 face indices, not a multiple of 3, last 1 ignored"},
      {"wrapper pair",
       "GeomDisplacedMesh w1 { mesh = w2; }\nGeomDisplacedMesh w2 { mesh = w1; }\nNode n { geometry = w1; }\n",
       "Node 'n' is missing its geometry or it cannot be loaded, skipping it! (geometry wrappers 'w1' and 'w2' form a "
       "cycle)"},
      {"wrapper triple",
       "GeomDisplacedMesh w1 { mesh = w2; }\nGeomDisplacedMesh w2 { mesh = w3; }\nGeomDisplacedMesh w3 { mesh = w1; }\n"
       "Node n { geometry = w1; }\n",
       "Node 'n' is missing its geometry or it cannot be loaded, skipping it! (geometry wrappers 'w1', 'w2' and 'w3' form "
       "a cycle)"},
      {"refused voxel", "GeomMeshFile g { file = \"" + std::string(PROSKET_DATA_DIR) +
                            "/scenes/import/p_faces_1e9.zemesh\"; }\nNode n { geometry = g; }\n",
       "p_faces_1e9.zemesh - voxel 0: Channel of 12000000000 bytes exceeds 2147483647, the voxel is skipped"},
      {"zero view", std::string(kTriangle) + "RenderView v { transform = " + kStill + "; fov = 1; }\n",
       "RenderView 'v': singular transform, the default view is kept"},
      {"zero lens", std::string(kTriangle) + "CameraPhysical c { film_width = 0; focal_length = 0; }\n",
       "CameraPhysical 'c': film width or focal length not above 0, its lens is ignored"},
      {"rank 2", cube + "Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,0)), Vector(0,0,0)); }\n",
       "Node 'n': singular transform (rank 2), drawn flat"},
      {"rank 1", cube + "Matrix(Vector(1,0,0), Vector(2,0,0), Vector(0,0,0)), Vector(0,0,0)); }\n",
       "Node 'n': singular transform (rank 1), not drawn"},
      {"rank 0", cube + "Matrix(Vector(0,0,0), Vector(0,0,0), Vector(0,0,0)), Vector(1,2,3)); }\n",
       "Node 'n': singular transform (rank 0), not drawn"},
  };
  // A named fault does not fail the load: every scene here must still load, and its line must be
  // logged exactly once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedLog log;
    ImportBed bed;
    ASSERT_TRUE(bed.load(bed.write("faulty.zescene", c.text)).ok());
    EXPECT_EQ(log.count(c.line), 1);
  }
  // Guards the voxel case's input, since dataFile returns an empty string for a file that is
  // absent.
  EXPECT_NE(dataFile("p_faces_1e9.zemesh"), "");
}

// A scene given by its bare name finds its assets beside it, as given as ./name.
TEST(HostileImport, BareSceneNameFindsItsAssets) {
  // The working directory belongs to the whole process, so it is kept here and put back after each
  // load.
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  float extents[2][6] = {};
  int i = 0;
  for (const char* given : {"scene.zescene", "./scene.zescene"}) {
    SCOPED_TRACE(given);
    ImportBed bed;
    // The scene asks for assets/quad.zemesh but the mesh is written without that folder, so the
    // load has to find it by its file name beside the scene.
    bed.write("quad.zemesh", dataFile("quad.zemesh"));
    bed.write("scene.zescene", "GeomMeshFile g { file = \"assets/quad.zemesh\"; }\nNode n { geometry = g; }\n");
    ASSERT_EQ(chdir(bed.folder.c_str()), 0);
    const bool loaded = bed.load(given).ok();
    // Restored before loaded is asserted, because a failing ASSERT returns at once and would leave
    // later tests in the bed's folder.
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(tlasInstances(bed), 1);
    std::copy(bed.bounds, bed.bounds + 6, extents[i++]);
  }
  // Compared exactly and without a tolerance: both spellings load the same mesh, so all six bounds
  // must come out the same.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(extents[0][k], extents[1][k]);
}

}  // namespace
}  // namespace zedx
