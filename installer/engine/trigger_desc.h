// A trigger of a dialog: a small rule (set, reset or recalculate a variable, run an
// installation tag's actions, ...) run at fixed moments of the dialog flow.
#pragma once

#include <cstdint>

#include "system/zutils/ref_string.h"

struct TriggerDesc {
  // evaluateOn bits.
  static constexpr uint32_t kOnStart = 1;
  static constexpr uint32_t kOnDynamic = 2;
  static constexpr uint32_t kOnEnd = 4;
  static constexpr uint32_t kOnDialogEvaluation = 8;
  static constexpr uint32_t kOnButton = 16;
  // type codes.
  static constexpr uint32_t kVarChange = 0;
  static constexpr uint32_t kRunActions = 1;
  static constexpr uint32_t kVarReset = 2;
  static constexpr uint32_t kVarRecalculation = 3;
  static constexpr uint32_t kStringReplace = 4;
  static constexpr uint32_t kFileCheck = 5;
  static constexpr uint32_t kUI = 6;
  static constexpr uint32_t kFreeMemory = 7;
  static constexpr uint32_t kDebugExpression = 8;
  // Made for a field whose variable the disk-space evaluator tracks.
  static constexpr uint32_t kFieldBound = 9;
  static constexpr uint32_t kReadRegistry = 10;

  uint32_t evaluateOn = 0;
  uint32_t type = kVarChange;
  char variable[1024] = {};
  char value[1024] = {};
  char condition[512] = {};
  ZUtils::RefString text;
  // Which parts of the dialog to refresh: 1 controls, 2 fields, 4 tasks, 8 buttons.
  int32_t updateMask = 0;
};
