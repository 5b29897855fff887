#pragma once
// Procedural geometry for the spinner models: plates, rims, bearings and arms.
//
// Every part is a closed solid, centred on the origin in Y (it spans
// -thickness/2 .. +thickness/2) and laid in the XZ plane around the Y axis, the
// axis a spinner turns about. Winding and normals follow MeshData.h.
//
// UVs: round parts (disc, ring, torus, bearing, the weight cup) use u = angle
// around Y from +X towards +Z over a full turn, v = distance along the outline
// of the cross-section from its start (the bottom, near the axis) to its end;
// the seam at u = 0 / 1 has doubled vertices. Lobe side walls use u along the
// lobe outline and v across the edge; lobe tops and bottoms are mapped flat in
// XZ over the square of half-size distance + radius. Box faces are mapped flat.
//
// Bad parameters never fail: sizes are clamped to at least a centimetre
// (0.01), bevels to what the part can hold, and detail counts to a sane range.
#include "engine/mesh/MeshData.h"

namespace tw::meshgen {

// A flat round plate: top, bottom and side wall, with a rounded edge.
struct DiscParams {
    float radius = 0.4f;
    float thickness = 0.2f;
    float bevel = 0.03f;  // radius of the rounding on both rims; 0 for sharp edges
    int segments = 48;    // around the axis
    int bevelSegments = 4;
};
MeshData Disc(const DiscParams& p = {});

// An annulus with inner and outer walls, for rims.
struct RingParams {
    float innerRadius = 0.85f;
    float outerRadius = 1.0f;
    float height = 0.15f;
    float bevel = 0.02f;  // rounding on all four edges
    int segments = 64;
    int bevelSegments = 3;
};
MeshData Ring(const RingParams& p = {});

// A smooth torus, for round rims and bearing races.
struct TorusParams {
    float majorRadius = 1.0f;   // from the axis to the middle of the tube
    float minorRadius = 0.08f;  // of the tube; kept below the major radius
    int segments = 64;          // around the axis
    int minorSegments = 16;     // around the tube
};
MeshData Torus(const TorusParams& p = {});

// The centre bearing: a short cylinder with chamfered edges and a raised cap
// (the button you hold) standing out of its top and bottom. capHeight 0 gives a
// plain chamfered cylinder.
struct BearingParams {
    float radius = 0.3f;
    float height = 0.22f;
    float chamfer = 0.03f;
    float capRadius = 0.2f;   // kept inside the race
    float capHeight = 0.03f;  // how far the cap stands out on each side
    float capChamfer = 0.012f;
    int segments = 40;
};
MeshData Bearing(const BearingParams& p = {});

// One spinner arm lying along +X: the outline wraps a circle of `radius` around
// (distance, 0, 0) and a narrower neck of width `neckWidth` around the centre,
// joined by straight flanks (the convex teardrop around both), extruded to
// `thickness` with a rounded edge. With holeRadius > 0 the lobe end gets a weight
// cup opening upwards, centred on the lobe circle; a depth of at least the
// thickness makes it a through hole.
struct LobeParams {
    float distance = 0.75f;
    float radius = 0.33f;
    float neckWidth = 0.4f;  // at most 2 * radius
    float thickness = 0.18f;
    float bevel = 0.04f;
    float holeRadius = 0.0f;  // kept inside the flat part of the top
    float holeDepth = 0.12f;
    int segments = 48;  // around a full turn of the lobe circle; the neck gets the same density
    int bevelSegments = 4;
};
MeshData Lobe(const LobeParams& p = {});

// A box with rounded edges and corners, for simple parts.
struct RoundedBoxParams {
    Vec3 size{1, 1, 1};   // full extents
    float radius = 0.1f;  // of the rounding, at most half the smallest extent
    int segments = 4;     // per quarter turn of the rounding
};
MeshData RoundedBox(const RoundedBoxParams& p = {});

// An N-arm spinner body: `arms` copies of the lobe at 360/N degree steps about
// +Y (the first along +X), merged with a central hub disc. The hub's segment
// count is raised to a multiple of `arms` so the whole body has N-fold symmetry.
// arms is clamped to 1..24.
MeshData SpinnerBody(int arms, const LobeParams& lobe = {}, const DiscParams& hub = {});

}  // namespace tw::meshgen
