/*
 * Blends turns, reads Euler angles back out of a quaternion, and builds and multiplies matrices. A
 * SlerpPath settles direction and formula for its pair at construction, so At only weighs the two
 * ends. EulerAngles reverses the turn order of Quat::Euler.
 */
#include "platform/Math.h"

#include <algorithm>

namespace tw {

SlerpPath::SlerpPath(Quat a, Quat b) : a_(a), b_(b) {
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same turn, so a negative dot product flips b to take the shorter way: -0.8
    // becomes 0.8.
    if (d < 0) {
        b_ = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    // Nearly equal ends would make At divide by a sine close to zero.
    linear_ = d > 0.9995f;
    if (!linear_) {
        th_ = std::acos(d);
        s_ = std::sin(th_);
    }
}

Quat SlerpPath::At(float t) const {
    float wa, wb;
    if (linear_) {
        wa = 1 - t;
        wb = t;
    } else {
        wa = std::sin((1 - t) * th_) / s_;
        wb = std::sin(t * th_) / s_;
    }
    const Quat& a = a_;
    const Quat& b = b_;
    return Quat{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w}.Normalized();
}

Quat Slerp(Quat a, Quat b, float t) { return SlerpPath(a, b).At(t); }

Vec3 Quat::EulerAngles() const {
    // Rotation matrix entries of R = Ry * Rx * Rz.
    Quat q = Normalized();
    float r12 = 2 * (q.y * q.z - q.w * q.x);  // row 1, column 2
    // Rounding can carry this just past 1, where asin gives NaN.
    float sx = std::clamp(-r12, -1.0f, 1.0f);
    float ex = std::asin(sx);
    float ey, ez;
    if (std::fabs(sx) < 0.99999f) {
        float r02 = 2 * (q.x * q.z + q.w * q.y);
        float r22 = 1 - 2 * (q.x * q.x + q.y * q.y);
        float r10 = 2 * (q.x * q.y + q.w * q.z);
        float r11 = 1 - 2 * (q.x * q.x + q.z * q.z);
        ey = std::atan2(r02, r22);
        ez = std::atan2(r10, r11);
    } else {
        // With x near 90 or -90 degrees the four entries used above are close to zero and fix no
        // angle.
        float r01 = 2 * (q.x * q.y - q.w * q.z);
        float r00 = 1 - 2 * (q.y * q.y + q.z * q.z);
        ey = 0;  // gimbal lock: fold the whole turn into z
        ez = std::atan2(-r01, r00);
    }
    auto wrap = [](float r) {
        float d = r * kRadToDeg;
        d = std::fmod(d, 360.0f);
        // fmod keeps the sign, so -90 becomes 270 here.
        if (d < 0) d += 360.0f;
        return d;
    };
    return {wrap(ex), wrap(ey), wrap(ez)};
}

Mat4 Mat4::TRS(Vec3 t, Quat r, Vec3 s) {
    Mat4 o;
    Vec3 cx = r * Vec3{s.x, 0, 0};
    Vec3 cy = r * Vec3{0, s.y, 0};
    Vec3 cz = r * Vec3{0, 0, s.z};
    auto column = [&o](int c, Vec3 v, float w) { o.m[c][0] = v.x, o.m[c][1] = v.y, o.m[c][2] = v.z, o.m[c][3] = w; };
    column(0, cx, 0);
    column(1, cy, 0);
    column(2, cz, 0);
    column(3, t, 1);
    return o;
}

Mat4 operator*(const Mat4& a, const Mat4& b) {
    Mat4 o;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float v = 0;
            // Row r of a times column c of b, so the product applies b to a point first, then a.
            for (int k = 0; k < 4; ++k) v += a.m[k][r] * b.m[c][k];
            o.m[c][r] = v;
        }
    return o;
}

}  // namespace tw
