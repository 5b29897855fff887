// Turns by Euler angles follow the engine's order: Z, then X, then Y.
#include <gtest/gtest.h>

#include "platform/Math.h"

namespace tw {
namespace {

void ExpectNear(Vec3 a, Vec3 b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(Rotation, EulerTurnsApplyZThenXThenY) {
    // (90, 90, 0) in this order takes +Y to +Z (about X), then to +X (about Y).
    ExpectNear(Quat::Euler(90, 90, 0) * Vec3{0, 1, 0}, {1, 0, 0});
    // Z first: +X goes to +Y about Z, then X turns +Y to +Z.
    ExpectNear(Quat::Euler(90, 0, 90) * Vec3{1, 0, 0}, {0, 0, 1});
    // The same angles in another order give another result.
    Quat xyz = Quat::AngleAxis(90, {0, 0, 1}) * Quat::AngleAxis(90, {0, 1, 0}) * Quat::AngleAxis(90, {1, 0, 0});
    Quat ours = Quat::Euler(90, 90, 90);
    EXPECT_GT(Length(xyz * Vec3{1, 2, 3} - ours * Vec3{1, 2, 3}), 0.1f);
}

TEST(Rotation, EulerAnglesReadBackTheTurn) {
    const Vec3 cases[] = {{24.8f, 342.6f, 9.12f}, {10, 20, 30}, {300, 45, 170}, {0, 0, 0}};
    for (Vec3 e : cases) {
        Quat q = Quat::Euler(e);
        Quat back = Quat::Euler(q.EulerAngles());
        for (Vec3 v : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}})
            EXPECT_LT(Length(q * v - back * v), 1e-4f) << e.x << "," << e.y << "," << e.z;
    }
}

TEST(Rotation, LocalTurnsComposeInTheObjectsOwnSpace) {
    // A camera looking along +Z, turned 90 about its own Y, then 90 about its own X,
    // looks down; in world space the same turns would leave it looking along +X.
    Quat q;
    q = q * Quat::Euler(0, 90, 0);
    q = q * Quat::Euler(90, 0, 0);
    ExpectNear(q * Vec3{0, 0, 1}, {0, -1, 0});
}

}  // namespace
}  // namespace tw
