#pragma once
// Values the UI layout reads, which tell the layout when they change. Every write of one
// moves `layoutChanges`, as does every change of a tree's shape or of an object's own
// activity; so while the count stands still, a layout already made still holds, and the
// layout skips its pass. They read and write as the plain float and Vec2 they hold.
#include <atomic>
#include <cstdint>

#include "platform/Math.h"

namespace tw {

// Writes of layout inputs, and changes of tree shape and activity, in every world so far.
inline std::atomic<std::uint64_t> layoutChanges{0};
inline void NoteLayoutChange() { layoutChanges.fetch_add(1, std::memory_order_relaxed); }

class LayoutFloat {
public:
    using Value = float;
    constexpr LayoutFloat(float v = 0) : v_(v) {}
    constexpr LayoutFloat(const LayoutFloat&) = default;
    LayoutFloat& operator=(const LayoutFloat& o) { return *this = o.v_; }
    LayoutFloat& operator=(float v) {
        v_ = v;
        NoteLayoutChange();
        return *this;
    }
    LayoutFloat& operator+=(float d) { return *this = v_ + d; }
    LayoutFloat& operator-=(float d) { return *this = v_ - d; }
    LayoutFloat& operator*=(float d) { return *this = v_ * d; }
    constexpr operator float() const { return v_; }
    constexpr float value() const { return v_; }

private:
    float v_;
};

struct LayoutVec2 {
    using Value = Vec2;
    LayoutFloat x, y;
    constexpr LayoutVec2() = default;
    constexpr LayoutVec2(float x_, float y_) : x(x_), y(y_) {}
    constexpr LayoutVec2(Vec2 v) : x(v.x), y(v.y) {}
    constexpr LayoutVec2(const LayoutVec2&) = default;
    LayoutVec2& operator=(const LayoutVec2& o) {
        x = o.x.value();
        y = o.y.value();
        return *this;
    }
    constexpr operator Vec2() const { return {x.value(), y.value()}; }
    constexpr Vec2 value() const { return {x.value(), y.value()}; }
    friend bool operator==(const LayoutVec2& a, const LayoutVec2& b) { return a.value() == b.value(); }
};

}  // namespace tw
