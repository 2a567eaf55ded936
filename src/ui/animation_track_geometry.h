// Where the animation editor's last paint put each track and item, in widget pixels.
// Painting writes it, an item leaving its track is forgotten at once; every hit test
// reads it.
#pragma once

#include <QRect>

#include <vector>

class Animation;

struct ItemGeometry {
  Animation* item = nullptr;
  // Empty (left 0, top 0, right -1, bottom -1) when the item was not drawn.
  QRect rect;
};

struct TrackGeometry {
  Animation* track = nullptr;
  // The track's time area.
  QRect area;
  std::vector<ItemGeometry> items;
  // The on/off header left of the area.
  QRect header;
};
