// zemesh [--voxels] [--frame N] [--level K | --viewer X,Y,Z [--fov A,B] [--pixel-scale S]] FILE
// zemesh subdivide IN OUT [--type T] [--level L] [--map-borders M] [--keep-borders] [--uvs 0|1]
// Prints a mesh file's voxel table (a .zemesh with its header, an Alembic archive as the
// factory opens it), and with --voxels every voxel's channels (multi-level voxels at stored
// level K, or refined for a viewer); or subdivides every mesh voxel of a .zemesh file and
// writes the result as a new file.
#include <memory>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/thread_manager.h"
#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/mesh_sets.h"
#include "import/meshfile/zemesh_format.h"
#include "zemesh_view.h"

using namespace ZUtils;

namespace {

// Wrong arguments end with status 2, failures while working on a file with 1.
int usage() {
  fprintf(stderr,
          "usage: zemesh [--voxels] [--frame N] [--level K | --viewer X,Y,Z [--fov A,B] [--pixel-scale S]] "
          "FILE\n"
          "       zemesh subdivide IN OUT [--type T] [--level L] [--map-borders M] [--keep-borders] "
          "[--uvs 0|1]\n");
  return 2;
}

// Accepts a decimal number that fills the whole text. Empty text, a tail as in "12x" and values
// outside 32 bits return false and leave *out untouched.
bool parseInt(const char* text, int* out) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  // The range is checked on the long, before the cast, because a long can be wider than an int.
  if (errno || end == text || *end || value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

int fail(const ErrorCode& error) {
  fprintf(stderr, "zemesh: %s\n", errorText(error).c_str());
  return 1;
}

// Every frame's voxels in order, the mesh voxels subdivided (not the preview), written
// beside OUT and renamed over it once complete.
int writeSubdivided(DefMeshFile& file, const char* out, const MeshSubdivSettings& settings) {
  // The temporary file lies in the folder of OUT, so the rename stays within one file system and
  // replaces OUT in one step. The process id keeps parallel runs apart.
  std::string temporary = std::string(out) + ".tmp" + std::to_string(getpid());
  PFileStream stream;
  if (ErrorCode error = openFile(stream, temporary.c_str(), FileMode::Create)) return fail(error);
  ThreadManager* pool = createThreadManager();
  ErrorCode error;
  int subdivided = 0, total = 0;
  // Without a writer the loops below are skipped and the error set here is what gets reported.
  MeshFileWriter* writer = file.beginWrite(stream, false, &error);
  for (int f = 0; writer && f < file.getNumFrames() && !error; ++f) {
    file.setCurrentFrame(static_cast<float>(f));
    // The first frame needs no beginFrame: its voxels follow beginWrite directly.
    if (f > 0) file.beginFrame(writer);
    for (int i = 0; i < file.getNumVoxels() && !error; ++i) {
      MeshVoxel* voxel = file.getVoxel(i, nullptr, nullptr, &error);
      if (!voxel) break;
      uint32_t flags = file.getVoxelFlags(i);
      // Hair, particles, previews and other voxels that fail this test are still written below,
      // just not subdivided.
      if ((flags & kVoxelMesh) && !(flags & kVoxelPreview)) {
        voxel->subdivide(settings, pool);
        ++subdivided;
      }
      ++total;
      file.writeVoxel(*voxel, file.getVoxelBBox(i), flags, writer);
      file.releaseVoxel(voxel, nullptr);
    }
  }
  deleteThreadManager(pool);
  // The writer is ended after a failed voxel too. The error from ending it counts only if there
  // was none before, so the first cause is the one reported.
  if (writer) {
    ErrorCode ended;
    file.endWrite(writer, &ended);
    if (!error) error = ended;
  }
  // Closing comes before the rename and its error is checked, so a file that failed to close does
  // not replace OUT.
  ErrorCode closed = closeFile(stream);
  if (!error) error = closed;
  if (!error && rename(temporary.c_str(), out) != 0)
    error = meshError("zemesh", errno, "Cannot rename \"%s\" to \"%s\"", temporary.c_str(), out);
  if (error) {
    // Whatever failed, the partial file is removed; an OUT that existed before is left as it was.
    unlink(temporary.c_str());
    return fail(error);
  }
  printf("%s: %d of %d voxels subdivided\n", out, subdivided, total);
  return 0;
}

// Takes the arguments after the word "subdivide". Options and the two paths may come in any order;
// the first path is IN, the second OUT.
int subdivideCommand(int argc, char** argv) {
  MeshSubdivSettings settings;
  const char* paths[2] = {nullptr, nullptr};
  int named = 0;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    // Options with a number set this to their field and share the parsing at the end of the loop;
    // the others continue before it. With "--level 2", value points at settings.level and parseInt
    // stores 2 there.
    int* value = nullptr;
    if (!strcmp(arg, "--type")) {
      value = &settings.type;
    } else if (!strcmp(arg, "--level")) {
      value = &settings.level;
    } else if (!strcmp(arg, "--map-borders")) {
      value = &settings.preserveMapBorders;
    } else if (!strcmp(arg, "--uvs")) {
      value = &settings.subdivUVs;
    } else if (!strcmp(arg, "--keep-borders")) {
      settings.preserveGeometryBorders = 1;
      continue;
    } else if (arg[0] == '-' || named == 2) {
      // A third path is refused like an unknown option.
      return usage();
    } else {
      paths[named++] = arg;
      continue;
    }
    if (i + 1 >= argc || !parseInt(argv[++i], value)) return usage();
  }
  if (named != 2) return usage();
  DefMeshFile file;
  if (ErrorCode error = file.init(paths[0])) return fail(error);
  return writeSubdivided(file, paths[1], settings);
}

// Joins the names of the set bits in table order: mesh and hidden give "mesh,hidden". No known bit
// gives "-"; bits outside the table show up only in the hex value printed beside the names.
std::string flagNames(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{kVoxelMesh, "mesh"},
                {kVoxelPreview, "preview"},
                {kVoxelHair, "hair"},
                {kVoxelParticles, "particles"},
                {kVoxelHasInstances, "has-instances"},
                {kVoxelInstance, "instance"},
                {kVoxelHidden, "hidden"}};
  std::string out;
  for (const auto& n : kNames)
    if (flags & n.bit) out += (out.empty() ? "" : ",") + std::string(n.name);
  return out.empty() ? "-" : out;
}

