#pragma once

// The object and property classes of the Alembic reader.

#include "import/alembic/format/abc/argument.h"
#include "import/alembic/format/abc/i_archive.h"
#include "import/alembic/format/abc/i_compound_property.h"
#include "import/alembic/format/abc/i_object.h"
#include "import/alembic/format/abc/i_sample_selector.h"
#include "import/alembic/format/abc/i_schema.h"
#include "import/alembic/format/abc/i_simple_properties.h"
#include "import/alembic/format/abc/typed_properties.h"
#include "import/alembic/format/abc/typed_traits.h"
