#pragma once

// Parameter indices by name, per parameter-list description, for converters that
// read the same few names on thousands of instances. A name is keyed by its address
// (callers pass literals) and confirmed by its text, so an address reused for other
// text only costs a lookup. The descriptions must outlive the cache; they live as
// long as their library.

#include <cstdint>
#include <memory>

#include "zeth/parameters.h"

namespace zedx {

class ParamIndexCache {
 public:
  ParamIndexCache();
  ~ParamIndexCache();
  ParamIndexCache(const ParamIndexCache&) = delete;
  ParamIndexCache& operator=(const ParamIndexCache&) = delete;

  // What desc->findParamIndex(name) answers (-1 for no desc or no such name).
  int find(const ZUtils::ZethParameterListDesc* desc, const char* name);
  void clear();

  // While a scope lives, the readers of parameter_readers.h on its thread look names
  // up through the cache (a null cache keeps the enclosing one). Scopes nest.
  class Scope {
   public:
    explicit Scope(ParamIndexCache* cache);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ParamIndexCache* previous_;
  };
  // The cache of the innermost scope of this thread, or null.
  static ParamIndexCache* active();

 private:
  static constexpr int kTextSize = 48;
  static constexpr int kEntries = 1024;
  struct Entry {
    const ZUtils::ZethParameterListDesc* desc;
    const char* name;
    int index;
    char text[kTextSize];
  };
  std::unique_ptr<Entry[]> entries_;
};

}  // namespace zedx
