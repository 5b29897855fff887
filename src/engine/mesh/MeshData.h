#pragma once
// Indexed triangle meshes with normals, as the mesh generators build them and
// the renderer uploads them.
//
// Winding: for every triangle (a, b, c), Cross(b - a, c - a) points the same way
// as the vertex normals, which on solids is out of the body. In our left-handed,
// Y-up world that makes front faces run clockwise as seen by a viewer in front
// of them (the Direct3D default); a renderer that keeps counter-clockwise front
// faces must flip its cull mode, not the data.
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/Math.h"

namespace tw {

struct MeshVertex {
    Vec3 position;
    Vec3 normal;  // unit length
    Vec2 uv;      // in [0, 1]
};

struct MeshBounds {
    Vec3 min;
    Vec3 max;
    Vec3 Center() const { return (min + max) * 0.5f; }
    Vec3 Size() const { return max - min; }
};

struct MeshData {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;  // three per triangle

    bool Empty() const { return indices.empty(); }
    std::size_t TriangleCount() const { return indices.size() / 3; }
    void Clear() {
        vertices.clear();
        indices.clear();
    }

    // Adds `other` with its positions moved by `transform` and its normals by the
    // matching normal matrix (inverse transpose, renormalised). A mirroring
    // transform also reverses the winding so the convention above still holds.
    void Append(const MeshData& other, const Mat4& transform = Mat4{});

    // Axis-aligned box around all vertices; a zero box at the origin when empty.
    MeshBounds Bounds() const;
    // Farthest distance of any vertex from the Y axis (the turning axis of a
    // spinner), e.g. for its hit radius or for framing it with the camera.
    float RadiusXZ() const;
};

inline void MeshData::Append(const MeshData& other, const Mat4& transform) {
    const Vec3 c0{transform.m[0][0], transform.m[0][1], transform.m[0][2]};
    const Vec3 c1{transform.m[1][0], transform.m[1][1], transform.m[1][2]};
    const Vec3 c2{transform.m[2][0], transform.m[2][1], transform.m[2][2]};
    // Columns of the cofactor matrix, which is det * inverse transpose.
    const Vec3 k0 = Cross(c1, c2), k1 = Cross(c2, c0), k2 = Cross(c0, c1);
    const float det = Dot(c0, k0);
    const float sign = det < 0 ? -1.0f : 1.0f;

    const auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.reserve(vertices.size() + other.vertices.size());
    for (const MeshVertex& v : other.vertices) {
        MeshVertex o = v;
        o.position = transform.TransformPoint(v.position);
        Vec3 n = (k0 * v.normal.x + k1 * v.normal.y + k2 * v.normal.z) * sign;
        float len = Length(n);
        if (!(len > 1e-12f) || !std::isfinite(len)) {
            // A flattening transform has no normal matrix; keep what we can.
            n = transform.TransformVector(v.normal);
            len = Length(n);
            if (!(len > 1e-12f) || !std::isfinite(len)) {
                n = v.normal;
                len = 1.0f;
            }
        }
        o.normal = n * (1.0f / len);
        vertices.push_back(o);
    }
    indices.reserve(indices.size() + other.indices.size());
    const std::size_t whole = other.indices.size() - other.indices.size() % 3;
    for (std::size_t i = 0; i < whole; i += 3) {
        indices.push_back(base + other.indices[i]);
        if (det < 0) {
            indices.push_back(base + other.indices[i + 2]);
            indices.push_back(base + other.indices[i + 1]);
        } else {
            indices.push_back(base + other.indices[i + 1]);
            indices.push_back(base + other.indices[i + 2]);
        }
    }
}

inline MeshBounds MeshData::Bounds() const {
    if (vertices.empty()) return {};
    MeshBounds b{vertices[0].position, vertices[0].position};
    for (const MeshVertex& v : vertices) {
        b.min = {std::fmin(b.min.x, v.position.x), std::fmin(b.min.y, v.position.y), std::fmin(b.min.z, v.position.z)};
        b.max = {std::fmax(b.max.x, v.position.x), std::fmax(b.max.y, v.position.y), std::fmax(b.max.z, v.position.z)};
    }
    return b;
}

inline float MeshData::RadiusXZ() const {
    float r2 = 0;
    for (const MeshVertex& v : vertices) r2 = std::fmax(r2, v.position.x * v.position.x + v.position.z * v.position.z);
    return std::sqrt(r2);
}

}  // namespace tw
