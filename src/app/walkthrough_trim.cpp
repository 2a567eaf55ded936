#include "app/walkthrough_trim.h"

#include <algorithm>

namespace {

bool sameView(const CameraKeyframe& a, const CameraKeyframe& b) {
  return std::equal(a.rotation, a.rotation + 9, b.rotation) && std::equal(a.position, a.position + 3, b.position) &&
         a.focalLength == b.focalLength;
}

}  // namespace

void trimStillEnds(QVector<CameraKeyframe>& keyframes) {
  const int n = keyframes.size();
  if (n < 2) return;
  // Tail: back from the next-to-last while each repeats its successor.
  int i = n - 2;
  while (i >= 0 && sameView(keyframes[i], keyframes[i + 1])) --i;
  if (i >= 0) keyframes.resize(i + 2);
  // Head: the leading keyframes that repeat their successor, all but one at most.
  int head = 0;
  while (head < keyframes.size() - 1 && sameView(keyframes[head], keyframes[head + 1])) ++head;
  if (head == 0) return;
  keyframes.remove(0, head);
  const float start = keyframes.first().time;
  for (CameraKeyframe& k : keyframes) k.time -= start;
}
