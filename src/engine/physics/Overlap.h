#pragma once
// Overlap tests between world-space spheres and oriented boxes.
#include "platform/Math.h"

namespace tw {

struct WorldSphere {
    Vec3 center;
    float radius;
};

struct WorldBox {
    Vec3 center;
    Quat rotation;
    Vec3 half;  // half extents along the box's own axes
};

bool Overlaps(const WorldSphere& a, const WorldSphere& b);
bool Overlaps(const WorldSphere& s, const WorldBox& b);
bool Overlaps(const WorldBox& a, const WorldBox& b);  // separating axis test

}  // namespace tw
