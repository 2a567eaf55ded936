#pragma once

// One texture-valued material input compiled for the GPU. What exists here is
// what the node callbacks work on: the graph's manager and its constants table,
// 16-byte records named by negative links.

#include <cstdint>

#include "foundation/table.h"

class ShadingGraphManager;

struct ShadingConstant {
  float v[4];
};

class ShadingGraph {
 public:
  explicit ShadingGraph(ShadingGraphManager* manager) : manager_(manager) {}
  ShadingGraph(const ShadingGraph&) = delete;
  ShadingGraph& operator=(const ShadingGraph&) = delete;

  // Each appends one constant and answers the link that names it: minus the new
  // constant count.
  int32_t addFloatConstant(float f);
  int32_t addVectorConstant(float x, float y, float z);
  int32_t addAColorConstant(float r, float g, float b, float a);

  // The constant a negative link names, null for any other link or a number
  // beyond the table.
  const ShadingConstant* constantOf(int32_t link) const;
  int32_t constantCount() const { return constants_.count(); }
  const ShadingConstant& constant(int32_t i) const { return constants_[i]; }

  ShadingGraphManager* manager() const { return manager_; }

 private:
  int32_t append(const ShadingConstant& c);

  ShadingGraphManager* manager_;
  ZE::Table<ShadingConstant> constants_;
};
