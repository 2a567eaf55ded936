#include "settings/lens_model.h"

#include <gtest/gtest.h>

#include "settings/testing/thin_lens.h"

namespace {

CameraLensSettings camera(float fovDegrees, float focus) {
  CameraLensSettings c{};
  c.fov = fovDegrees;
  c.filmGateMM = 36;
  c.focalLengthMM = 1;
  c.zoom = 1;
  c.focusDistance = focus;
  return c;
}

// A document's field-of-view camera gets back the focal length the physical lens gives,
// focus distance included, where a lens focused at infinity would not (to
// the 0.03 mm resolution of the search).
TEST(PhysicalLensModelTest, CameraLensHonoursTheFocusDistance) {
  PhysicalLensParams lens = lensParamsOf(camera(0, 1), 1.0);
  lens.focalLength = 0.035f;
  const float degrees = lensHorizontalFov(lens) * 180.0f / 3.1415927f;
  EXPECT_NEAR(PhysicalLensModel().cameraLensAt(camera(degrees, 1), 1.0), 35.0, 0.05);
  EXPECT_GT(ThinLensModel().cameraLensAt(camera(degrees, 1), 1.0), 36.0);
  // Lengths scale with metres per unit; the focus distance stays in scene units.
  EXPECT_NEAR(PhysicalLensModel().cameraLensAt(camera(degrees, 100), 0.01), 35.0, 0.05);
}

}  // namespace
