/*
 * Maps a property's logical sample numbers onto the smaller set of samples that were actually
 * stored, leaving out repeats at the start and the end.
 */
#include "import/alembic/format/core/archive_tree.h"

#include "import/alembic/format/core/exception.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

uint64_t PropertyNode::sampleRef(std::size_t i) const {
  // A node without a list counts as having zero references, so this check also guards the
  // dereference below.
  if (i >= sampleRefCount())
    Util::throwException("property \"%s\": no stored reference %zu", header.getName().c_str(), i);
  return (*sampleRefs)[i];
}

std::size_t PropertyNode::storedSampleCount() const {
  // Must come before the constant test, because a property without samples also has (0, 0) as its
  // changed range and would report one stored sample.
  if (numSamples == 0) return 0;
  if (isConstant()) return 1;
  // One for the initial value plus one for each index in the changed range: a range of 3 to 5
  // stores 5 - 3 + 2 = 4 samples.
  return static_cast<std::size_t>(lastChangedIndex) - firstChangedIndex + 2;
}

// With 10 samples and a changed range of 3 to 5, samples 0 to 2 give 0, sample 3 gives 1, sample 4
// gives 2, and samples 5 to 9 give 3.
std::size_t PropertyNode::storedIndex(index_t index) const {
  if (index < 0 || index >= static_cast<index_t>(numSamples))
    Util::throwException("property \"%s\": sample index %lld outside its %u samples",
                         header.getName().c_str(), static_cast<long long>(index), numSamples);
  if (isConstant() || index < static_cast<index_t>(firstChangedIndex)) return 0;
  if (index > static_cast<index_t>(lastChangedIndex))
    return static_cast<std::size_t>(lastChangedIndex) - firstChangedIndex + 1;
  return static_cast<std::size_t>(index) - firstChangedIndex + 1;
}

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
