#pragma once

#include <chrono>

namespace tavorin {

// Points in time are stored as seconds since 1970-01-01 UTC in a double.
using TimePoint = std::chrono::system_clock::time_point;

inline double secondsSince1970(TimePoint t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

inline TimePoint timePointFromSeconds(double seconds) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

inline double nowSeconds() { return secondsSince1970(std::chrono::system_clock::now()); }

}  // namespace tavorin
