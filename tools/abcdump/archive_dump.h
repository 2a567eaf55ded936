#pragma once

// The text dump of an archive: one line per archive, time sampling, object and schema
// item, in the form of data/alembic/README.md.

#include <ostream>
#include <string>

#include "import/alembic/format/abc/i_archive.h"

// names: the file names as shown (joined by '+'); core: "ogawa", "hdf5" or "layer".
void dumpArchive(std::ostream& out, const std::string& names, const std::string& core,
                 const Alembic::Abc::IArchive& archive);
