/*
 * Turns a chain of Alembic xforms into one object-to-world transform at a given time. For each
 * xform, evaluateTransform reads the samples around that time, lets transformsBlendable choose
 * between interpolation by decomposition and a plain mix of entries, and composes the result
 * outward. No state is kept between calls.
 */
#include "import/alembic/alembic_transform.h"

#include <algorithm>
#include <cmath>

#include "import/alembic/sample_interval.h"

namespace ZUtils {

using Alembic::AbcGeom::XformOp;
using Alembic::AbcGeom::XformSample;

namespace {

struct Row {
  float v[3];
};

// Fails with the row untouched when it is zero, holds a NaN or is so small that its squares
// vanish: length is then 0 or NaN and the comparison is false.
bool normalise(Row& r) {
  const float length = std::sqrt(r.v[0] * r.v[0] + r.v[1] * r.v[1] + r.v[2] * r.v[2]);
  const float m = std::max({std::fabs(r.v[0]), std::fabs(r.v[1]), std::fabs(r.v[2])});
  if (!(m < 1e18f * length)) return false;
  for (float& x : r.v) x /= length;
  return true;
}

float dotRows(const Row& a, const Row& b) { return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2]; }

void subtract(Row& a, const Row& b, float k) {
  for (int i = 0; i < 3; ++i) a.v[i] -= k * b.v[i];
}

// The rows of a matrix operation made orthonormal, r2 flipped for a mirrored matrix.
bool orthonormalRows(const XformOp& op, Row rows[3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rows[r].v[c] = static_cast<float>(op.getChannelValue(4 * r + c));
  double read[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) read[r][c] = op.getChannelValue(4 * r + c);
  if (!normalise(rows[0])) return false;
  subtract(rows[1], rows[0], dotRows(rows[1], rows[0]));
  if (!normalise(rows[1])) return false;
  subtract(rows[2], rows[0], dotRows(rows[2], rows[0]));
  subtract(rows[2], rows[1], dotRows(rows[2], rows[1]));
  if (!normalise(rows[2])) return false;
  const double triple = read[0][0] * (read[1][1] * read[2][2] - read[1][2] * read[2][1]) -
                        read[0][1] * (read[1][0] * read[2][2] - read[1][2] * read[2][0]) +
                        read[0][2] * (read[1][0] * read[2][1] - read[1][1] * read[2][0]);
  // A negative determinant means a mirror; turning the third row leaves a pure rotation, so
  // diag(1, 1, -1) ends with r2 = (0, 0, 1).
  if (triple < 0)
    for (float& x : rows[2].v) x = -x;
  return true;
}

MeshTransformKey blendElementwise(const MeshTransformKey& a, const MeshTransformKey& b, double w) {
  const float near = static_cast<float>(1.0 - w), far = static_cast<float>(w);
  MeshTransformKey m;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m.columns[c][r] = near * a.columns[c][r] + far * b.columns[c][r];
  // The weights are rounded to float even for offsets: w = 0.25 between 2 and 6 gives 0.75 * 2 +
  // 0.25 * 6 = 3.
  for (int i = 0; i < 3; ++i) m.offset[i] = double{near} * a.offset[i] + double{far} * b.offset[i];
  return m;
}

}  // namespace

MeshTransformKey transformOfSample(const XformSample& sample) {
  const Imath::M44d m = sample.getMatrix();
  MeshTransformKey key;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) key.columns[i][j] = static_cast<float>(m[i][j]);
  for (int j = 0; j < 3; ++j) key.offset[j] = m[3][j];
  return key;
}

