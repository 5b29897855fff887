/*
 * Tests spheres and oriented boxes for overlap by comparing distances or projections, with exact
 * contact counted as touching.
 */
#include "engine/physics/Overlap.h"

#include <algorithm>
#include <cmath>

namespace tw {

bool Overlaps(const WorldSphere& a, const WorldSphere& b) {
    Vec3 d = a.center - b.center;
    float r = a.radius + b.radius;
    return Dot(d, d) <= r * r;
}

bool Overlaps(const WorldSphere& s, const WorldBox& b) {
    // The conjugate undoes the turn only for a unit quaternion; in the box's frame a plain clamp
    // finds the nearest point.
    Vec3 local = b.rotation.Conjugate() * (s.center - b.center);
    // Half extents must not be negative, or the clamp bounds cross. A centre inside clamps to
    // itself, giving distance 0.
    Vec3 nearest{std::clamp(local.x, -b.half.x, b.half.x), std::clamp(local.y, -b.half.y, b.half.y),
                 std::clamp(local.z, -b.half.z, b.half.z)};
    Vec3 d = local - nearest;
    return Dot(d, d) <= s.radius * s.radius;
}

bool Overlaps(const WorldBox& a, const WorldBox& b) {
    const Vec3 ax[3] = {a.rotation * Vec3{1, 0, 0}, a.rotation * Vec3{0, 1, 0}, a.rotation * Vec3{0, 0, 1}};
    const Vec3 bx[3] = {b.rotation * Vec3{1, 0, 0}, b.rotation * Vec3{0, 1, 0}, b.rotation * Vec3{0, 0, 1}};
    const float ah[3] = {a.half.x, a.half.y, a.half.z};
    const float bh[3] = {b.half.x, b.half.y, b.half.z};
    Vec3 t = b.center - a.center;
    auto separated = [&](Vec3 axis) {
        float len2 = Dot(axis, axis);
        if (len2 < 1e-10f) return false;  // parallel edges give no axis
        float ra = 0, rb = 0;
        for (int i = 0; i < 3; ++i) {
            ra += ah[i] * std::fabs(Dot(ax[i], axis));
            rb += bh[i] * std::fabs(Dot(bx[i], axis));
        }
        // The axis needs no normalising, as its length scales both sides alike. Unit half extents
        // with centres 3 apart along x give 3 > 2, a gap.
        return std::fabs(Dot(t, axis)) > ra + rb;
    };
    for (int i = 0; i < 3; ++i)
        if (separated(ax[i]) || separated(bx[i])) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (separated(Cross(ax[i], bx[j]))) return false;
    return true;
}

}  // namespace tw