// The reads depend on their order, since each continues where the last stopped: 4 bytes decide
// between the two formats, the newer one has 3 more id bytes and a version, and the table offset
// follows in both.
void printHeader(PFileStream& stream) {
  char id[7] = {};
  int32_t got = 0;
  seekTo(stream, 0);
  stream.Read(id, 4, got);
  if (memcmp(id, kLegacyZemeshId, 4) == 0) {
    printf("header: legacy \"zeth\"\n");
  } else {
    uint32_t version = 0;
    stream.Read(id + 4, 3, got);
    readValue(stream, &version);
    printf("header: \"zemesh\" version %u\n", version);
  }
  uint64_t offset = 0;
  // readValue returns an error, so the offset is printed when the read succeeded.
  if (!readValue(stream, &offset)) printf("table offset: %" PRIu64 "\n", offset);
  printf("file size: %" PRId64 "\n", stream.GetSize());
}

// Lists the names held in a name block. A read error is printed last, after the names the block
// did yield.
void printNames(const MeshChannel& channel) {
  DefaultMeshSetsData sets;
  ErrorCode error = sets.readMeshSetsBlock(channel.as<uint8_t>(), channel.byteSize());
  const char* kinds[] = {"texture channel", "attribute channel"};
  for (int kind = 0; kind < 2; ++kind)
    for (int i = 0; i < sets.getCount(kind); ++i)
      printf("      %s %d: %s\n", kinds[kind], i, sets.getName(kind, i));
  for (const auto& [id, name] : sets.materials()) printf("      material %u: %s\n", id, name.c_str());
  if (error) printf("      (%s)\n", errorText(error).c_str());
}

