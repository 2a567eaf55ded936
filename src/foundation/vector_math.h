#pragma once

namespace ZUtils {

// Three floats: a colour (r, g, b), an XYZ triple or a vector.
struct Vector3f {
  float x = 0.0f, y = 0.0f, z = 0.0f;

  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

inline Vector3f operator+(Vector3f a, Vector3f b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector3f operator-(Vector3f a, Vector3f b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3f operator*(Vector3f a, float s) {
  return {a.x * s, a.y * s, a.z * s};
}
inline float dot(Vector3f a, Vector3f b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vector3f cross(Vector3f a, Vector3f b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A 3x3 matrix kept as three stored vectors, which are the columns of the
// mathematical matrix: M·p = p.x·v[0] + p.y·v[1] + p.z·v[2].
struct Matrix3f {
  Vector3f v[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  // Stored entry k of 0..8, three per stored vector.
  float m(int k) const { return v[k / 3][k % 3]; }
};

inline Vector3f operator*(const Matrix3f& m, Vector3f p) {
  return m.v[0] * p.x + m.v[1] * p.y + m.v[2] * p.z;
}

// A matrix with an offset in double precision, as motion keys carry it.
struct TransformD {
  Matrix3f matrix;
  double offset[3] = {0.0, 0.0, 0.0};
};

// (w, x, y, z).
struct Quaternion {
  float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

}  // namespace ZUtils
