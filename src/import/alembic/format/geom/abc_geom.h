#pragma once

// The geometry schemas of the Alembic reader.

#include "import/alembic/format/geom/geom_basics.h"
#include "import/alembic/format/geom/i_curves.h"
#include "import/alembic/format/geom/i_face_set.h"
#include "import/alembic/format/geom/i_geom_base.h"
#include "import/alembic/format/geom/i_geom_param.h"
#include "import/alembic/format/geom/i_points.h"
#include "import/alembic/format/geom/i_poly_mesh.h"
#include "import/alembic/format/geom/i_subd.h"
#include "import/alembic/format/geom/i_xform.h"
#include "import/alembic/format/geom/visibility.h"
#include "import/alembic/format/geom/xform_sample.h"
