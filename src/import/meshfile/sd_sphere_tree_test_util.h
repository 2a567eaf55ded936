#pragma once
// Shared by the sphere-tree tests: particle systems of random spheres and discs, a
// progress callback that records messages and answers the abort query, and a
// comparison of two trees node by node.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "import/meshfile/sd_sphere_tree.h"
#include "zeth/progress_callback.h"

namespace ZUtils::testing_util {

struct ParticleData {
  SDParticleSystemObject object;
  std::vector<float> positions, radii, normals;

  SDParticleSystem system(int32_t id = 0) const {
    return {&object, id, positions.data(), radii.data(), normals.empty() ? nullptr : normals.data()};
  }
};

inline ParticleData randomParticles(uint32_t n, uint32_t seed, bool discs = false, float extent = 10.0f) {
  ParticleData data;
  data.object = {discs ? kParticleKindDiscs : 0u, n};
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> place(0.0f, extent), size(0.05f, 1.0f), direction(-1.0f, 1.0f);
  for (uint32_t i = 0; i < n; ++i) {
    data.positions.insert(data.positions.end(), {place(random), place(random), place(random)});
    data.radii.push_back(size(random));
    if (discs) {
      float v[3] = {direction(random), direction(random), direction(random) + 0.01f};
      float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      data.normals.insert(data.normals.end(), {v[0] / length, v[1] / length, v[2] / length});
    }
  }
  return data;
}

// Records messages; answers the abort query with `answer` once `askedBefore` queries
// have been answered with 0 (with `once`, only that one query). Safe to call from
// several threads.
class RecordingProgress final : public BasicProgressCallback {
 public:
  int abortRequested() override {
    int asked = queries.fetch_add(1);
    return asked == askedBefore || (asked > askedBefore && !once) ? answer : 0;
  }
  void vmessage(int level, const char* format, va_list args) override {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> guard(lock);
    messages.emplace_back(level, text);
  }

  std::vector<std::string> at(int level) const {
    std::vector<std::string> out;
    for (const auto& [l, text] : messages)
      if (l == level) out.push_back(text);
    return out;
  }

  std::atomic<int> queries{0};
  int askedBefore = 0;
  int answer = 0;
  bool once = false;
  std::mutex lock;
  std::vector<std::pair<int, std::string>> messages;
};

// Equal structure: the same split axes and planes and the same leaf lists, in order.
inline bool sameNodes(const SDSphereTreeNode* a, const SDSphereTreeNode* b, std::string* where,
                      const std::string& path = "root") {
  if (a->kind() != b->kind() || a->value != b->value) {
    *where = path;
    return false;
  }
  if (a->isLeaf()) {
    for (uint32_t i = 0; i < a->sphereCount(); ++i)
      if (a->spheres()[i] != b->spheres()[i]) {
        *where = path + " sphere " + std::to_string(i);
        return false;
      }
    return true;
  }
  return sameNodes(&a->children()[0], &b->children()[0], where, path + "L") &&
         sameNodes(&a->children()[1], &b->children()[1], where, path + "R");
}

}  // namespace ZUtils::testing_util
