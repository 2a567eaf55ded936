#pragma once

// Opens an Ogawa archive: the archive group (file version, library version, top object,
// metadata, time samplings, shared metadata), every object's child headers and every
// compound's property headers, parsed once into the archive's node tree. Samples are
// read on demand with positional reads.

#include <string>

#include "import/alembic/format/core/readers.h"

namespace Alembic::AbcCoreOgawa {
inline namespace v11 {

class ReadArchive {
 public:
  // Throws Util::Exception (naming the file and offset) for a file that is not a
  // readable Ogawa archive.
  AbcCoreAbstract::ArchiveReaderPtr operator()(const std::string& fileName) const;
  // The same over a copy of bytes in memory; name stands for the file in messages.
  AbcCoreAbstract::ArchiveReaderPtr operator()(const void* data, std::size_t size,
                                               const std::string& name) const;
};

}  // namespace v11
}  // namespace Alembic::AbcCoreOgawa
