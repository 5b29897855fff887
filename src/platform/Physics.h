#pragma once
// Colliders and trigger volumes. Each fixed physics step runs every component's
// FixedUpdate, then detects trigger entries and calls OnTriggerEnter on the
// components of both objects.
#include "platform/Object.h"

namespace tw {

class Collider : public Component {
public:
    bool isTrigger = false;
    Vec3 center{};  // in the object's local space
};

class SphereCollider : public Collider {
public:
    float radius = 0.5f;
};

class BoxCollider : public Collider {
public:
    Vec3 size{1, 1, 1};
};

}  // namespace tw
