#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "renderer/lights/sun_light_source.h"

#include <gtest/gtest.h>

#include <cmath>

#include "renderer/lights/sun_cached_data.h"

namespace zedx {
namespace {

// A sun light's record takes its sky model's sun: twice the model's sun colour, the
// corrected colour in c3, the model's disc and the sun frame in the rows c0..c2.
TEST(SkySunLightSource, SunRecordFollowsTheSkyModel) {
  for (int32_t model : {0, 3}) {
    SCOPED_TRACE(model);
    LightTable table;
    LightEx& sun = *table[table.allocate()];
    sun.entry.light.type = kLightSun;
    sun.entry.light.sky.skyModel = model;
    sun.entry.light.sky.useSunAngles = true;
    sun.entry.light.sky.sunElevation = 40.0f;
    sun.entry.light.sky.sunAzimuth = 30.0f;
    sun.name = ZUtils::RefString("sun");
    EnvParams env{};
    SkySunLightSource source;
    GpuLightContext ctx;
    ctx.env = &env;
    ctx.sun = &source;
    ZE::Table<HLSLLightData, 0> records;
    updateGPULight(sun, records, ctx, false);
    ASSERT_EQ(1, records.count());
    ASSERT_NE(nullptr, sun.sunCachedData);
    const SunCachedData& cached = *sun.sunCachedData;
    ASSERT_NE(nullptr, cached.model);
    const HLSLLightData& r = records[0];
    EXPECT_FLOAT_EQ(r.color.x, 2 * cached.model->sunColor.x);
    EXPECT_FLOAT_EQ(r.color.z, 2 * cached.model->sunColor.z);
    EXPECT_FLOAT_EQ(r.c3.y, cached.sunColor.y);
    EXPECT_GT(r.color.x, 0.0f);
    EXPECT_FLOAT_EQ(r.uSize, cached.model->cosSunRadius);
    EXPECT_LT(r.uSize, 1.0f);
    EXPECT_NEAR(r.vSize, 1.0f / (1.0f - r.uSize), 1e-3f * r.vSize);
    // The third column of the rows is the sun's direction, 40 degrees up.
    EXPECT_FLOAT_EQ(r.c0.z, cached.sunDirection.x);
    EXPECT_FLOAT_EQ(r.c2.z, cached.sunDirection.z);
    EXPECT_NEAR(r.c2.z, std::sin(40.0f * 3.14159265f / 180.0f), 1e-4f);
  }
}

}  // namespace
}  // namespace zedx
