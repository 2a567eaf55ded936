#pragma once

// Value types of the parameter model: vectors, colours and transforms as the scene
// stores them (matrices are three column vectors).

namespace ZUtils {

struct Vector {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vector&) const = default;
};

struct Color {
  float r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

struct AColor {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const AColor&) const = default;
};

struct Matrix {
  Vector v[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  bool operator==(const Matrix&) const = default;
};

struct Transform {
  Matrix m;
  Vector offs;
  bool operator==(const Transform&) const = default;
};

inline Vector operator*(const Matrix& m, const Vector& p) {
  return {m.v[0].x * p.x + m.v[1].x * p.y + m.v[2].x * p.z, m.v[0].y * p.x + m.v[1].y * p.y + m.v[2].y * p.z,
          m.v[0].z * p.x + m.v[1].z * p.y + m.v[2].z * p.z};
}

inline Matrix operator*(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (int i = 0; i < 3; ++i) r.v[i] = a * b.v[i];
  return r;
}

inline Vector operator+(const Vector& a, const Vector& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

}  // namespace ZUtils
