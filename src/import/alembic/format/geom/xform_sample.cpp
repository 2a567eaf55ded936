/*
 * Implements the operations of a transform and their product. An operation's type fixes its number
 * of channels, and the accessors read the channels by position, so the vector must keep the size
 * the constructor gave it. Each operation turns itself into a matrix, and the sample multiplies
 * these into one.
 */
#include "import/alembic/format/geom/xform_sample.h"

#include <cmath>

namespace Alembic::AbcGeom {
inline namespace v11 {

namespace {

std::size_t channelsOf(XformOperationType type) {
  switch (type) {
    case kScaleOperation:
    case kTranslateOperation:
      return 3;
    case kRotateOperation:
      return 4;
    case kMatrixOperation:
      return 16;
    case kRotateXOperation:
    case kRotateYOperation:
    case kRotateZOperation:
      return 1;
  }
  // Reached by a value outside the enumeration, which then has no channels.
  return 0;
}

double degreesToRadians(double degrees) {
  return degrees * M_PI / 180.0;
}

}  // namespace

XformOp::XformOp(XformOperationType type, uint8_t hint)
    : m_type(type), m_hint(hint), m_channels(channelsOf(type), type == kScaleOperation ? 1.0 : 0.0) {
  // A new operation changes nothing until its channels are set: scales start at 1, and a matrix
  // has ones at 0, 5, 10 and 15, its diagonal.
  if (type == kMatrixOperation)
    for (int i = 0; i < 4; ++i) m_channels[static_cast<std::size_t>(i * 5)] = 1.0;
}

// Byte 0x41 gives type 4, a rotation about X, with hint 1; 0x70 gives type 7 and throws. The
// translate built first is a placeholder, replaced once the type is known to be in range.
XformOp::XformOp(uint8_t encodedOp) : XformOp(kTranslateOperation, encodedOp & 0xf) {
  const int type = encodedOp >> 4;
  if (type > kRotateZOperation) Util::throwException("unknown transform operation %d", type);
  *this = XformOp(static_cast<XformOperationType>(type), encodedOp & 0xf);
}

V3d XformOp::getTranslate() const {
  return isTranslateOp() ? V3d(m_channels[0], m_channels[1], m_channels[2]) : V3d(0.0, 0.0, 0.0);
}

V3d XformOp::getScale() const {
  return isScaleOp() ? V3d(m_channels[0], m_channels[1], m_channels[2]) : V3d(1.0, 1.0, 1.0);
}

V3d XformOp::getAxis() const {
  switch (m_type) {
    case kRotateOperation:
      return V3d(m_channels[0], m_channels[1], m_channels[2]);
    case kRotateXOperation:
      return V3d(1.0, 0.0, 0.0);
    case kRotateYOperation:
      return V3d(0.0, 1.0, 0.0);
    case kRotateZOperation:
      return V3d(0.0, 0.0, 1.0);
    default:
      return V3d(0.0, 0.0, 0.0);
  }
}

double XformOp::getAngle() const {
  // The general rotation keeps its axis in channels 0 to 2 and the angle in 3; the main axis
  // rotations have the angle alone.
  if (m_type == kRotateOperation) return m_channels[3];
  if (m_type == kRotateXOperation || m_type == kRotateYOperation || m_type == kRotateZOperation)
    return m_channels[0];
  return 0.0;
}

M44d XformOp::getMatrix() const {
  M44d matrix;  // identity
  switch (m_type) {
    case kScaleOperation:
      matrix.setScale(getScale());
      break;
    case kTranslateOperation:
      matrix.setTranslation(getTranslate());
      break;
    case kRotateOperation:
    case kRotateXOperation:
    case kRotateYOperation:
    case kRotateZOperation:
      // A zero axis has no rotation (normalising it would divide by zero).
      if (getAxis().length2() > 0.0) matrix.setAxisAngle(getAxis(), degreesToRadians(getAngle()));
      break;
    case kMatrixOperation:
      // Channels are in row order, so 12 to 14 form the start of the last row, the translation
      // under row vectors.
      for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
          matrix[row][column] = m_channels[static_cast<std::size_t>(row * 4 + column)];
      break;
  }
  return matrix;
}

std::size_t XformSample::getNumOpChannels() const {
  std::size_t channels = 0;
  for (const XformOp& op : m_ops) channels += op.getNumChannels();
  return channels;
}

M44d XformSample::getMatrix() const {
  M44d result;
  // Each new matrix goes on the left, so it meets a row vector first. With a translate by 10 and
  // then a scale by 2 on the stack, x = 1 becomes 2 and then 12.
  for (const XformOp& op : m_ops) result = op.getMatrix() * result;
  return result;
}

}  // namespace v11
}  // namespace Alembic::AbcGeom
