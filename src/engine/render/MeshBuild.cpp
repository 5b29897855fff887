#include "engine/render/MeshBuild.h"

#include <algorithm>

#include "engine/mesh/MeshGen.h"

namespace tw {

namespace {
constexpr std::string_view kShapes[] = {"disc", "ring", "torus", "bearing", "lobe", "spinner", "box", "sphere"};
}

bool IsKnownMeshShape(std::string_view shape) {
    return std::find(std::begin(kShapes), std::end(kShapes), shape) != std::end(kShapes);
}

MeshData BuildMesh(const MeshRenderer& m) {
    using namespace meshgen;
    const std::string& s = m.shape;
    if (s == "disc") return Disc({m.radius, m.thickness, m.bevel, m.segments});
    if (s == "ring") {
        RingParams p;
        p.innerRadius = m.innerRadius;
        p.outerRadius = m.radius;
        p.height = m.thickness;
        p.bevel = m.bevel;
        p.segments = m.segments;
        return Ring(p);
    }
    if (s == "torus") {
        TorusParams p;
        p.majorRadius = m.radius;
        p.minorRadius = m.tube;
        p.segments = m.segments;
        return Torus(p);
    }
    if (s == "bearing") {
        BearingParams p;
        p.radius = m.radius;
        p.height = m.thickness;
        p.chamfer = m.bevel;
        p.capRadius = m.radius * 0.66f;
        p.segments = m.segments;
        return Bearing(p);
    }
    LobeParams lobe;
    lobe.distance = m.lobeDistance;
    lobe.radius = m.lobeRadius;
    lobe.neckWidth = m.neckWidth;
    lobe.thickness = m.thickness;
    lobe.bevel = m.bevel;
    lobe.holeRadius = m.holeRadius;
    lobe.segments = m.segments;
    if (s == "lobe") return Lobe(lobe);
    if (s == "spinner") {
        DiscParams hub;
        hub.radius = m.radius;
        hub.thickness = m.thickness;
        hub.bevel = m.bevel;
        hub.segments = m.segments;
        return SpinnerBody(m.arms, lobe, hub);
    }
    RoundedBoxParams box;
    if (s == "box") {
        box.size = m.size;
        box.radius = m.bevel;
        return RoundedBox(box);
    }
    // A sphere is a box rounded all the way.
    box.size = {2 * m.radius, 2 * m.radius, 2 * m.radius};
    box.radius = m.radius;
    box.segments = std::max(4, m.segments / 4);
    return RoundedBox(box);
}

} // namespace tw
