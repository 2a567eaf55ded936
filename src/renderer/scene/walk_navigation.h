#pragma once
// The state of keyboard navigation: held keys, walk settings, the fall and step flags and
// the lap timers (whose clock tests replace), and what a collision query answers.

#include <cstdint>

#include "foundation/stopwatch.h"
#include "foundation/table.h"
#include "zeth/math_types.h"

namespace zedx {

enum WalkKey : uint32_t {
  kWalkRight = 1,
  kWalkLeft = 2,
  kWalkForward = 4,
  kWalkBackward = 8,
  kWalkUp = 16,
  kWalkDown = 32,
  kWalkRun = 64,
  kWalkSuspended = 128,
};

struct WalkState {
  uint32_t moveKeys = 0;
  uint32_t turnKeys = 0;
  uint8_t walkEnabled = 0;
  uint8_t pathOpen = 1;
  uint8_t stepping = 0;
  uint8_t falling = 0;
  float moveSpeed = 2.0f;
  float fallVelocity = 0.0f;
  float gravity = 9.81f;
  ZUtils::Stopwatch moveTimer, turnTimer, fallTimer, stepTimer;
  float avatarHeight = 1.8f;
  float stepRatio = 0.3f;
  float heightTolerance = 0.1f;
  ZUtils::Vector lastPosition;
  ZUtils::Vector lastDirection;
  ZUtils::Vector safePosition;
  ZE::Table<float, 100> floorHistory;
  // GPU round trips of the collision queries and probe casts (tests and benchmarks).
  int64_t queries = 0;

  // Restarts every timer on another clock (tests run on a fixed one).
  void useClock(const ZUtils::TickSource& source);
  // Applies the six walk settings; a change of mode, height or tolerance sets stepping.
  void applySettings(bool enabled, float speed, float height, float ratio, float tolerance, float g);
};

struct WalkQueryResult {
  float up = 1e27f;
  float down = 1e27f;
  float ahead = 1e27f;
  float wall = 1e27f;
  ZUtils::Vector wallVector;
};

}  // namespace zedx