// Loads one voxel, prints its channels and releases it to the file it came from. A null viewer is
// passed on as it is.
void printVoxel(MeshFile& file, int index, MeshViewProvider* viewer) {
  ErrorCode error;
  // The DefMeshFile overload of getVoxel reports an error, the general one does not; hence the two
  // messages for a missing voxel.
  auto* zemeshFile = dynamic_cast<DefMeshFile*>(&file);
  MeshVoxel* voxel = zemeshFile ? zemeshFile->getVoxel(index, nullptr, viewer, &error)
                                : file.getVoxel(index, nullptr, viewer);
  if (!voxel) {
    if (zemeshFile)
      printf("    error: %s\n", errorText(error).c_str());
    else
      printf("    no geometry\n");
    return;
  }
  printf("    %d channels, %" PRIu64 " bytes in memory\n", voxel->channelCount(), voxel->memorySize());
  for (int c = 0; c < voxel->channelCount(); ++c) {
    const MeshChannel& ch = voxel->channelAt(c);
    printf("    channel %5u dep %5u  %4u x %-9u flags 0x%08x%s\n", ch.id, ch.dependentId, ch.elementSize,
           ch.elementCount, ch.flags, ch.data ? "" : "  (not loaded)");
    if (ch.id == kChannelNameBlock && ch.data) printNames(ch);
    // Size and count are checked before the data is read as a 32-bit integer.
    if (ch.id == kChannelObjectId && ch.data && ch.elementSize == 4 && ch.elementCount >= 1)
      printf("      value %d\n", *ch.as<int32_t>());
    // Strand vertex counts and particle ids, the first few.
    if ((ch.id == kChannelHairStrands || ch.id == 55) && ch.data && ch.elementSize == 4) {
      printf("      values");
      // At most 16 values are printed; a channel with 17 or more ends in " ...".
      for (uint32_t k = 0; k < ch.elementCount && k < 16; ++k) printf(" %d", ch.as<int32_t>()[k]);
      printf("%s\n", ch.elementCount > 16 ? " ..." : "");
    }
    // The text need not end in a zero, so strnlen stops at the channel's size and the precision
    // keeps printf within it.
    if (ch.id == kChannelUserAttributes && ch.data && ch.byteSize() > 0)
      printf("      text %.*s\n", static_cast<int>(strnlen(ch.as<char>(), ch.byteSize())), ch.as<char>());
  }
  file.releaseVoxel(voxel, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // The readers' warnings (a budget reached, a layer left out) go to standard error.
  globalLogHandler() = {[](void*, const char* text, int, int) { std::fputs(text, stderr); }, nullptr};
  // The subcommand is recognised as the first argument only and gets the arguments after it.
  if (argc > 1 && !strcmp(argv[1], "subdivide")) return subdivideCommand(argc - 2, argv + 2);
  bool voxels = false;
  // A negative number means every frame.
  int onlyFrame = -1;
  const char* path = nullptr;
  zemesh::ViewOptions view;
  for (int i = 1; i < argc; ++i) {
    // The view options are tried first, because the branches below would refuse them as unknown.
    // take may move i past an option's values; a negative result means they were wrong, and 0
    // leaves the argument to the branches below.
    if (int taken = view.take(argc, argv, &i)) {
      if (taken < 0) return usage();
    } else if (!strcmp(argv[i], "--voxels")) {
      voxels = true;
    } else if (!strcmp(argv[i], "--frame") && i + 1 < argc) {
      onlyFrame = atoi(argv[++i]);
    } else if (argv[i][0] == '-') {
      return usage();
    } else {
      // With several paths the last one counts.
      path = argv[i];
    }
  }
  if (!path) return usage();

  std::unique_ptr<MeshFile> opened(createMeshFile(path));
  if (!opened) {
    fprintf(stderr, "zemesh: cannot make a reader for \"%s\"\n", path);
    return 1;
  }
  MeshFile& file = *opened;
  // Null for a reader of another format; the header and the voxel positions are printed just for a
  // DefMeshFile.
  auto* zemeshFile = dynamic_cast<DefMeshFile*>(&file);
  if (zemeshFile) {
    // The header is read through a stream of its own, closed again before init opens the file. It
    // is thus printed even if init then fails.
    PFileStream stream;
    if (ErrorCode error = openFile(stream, path, FileMode::Read)) {
      fprintf(stderr, "zemesh: %s\n", errorText(error).c_str());
      return 1;
    }
    printHeader(stream);
    closeFile(stream);
  } else {
    printf("file type: %d\n", file.getFileType());
  }

  if (ErrorCode error = file.init(path)) {
    fprintf(stderr, "zemesh: %s\n", errorText(error).c_str());
    return 1;
  }
  // The view is applied after init and before the first voxel is loaded.
  view.apply(file);
  printf("frames: %d\n", file.getNumFrames());
  for (int f = 0; f < file.getNumFrames(); ++f) {
    if (onlyFrame >= 0 && f != onlyFrame) continue;
    // The frame is set before its voxels are counted, as count, boxes and flags are asked anew for
    // each frame.
    file.setCurrentFrame(static_cast<float>(f));
    int n = file.getNumVoxels();
    printf("frame %d: %d voxels, %" PRIu64 " mesh primitives\n", f, n, file.getNumPrimitives(kVoxelMesh));
    for (int i = 0; i < n; ++i) {
      MeshBox b = file.getVoxelBBox(i);
      uint32_t flags = file.getVoxelFlags(i);
      if (zemeshFile)
        printf("  voxel %d at %" PRIu64 " box (%g %g %g)-(%g %g %g) flags 0x%08x %s\n", i,
               zemeshFile->voxelPosition(i), b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2], flags,
               flagNames(flags).c_str());
      else
        printf("  voxel %d box (%g %g %g)-(%g %g %g) flags 0x%08x %s\n", i, b.min[0], b.min[1], b.min[2],
               b.max[0], b.max[1], b.max[2], flags, flagNames(flags).c_str());
      if (voxels) printVoxel(file, i, view.provider());
    }
  }
  return 0;
}
