#pragma once

// Several archives read as one: objects and properties are merged by name, the earlier
// archive of the list first. A compound present in several archives holds the
// properties of all of them; a scalar or array property, and an object's header, stay
// those of the first archive that has them, unless a later one marks its own with
// "replace=1" metadata (it then stands alone) or "prune=1" (the name is removed).

#include <vector>

#include "import/alembic/format/core/readers.h"

namespace Alembic::AbcCoreLayer {
inline namespace v11 {

class ReadArchive {
 public:
  // Throws Util::Exception for an empty list.
  AbcCoreAbstract::ArchiveReaderPtr operator()(
      const std::vector<AbcCoreAbstract::ArchiveReaderPtr>& archives) const;
};

}  // namespace v11
}  // namespace Alembic::AbcCoreLayer
