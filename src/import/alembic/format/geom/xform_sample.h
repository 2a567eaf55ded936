#pragma once

// A transform as a stack of operations (scale, translate, rotate about an axis or a
// main axis, a full matrix), each with its channel values; the matrix of the stack
// applies the last operation first, in Imath's row-vector convention.

#include <cstdint>
#include <vector>

#include "import/alembic/format/geom/geom_basics.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

enum XformOperationType : int {
  kScaleOperation = 0,
  kTranslateOperation = 1,
  kRotateOperation = 2,
  kMatrixOperation = 3,
  kRotateXOperation = 4,
  kRotateYOperation = 5,
  kRotateZOperation = 6
};

enum ScaleHint : int { kScaleHint = 0 };
enum TranslateHint : int {
  kTranslateHint = 0,
  kScalePivotPointHint = 1,
  kScalePivotTranslationHint = 2,
  kRotatePivotPointHint = 3,
  kRotatePivotTranslationHint = 4
};
enum RotateHint : int { kRotateHint = 0, kRotateOrientationHint = 1 };
enum MatrixHint : int { kMatrixHint = 0, kMayaShearHint = 1 };

class XformOp {
 public:
  XformOp() = default;
  XformOp(XformOperationType type, uint8_t hint);
  // From the stored byte: type in the high four bits, hint in the low four; throws for
  // an unknown type.
  explicit XformOp(uint8_t encodedOp);

  XformOperationType getType() const { return m_type; }
  uint8_t getHint() const { return m_hint; }
  uint8_t getOpEncoding() const { return static_cast<uint8_t>((m_type << 4) | (m_hint & 0xf)); }
  std::size_t getNumChannels() const { return m_channels.size(); }
  double getChannelValue(std::size_t index) const { return m_channels.at(index); }
  void setChannelValue(std::size_t index, double value) { m_channels.at(index) = value; }

  bool isTranslateOp() const { return m_type == kTranslateOperation; }
  bool isScaleOp() const { return m_type == kScaleOperation; }
  bool isRotateOp() const { return m_type == kRotateOperation; }
  bool isMatrixOp() const { return m_type == kMatrixOperation; }
  V3d getTranslate() const;
  V3d getScale() const;
  V3d getAxis() const;      // of a rotation about an axis; the main axis for rotate X, Y, Z
  double getAngle() const;  // degrees
  M44d getMatrix() const;

 private:
  XformOperationType m_type = kTranslateOperation;
  uint8_t m_hint = 0;
  std::vector<double> m_channels = std::vector<double>(3, 0.0);
};

class XformSample {
 public:
  std::size_t addOp(const XformOp& op) {
    m_ops.push_back(op);
    return m_ops.size() - 1;
  }
  std::size_t getNumOps() const { return m_ops.size(); }
  std::size_t getNumOpChannels() const;
  const XformOp& getOp(std::size_t index) const { return m_ops.at(index); }
  XformOp& operator[](std::size_t index) { return m_ops.at(index); }
  const XformOp& operator[](std::size_t index) const { return m_ops.at(index); }

  bool getInheritsXforms() const { return m_inherits; }
  void setInheritsXforms(bool inherits) { m_inherits = inherits; }
  M44d getMatrix() const;
  void reset() { *this = XformSample(); }

 private:
  std::vector<XformOp> m_ops;
  bool m_inherits = true;
};

}  // namespace v11
}  // namespace Alembic::AbcGeom