bool transformsBlendable(const XformSample& a, const XformSample& b) {
  if (a.getNumOps() != b.getNumOps()) return false;
  // The rank of the last operation: translation 1, rotation 2, scale 3, matrix 4. Translate,
  // rotate, scale passes as 1, 2, 3, while a translation after a scale fails on 3 > 1. Nothing may
  // follow a matrix, as 4 is above every limit.
  int stage = 0;
  for (std::size_t i = 0; i < a.getNumOps(); ++i) {
    const XformOp& oa = a.getOp(i);
    const XformOp& ob = b.getOp(i);
    const int type = oa.getType();
    if (type != ob.getType() || type < 0 || type > 6) return false;
    switch (type) {
      case Alembic::AbcGeom::kScaleOperation:
        if (stage > 3) return false;
        stage = 3;
        break;
      case Alembic::AbcGeom::kTranslateOperation:
        if ((oa.getHint() >= 1 && oa.getHint() <= 4) || stage > 1) return false;
        stage = 1;
        break;
      case Alembic::AbcGeom::kMatrixOperation: {
        if (stage > 1) return false;
        // Squared change of the matrix translation, channels 12 to 14. The rotations are compared
        // only when it moves more than about 0.001; a move of 0.01 gives d = 0.0001 and is
        // compared.
        double d = 0;
        for (int k = 12; k < 15; ++k) {
          const double e = oa.getChannelValue(k) - ob.getChannelValue(k);
          d += e * e;
        }
        if (d > 9.999999974752427e-7) {
          Row ra[3], rb[3];
          if (!orthonormalRows(oa, ra) || !orthonormalRows(ob, rb)) return false;
          for (int r = 0; r < 3; ++r) {
            float s = 0;
            for (int c = 0; c < 3; ++c) s += (ra[r].v[c] - rb[r].v[c]) * (ra[r].v[c] - rb[r].v[c]);
            // The rows have unit length, so this allows a turn of about 0.001 radians, and a
            // change of uniform positive scale alone passes.
            if (s > 1e-6f) return false;
          }
        }
        stage = 4;
        break;
      }
      default:  // the rotations
        if (stage > 2) return false;
        stage = 2;
        break;
    }
  }
  return true;
}

MeshTransformKey composeTransforms(const MeshTransformKey& b, const MeshTransformKey& a) {
  MeshTransformKey out;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      out.columns[c][r] =
          b.columns[0][r] * a.columns[c][0] + b.columns[1][r] * a.columns[c][1] + b.columns[2][r] * a.columns[c][2];
  // With b scaling by 2 with offset 1, and a offset by 3, the offset is 2 * 3 + 1 = 7.
  for (int r = 0; r < 3; ++r)
    out.offset[r] = double{b.columns[0][r]} * a.offset[0] + double{b.columns[1][r]} * a.offset[1] +
                    double{b.columns[2][r]} * a.offset[2] + b.offset[r];
  return out;
}

MeshTransformKey evaluateTransform(const std::vector<Alembic::AbcGeom::IXformSchema>& chain,
                                   const AlembicReadSettings& settings, double t) {
  // An empty chain returns this default key, and the first composition builds on it, so it has to
  // act as the identity.
  MeshTransformKey result;
  for (const auto& xform : chain) {
    const std::size_t n = xform.getNumSamples();
    // An xform skipped here adds no transform and cannot end the chain through its inherit flag.
    if (n < 1 || n > 2147483646u) continue;
    const auto sampling = xform.getTimeSampling();
    const SampleInterval interval = findSampleInterval(settings, t, true, sampling, n);
    const auto count = static_cast<Alembic::Util::index_t>(n);
    const auto floorIndex = interval.first.getIndex(sampling, count);
    const auto ceilIndex = interval.second.getIndex(sampling, count);
    const XformSample first = xform.getValue(Alembic::Abc::ISampleSelector(floorIndex));
    MeshTransformKey m;
    bool inherits;
    if (std::fabs(interval.weight) >= 1e-6 && floorIndex != ceilIndex) {
      const XformSample second = xform.getValue(Alembic::Abc::ISampleSelector(ceilIndex));
      const MeshTransformKey m0 = transformOfSample(first), m1 = transformOfSample(second);
      m = transformsBlendable(first, second) ? interpolateTransform(m0, m1, interval.weight)
                                             : blendElementwise(m0, m1, interval.weight);
      // Between two samples the chain ends only when neither inherits.
      inherits = first.getInheritsXforms() || second.getInheritsXforms();
    } else {
      m = transformOfSample(first);
      inherits = first.getInheritsXforms();
    }
    // The chain runs outward, so m, the parent side, applies after what is already gathered.
    result = composeTransforms(m, result);
    if (!inherits) break;
  }
  return result;
}

// out must not overlap p: out[0] is written before p[0] is read again for the next row.
void transformPoint(const MeshTransformKey& m, const float p[3], float out[3]) {
  for (int r = 0; r < 3; ++r)
    out[r] = p[0] * m.columns[0][r] + p[1] * m.columns[1][r] + p[2] * m.columns[2][r] +
             static_cast<float>(m.offset[r]);
}

}  // namespace ZUtils
