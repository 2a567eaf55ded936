/*
 * Sets the library's dialect first, then the program's, from one value.
 */
#include "variant/dialect_glue.h"

#include "frontends/installer_entry.h"

namespace variant {

void fixDialect(ZUtils::Dialect dialect) {
  ZUtils::setLibraryDialect(dialect);
  setProgramDialect(dialect);
}

}  // namespace variant
