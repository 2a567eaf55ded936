/*
 * Stores a mesh source as a header, an offset word, the voxels and then a table of their
 * positions, boxes and flags. writeToStream does it in one pass for a single frame, and
 * writeToFile wraps it with a temporary file and a rename. beginWrite, writeVoxel, beginFrame and
 * endWrite do it in steps, sharing a MeshFileWriter that collects the frames and keeps the first
 * write error. Both ways write the table last and only then patch the offset word, so a broken run
 * never points at a half-written table.
 */
#include "import/meshfile/mesh_interface.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "zeth/valloc.h"

namespace ZUtils {

namespace {

void setError(ErrorCode* out, const ErrorCode& error) {
  if (out) *out = error;
}

// The table of one or more frames; several frames end with a count of 0.
ErrorCode writeTable(PStream& stream, const CheckedVector<VoxelTable>& frames, bool terminate) {
  // Each frame is its voxel count followed by that many entries, so two frames of 3 and 5 voxels
  // give 3, three entries, 5, five entries, and then 0 if terminated.
  for (const auto& frame : frames) {
    uint32_t n = static_cast<uint32_t>(frame.size());
    if (ErrorCode error = writeValue(stream, n)) return error;
    if (ErrorCode error = writeTableEntries(stream, frame)) return error;
  }
  if (terminate) return writeValue(stream, uint32_t{0});
  return {};
}

// Points the header's table offset at `table`, once the table is complete on disk.
ErrorCode patchTableOffset(PStream& stream, uint64_t offsetPosition, uint64_t table) {
  // The table has to leave the buffer before the offset that refers to it is written, hence a
  // flush on either side of the patch.
  if (ErrorCode error = stream.Flush()) return error;
  if (ErrorCode error = seekTo(stream, offsetPosition)) return error;
  if (ErrorCode error = writeValue(stream, table)) return error;
  if (ErrorCode error = stream.Flush()) return error;
  // Leaves the stream at the start of the table, not at its end.
  return seekTo(stream, table);
}

ErrorCode outOfMemory(const char* where, const ExceptionMsg& e) {
  // The message goes through "%s" so that a percent sign in it is not read as a format.
  return meshError(where, -1, "%s", e.getMessage());
}

}  // namespace

MeshBox MeshInterface::getBBox() {
  // With no voxels, or only preview and hidden ones, the result is a default-constructed box.
  MeshBox box;
  int n = getNumVoxels();
  for (int i = 0; i < n; ++i)
    if (!(getVoxelFlags(i) & (kVoxelPreview | kVoxelHidden))) box.extend(getVoxelBBox(i));
  return box;
}

int MeshInterface::writeToStream(PStream& stream, ErrorCode* errorOut) {
  ErrorCode error = writeHeader(stream);
  uint64_t offsetPosition = positionOf(stream);
  // Placeholder for the table offset; its position is remembered because the table's place is
  // known only after the last voxel.
  if (!error) error = writeValue(stream, uint64_t{0});
  int n = getNumVoxels();
  try {
    CheckedVector<VoxelTable> frames(1);
    frames[0].reserve(n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < n && !error; ++i) {
      VoxelTableEntry entry;
      // Taken before save, since the entry must point at the first byte of the voxel.
      entry.position = positionOf(stream);
      entry.box = getVoxelBBox(i);
      entry.flags = getVoxelFlags(i);
      MeshVoxel* voxel = getVoxel(i, nullptr);
      if (!voxel) {
        error = meshError("MeshInterface::writeToStream", -1, "Voxel %d could not be loaded", i);
        break;
      }
      error = voxel->save(stream);
      // Released before the error is looked at, so a voxel whose save failed is given back too.
      releaseVoxel(voxel, nullptr);
      frames[0].push_back(entry);
    }
    uint64_t table = positionOf(stream);
    // No end mark here: the single frame's table is the last thing written, and beginWriting
    // accepts a table that stops at the end of the file.
    if (!error) error = writeTable(stream, frames, false);
    if (!error) error = patchTableOffset(stream, offsetPosition, table);
  } catch (const ExceptionMsg& e) {
    error = outOfMemory("MeshInterface::writeToStream", e);
  }
  if (error) {
    setError(errorOut, error);
    return 0;
  }
  return 1;
}

bool MeshInterface::writeToFile(const char* name, ErrorCode* errorOut) {
  if (!name || !*name) {
    setError(errorOut, meshError("MeshInterface::writeToFile", -1, "Empty file name"));
    return false;
  }
  // The temporary name beside the file: name, ".tmp" and the process id.
  const size_t room = strlen(name) + 32;
  std::unique_ptr<char, decltype(&vfree)> temporaryName(static_cast<char*>(vmalloc(room)), &vfree);
  if (!temporaryName) {
    setError(errorOut, meshError("MeshInterface::writeToFile", -1, "Cannot allocate a temporary file name"));
    return false;
  }
  snprintf(temporaryName.get(), room, "%s.tmp%d", name, static_cast<int>(getpid()));
  ErrorCode error;
  {
    // The inner block closes and destroys the stream before the rename, so the renamed file has
    // all its bytes.
    PFileStream stream;
    error = openFile(stream, temporaryName.get(), FileMode::Create);
    if (!error && !writeToStream(stream, &error)) {
      // error holds the write failure
    }
    // Closing can report a late write failure, which must stop the rename; an earlier error takes
    // precedence because it is nearer the cause.
    ErrorCode closeError = closeFile(stream);
    if (!error) error = closeError;
  }
  if (!error && rename(temporaryName.get(), name) != 0)
    error = meshError("ZUtils::moveFile", errno, "Cannot rename \"%s\" to \"%s\"", temporaryName.get(), name);
  if (error) {
    // On failure only the temporary file is removed; whatever stood under the name is left as it
    // was.
    unlink(temporaryName.get());
    setError(errorOut, error);
    return false;
  }
  return true;
}

MeshFileWriter* MeshInterface::beginWrite(PStream& stream, bool append, ErrorCode* errorOut) {
  try {
    return beginWriting(stream, append, errorOut);
  } catch (const ExceptionMsg& e) {
    setError(errorOut, outOfMemory("MeshInterface::beginWrite", e));
    return nullptr;
  }
}

MeshFileWriter* MeshInterface::beginWriting(PStream& stream, bool append, ErrorCode* errorOut) {
  auto writer = makeChecked<MeshFileWriter>();
  // The writer only borrows the stream, which must outlive it until endWrite.
  writer->stream = &stream;
  if (!append) {
    ErrorCode error = writeHeader(stream);
    writer->tableOffsetPosition = positionOf(stream);
    if (!error) error = writeValue(stream, uint64_t{0});
    if (error) {
      setError(errorOut, error);
      return nullptr;
    }
    // The first frame is opened here, so voxels can be written without a call to beginFrame.
    writer->frames.emplace_back();
    return writer.release();
  }

  ErrorCode error = seekTo(stream, 0);
  if (!error) error = readHeader(stream);
  // Reading the header leaves the stream on the offset word, which endWrite will overwrite.
  writer->tableOffsetPosition = positionOf(stream);
  if (!error) error = readTableOffsetAndSeekTo(stream);
  bool terminated = false;
  while (!error) {
    uint32_t n = 0;
    // A failed read counts as the end of the table, not as an error, because a table without an
    // end mark simply runs out.
    if (readValue(stream, &n)) break;
    if (n == 0) {
      terminated = true;
      break;
    }
    VoxelTable entries;
    error = readTableEntries(stream, n, entries);
    // The old entries are kept in memory because endWrite writes the whole table anew, old frames
    // included. Voxels added next join the last old frame unless beginFrame is called first.
    if (!error) writer->frames.push_back(std::move(entries));
  }
  if (!error && writer->frames.empty())
    error = meshError("MeshInterface::beginWrite", -1, "No frame information in the file to append to");
  // New voxels go after every old byte, so the old table stays valid until the new one is written.
  if (!error && stream.GetSize() < 0)
    error = meshError("MeshInterface::beginWrite", -1, "The stream's size is unknown");
  if (!error) error = seekTo(stream, static_cast<uint64_t>(stream.GetSize()));
  // A table that ran to the end of the file gets its end mark first, so that it does not
  // read the new voxels as a further frame should the writing stop half-way.
  if (!error && !terminated) error = writeValue(stream, uint32_t{0});
  if (error) {
    setError(errorOut, error);
    return nullptr;
  }
  return writer.release();
}

int MeshInterface::writeVoxel(MeshVoxel& voxel, const MeshBox& box, uint32_t flags, MeshFileWriter* writer) {
  if (!writer) return 0;
  if (writer->error) return 0;
  VoxelTableEntry entry;
  entry.box = box;
  entry.flags = flags;
  entry.position = positionOf(*writer->stream);
  try {
    if (writer->frames.empty()) writer->frames.emplace_back();
    // The entry is recorded before the voxel is saved; should the save fail, the kept error stops
    // endWrite from writing the table.
    writer->frames.back().push_back(entry);
  } catch (const ExceptionMsg& e) {
    writer->error = outOfMemory("MeshInterface::writeVoxel", e);
    return 0;
  }
  writer->error = voxel.save(*writer->stream);
  return writer->error ? 0 : 1;
}

int MeshInterface::beginFrame(MeshFileWriter* writer) {
  if (!writer) return 0;
  if (writer->error) return 0;
  try {
    writer->frames.emplace_back();
  } catch (const ExceptionMsg& e) {
    writer->error = outOfMemory("MeshInterface::beginFrame", e);
    return 0;
  }
  return 1;
}

int MeshInterface::endWrite(MeshFileWriter* writerIn, ErrorCode* errorOut) {
  // Takes ownership at once, so the writer is freed on every path and the caller must not use it
  // again, even after a failure.
  std::unique_ptr<MeshFileWriter> writer(writerIn);
  if (!writer) return 0;
  PStream& stream = *writer->stream;
  ErrorCode error = writer->error;
  // The table starts where the stream stands now, so the caller must not have moved it since the
  // last voxel.
  uint64_t table = positionOf(stream);
  try {
    if (!error) error = writeTable(stream, writer->frames, true);
  } catch (const ExceptionMsg& e) {
    error = outOfMemory("MeshInterface::endWrite", e);
  }
  // Skipped after any error, which leaves the offset as it was: 0 in a new file, the old table in
  // an appended one.
  if (!error) error = patchTableOffset(stream, writer->tableOffsetPosition, table);
  if (error) {
    setError(errorOut, error);
    return 0;
  }
  return 1;
}

ErrorCode MeshFile::init(const std::vector<std::string>& names, const char* objectPath) {
  // Further names and objectPath have no effect in this default.
  if (names.empty()) return meshError("MeshFile::init()", -1, "No input file(s)!");
  return init(names.front().c_str());
}

}  // namespace ZUtils
