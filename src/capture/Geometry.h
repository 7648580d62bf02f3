#pragma once

#include <algorithm>

namespace tavorin::capture {

// A rectangle in fractions 0..1 of the frame, origin at the top left: dirty regions, masked secrets.
struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // True when the two share an area; rectangles that only touch along an edge do not intersect.
    bool intersects(const NormalizedRect& other) const {
        return x < other.maxX() && other.x < maxX() && y < other.maxY() && other.y < maxY() && width > 0 &&
               height > 0 && other.width > 0 && other.height > 0;
    }
    bool operator==(const NormalizedRect&) const = default;
};

}  // namespace tavorin::capture
