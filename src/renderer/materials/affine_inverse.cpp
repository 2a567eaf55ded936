/*
 * Inverts the matrix part by cofactors over the determinant, then carries the old offset through
 * that inverse with its sign turned.
 */
#include "renderer/materials/affine_inverse.h"

bool invertAffineTransform(float* m) {
  // Column-major: a(r, c) = m[c * 3 + r].
  auto a = [m](int r, int c) { return static_cast<double>(m[c * 3 + r]); };
  double c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
  double c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
  double c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
  double det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
  if (det == 0) {
    for (int i = 0; i < 12; ++i) m[i] = 0;
    return false;
  }
  double inv[3][3];
  // Rows and columns trade places here: c00, c01 and c02 belong to row 0 yet fill column 0.
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det;
  inv[1][1] = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det;
  inv[2][1] = (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det;
  inv[0][2] = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det;
  inv[1][2] = (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det;
  inv[2][2] = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det;
  // Copied first, because the loop overwrites m[9] to m[11] one by one while each row still needs
  // all three.
  double offset[3] = {m[9], m[10], m[11]};
  for (int r = 0; r < 3; ++r) {
    double o = 0;
    for (int c = 0; c < 3; ++c) {
      m[c * 3 + r] = static_cast<float>(inv[r][c]);
      o -= inv[r][c] * offset[c];
    }
    m[9 + r] = static_cast<float>(o);
  }
  return true;
}
