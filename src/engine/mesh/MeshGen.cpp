// MeshGen: the procedural meshes of the MeshRenderer's shapes, from cross-sections swept or turned.
//
// Contents (each part begins at a "// [SECTION] name" line):
//   Limits and 2D helpers
//   Cross-sections: corners, fillets and chamfers into strips
//   Sweeping a cross-section along a closed path in XZ
//   Flat caps
//   The shapes: disc, ring, torus, bearing, lobe, rounded box, spinner body

#include "engine/mesh/MeshGen.h"

#include <algorithm>
#include <cmath>

namespace tw::meshgen {
namespace {

// [SECTION] Limits and 2D helpers
constexpr float kMinSize = 0.01f;     // smallest part dimension we build
constexpr float kMaxSize = 100.0f;    // keeps positions precise enough to tell apart
constexpr float kMinFeature = 1e-3f;  // bevels and chamfers below this are sharp edges
constexpr float kSamePoint = 1e-5f;   // profile points closer than this are one point
constexpr int kMaxSegments = 512;
constexpr int kMaxBevelSegments = 16;
constexpr float kTwoPi = 2.0f * kPi;

float ClampSize(float v) {
    if (std::isnan(v)) return kMinSize;
    return std::clamp(v, kMinSize, kMaxSize);
}
float ClampNonNegative(float v) {
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, 0.0f, kMaxSize);
}
int ClampDetail(int n, int lo, int hi) { return std::clamp(n, lo, hi); }

float Dot2(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
float Cross2(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
float Len2(Vec2 a) { return std::sqrt(Dot2(a, a)); }
Vec2 Unit2(Vec2 a) {
    float l = Len2(a);
    return l > 0 ? a * (1.0f / l) : Vec2{1, 0};
}
Vec2 Rotate2(Vec2 v, float a) {
    float c = std::cos(a), s = std::sin(a);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}
// Outward side of a cross-section edge running along d: its right-hand side.
Vec2 RightOf(Vec2 d) { return {d.y, -d.x}; }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// [SECTION] Cross-sections: corners, fillets and chamfers into strips
// A cross-section lives in (s, y): s is the outward offset from the sweep path
// (the radius for round parts) and y the height. It is walked so that the
// outside of the part is on the right; each strip is one smooth run of points,
// and sharp edges start a new strip at the same point with the new normal.

struct ProfilePoint {
    Vec2 p;
    Vec2 n;
    float v = 0;
};
using Strip = std::vector<ProfilePoint>;

struct Corner {
    Vec2 p;
    float round = 0;    // fillet radius
    float chamfer = 0;  // cut back this far along both edges
};

void DropRepeats(std::vector<Corner>& c, bool closed) {
    std::vector<Corner> out;
    for (const Corner& k : c)
        if (out.empty() || Len2(k.p - out.back().p) > kSamePoint) out.push_back(k);
    while (closed && out.size() > 1 && Len2(out.front().p - out.back().p) <= kSamePoint) out.pop_back();
    c = std::move(out);
}

std::vector<Strip> BuildProfile(std::vector<Corner> c, bool closed, int arcSegments) {
    DropRepeats(c, closed);
    const std::size_t minCorners = closed ? 3 : 2;
    if (c.size() < minCorners) return {};

    auto count = [&] { return c.size(); };
    auto prev = [&](std::size_t k) { return (k + count() - 1) % count(); };
    auto next = [&](std::size_t k) { return (k + 1) % count(); };
    auto interior = [&](std::size_t k) { return closed || (k > 0 && k + 1 < count()); };
    // How much of an edge a corner may use: all of it unless the corner at the
    // other end wants some too.
    auto share = [&](std::size_t other, bool chamfers) {
        if (!interior(other)) return 1.0f;
        float want = chamfers ? c[other].chamfer : std::max(c[other].chamfer, c[other].round);
        return want > 0 ? 0.5f : 1.0f;
    };

    // Chamfers become two sharp corners.
    {
        std::vector<Corner> out;
        for (std::size_t k = 0; k < count(); ++k) {
            Corner k0 = c[k];
            if (!interior(k) || !(k0.chamfer > 0)) {
                out.push_back(k0);
                continue;
            }
            Vec2 in = c[k].p - c[prev(k)].p, outE = c[next(k)].p - c[k].p;
            float lenIn = Len2(in), lenOut = Len2(outE);
            Vec2 d1 = Unit2(in), d2 = Unit2(outE);
            float t = std::min({k0.chamfer, lenIn * share(prev(k), true), lenOut * share(next(k), true)});
            if (t < kMinFeature || std::fabs(Cross2(d1, d2)) < 1e-4f) {
                out.push_back({k0.p});
                continue;
            }
            out.push_back({k0.p - d1 * t});
            out.push_back({k0.p + d2 * t});
        }
        c = std::move(out);
        DropRepeats(c, closed);
        if (c.size() < minCorners) return {};
    }

    const std::size_t n = count();
    const std::size_t edges = closed ? n : n - 1;
    std::vector<Vec2> dir(edges);
    std::vector<float> len(edges);
    for (std::size_t e = 0; e < edges; ++e) {
        Vec2 d = c[(e + 1) % n].p - c[e].p;
        len[e] = Len2(d);
        dir[e] = Unit2(d);
    }

    struct Turn {
        bool sharp = true;
        float psi = 0;  // signed turn, positive to the left (a convex corner)
        float t = 0;    // distance from the corner to where the fillet starts
        float rho = 0;  // fillet radius after clamping
    };
    std::vector<Turn> turn(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (!interior(k)) continue;
        std::size_t ein = closed ? prev(k) : k - 1, eout = k;
        Vec2 d1 = dir[ein], d2 = dir[eout];
        Turn& tk = turn[k];
        tk.psi = std::atan2(Cross2(d1, d2), Dot2(d1, d2));
        float a = std::fabs(tk.psi);
        if (a < 1e-4f) {
            tk.sharp = false;  // straight on
            continue;
        }
        if (!(c[k].round > 0) || a > kPi - 1e-3f) continue;
        float tanHalf = std::tan(a * 0.5f);
        float t = std::min({c[k].round * tanHalf, len[ein] * share(prev(k), false), len[eout] * share(next(k), false)});
        if (t < kMinFeature) continue;
        tk.sharp = false;
        tk.t = t;
        tk.rho = t / tanHalf;
    }

    std::vector<Strip> strips;
    Strip cur;
    auto emit = [&](Vec2 p, Vec2 nrm) {
        if (!cur.empty() && Len2(cur.back().p - p) <= kSamePoint) return;
        cur.push_back({p, nrm});
    };
    auto cut = [&] {
        if (cur.size() >= 2) strips.push_back(cur);
        cur.clear();
    };
    // Walks corner k, arriving along edge ein and leaving along eout.
    auto corner = [&](std::size_t k, std::size_t ein, std::size_t eout) {
        const Turn& tk = turn[k];
        Vec2 p = c[k].p, n1 = RightOf(dir[ein]), n2 = RightOf(dir[eout]);
        if (tk.sharp) {
            emit(p, n1);
            cut();
            emit(p, n2);
        } else if (tk.rho <= 0) {
            emit(p, Unit2(n1 + n2));
        } else {
            float sigma = tk.psi > 0 ? 1.0f : -1.0f;
            Vec2 q1 = p - dir[ein] * tk.t;
            Vec2 centre = q1 - n1 * (sigma * tk.rho);
            emit(q1, n1);
            for (int i = 1; i < arcSegments; ++i) {
                Vec2 nrm = Rotate2(n1, tk.psi * static_cast<float>(i) / static_cast<float>(arcSegments));
                emit(centre + nrm * (sigma * tk.rho), nrm);
            }
            emit(p + dir[eout] * tk.t, n2);
        }
    };

    if (!closed) {
        emit(c[0].p, RightOf(dir[0]));
        for (std::size_t k = 1; k + 1 < n; ++k) corner(k, k - 1, k);
        emit(c[n - 1].p, RightOf(dir[n - 2]));
        cut();
    } else {
        // Start where corner 0 lets go of the first edge and finish by walking
        // corner 0 again, so the loop closes on the same point.
        const Turn& t0 = turn[0];
        if (t0.sharp || t0.rho <= 0)
            emit(c[0].p, t0.sharp ? RightOf(dir[0]) : Unit2(RightOf(dir[n - 1]) + RightOf(dir[0])));
        else emit(c[0].p + dir[0] * t0.t, RightOf(dir[0]));
        for (std::size_t k = 1; k < n; ++k) corner(k, k - 1, k);
        if (t0.sharp) {
            emit(c[0].p, RightOf(dir[n - 1]));
        } else {
            corner(0, n - 1, 0);
            // The walk ends where it started; make that exact.
            if (!cur.empty() && !strips.empty() && !strips.front().empty()) cur.back().p = strips.front().front().p;
            else if (cur.size() > 1) cur.back().p = cur.front().p;
        }
        cut();
    }

    // v runs along the whole cross-section.
    float total = 0;
    for (const Strip& s : strips)
        for (std::size_t i = 1; i < s.size(); ++i) total += Len2(s[i].p - s[i - 1].p);
    float run = 0;
    for (Strip& s : strips)
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (i > 0) run += Len2(s[i].p - s[i - 1].p);
            s[i].v = total > 0 ? Clamp01(run / total) : 0.0f;
        }
    return strips;
}

// [SECTION] Sweeping a cross-section along a closed path in XZ

struct PathPoint {
    Vec2 o;  // point of the path in (x, z)
    Vec2 n;  // outward unit normal of the path in (x, z)
    float u = 0;
};
using Path = std::vector<PathPoint>;  // closed: the last point repeats the first, with u = 1

Vec3 SweepPosition(const PathPoint& q, float s, float y) { return {q.o.x + q.n.x * s, y, q.o.y + q.n.y * s}; }
Vec3 SweepNormal(const PathPoint& q, Vec2 pn) { return Normalize(Vec3{q.n.x * pn.x, pn.y, q.n.y * pn.x}); }

void AddTriangle(MeshData& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    m.indices.push_back(a);
    m.indices.push_back(b);
    m.indices.push_back(c);
}

// The path runs anticlockwise seen from above in (x, z), i.e. from +X towards +Z;
// with the cross-section's outside on its right that winds every quad outwards.
void Sweep(MeshData& m, const std::vector<Strip>& strips, const Path& path) {
    const auto cols = static_cast<std::uint32_t>(path.size());
    if (cols < 2) return;
    for (const Strip& st : strips) {
        const auto base = static_cast<std::uint32_t>(m.vertices.size());
        for (const ProfilePoint& pp : st)
            for (const PathPoint& q : path)
                m.vertices.push_back({SweepPosition(q, pp.p.x, pp.p.y), SweepNormal(q, pp.n), {Clamp01(q.u), pp.v}});
        const auto rows = static_cast<std::uint32_t>(st.size());
        for (std::uint32_t i = 0; i + 1 < rows; ++i)
            for (std::uint32_t j = 0; j + 1 < cols; ++j) {
                std::uint32_t a = base + i * cols + j, b = a + cols, cc = b + 1, d = a + 1;
                // Rows on the axis collapse to a point; their quads become fans.
                if (!(m.vertices[b].position == m.vertices[cc].position)) AddTriangle(m, a, b, cc);
                if (!(m.vertices[a].position == m.vertices[d].position)) AddTriangle(m, a, cc, d);
            }
    }
}

Path CirclePath(Vec2 centre, int segments) {
    Path path;
    path.reserve(static_cast<std::size_t>(segments) + 1);
    for (int j = 0; j < segments; ++j) {
        float a = kTwoPi * static_cast<float>(j) / static_cast<float>(segments);
        path.push_back({centre, {std::cos(a), std::sin(a)}, static_cast<float>(j) / static_cast<float>(segments)});
    }
    PathPoint seam = path.front();
    seam.u = 1.0f;
    path.push_back(seam);
    return path;
}

MeshData Lathe(const std::vector<Strip>& strips, int segments) {
    MeshData m;
    Sweep(m, strips, CirclePath({0, 0}, segments));
    return m;
}

// [SECTION] Flat caps

struct CapStyle {
    float y = 0;
    bool up = true;
    float extent = 1;  // planar uv covers [-extent, extent] in x and z
};

std::uint32_t AddCapVertex(MeshData& m, Vec3 p, const CapStyle& st) {
    auto idx = static_cast<std::uint32_t>(m.vertices.size());
    float inv = 0.5f / st.extent;
    m.vertices.push_back({p, {0, st.up ? 1.0f : -1.0f, 0}, {Clamp01(0.5f + p.x * inv), Clamp01(0.5f + p.z * inv)}});
    return idx;
}

// A convex outline (the path offset by s) filled from an inner point.
void CapFan(MeshData& m, const Path& path, float s, Vec2 centre, const CapStyle& st) {
    const std::size_t n = path.size() - 1;
    std::uint32_t c = AddCapVertex(m, {centre.x, st.y, centre.y}, st);
    std::uint32_t first = AddCapVertex(m, SweepPosition(path[0], s, st.y), st);
    for (std::size_t j = 1; j < n; ++j) AddCapVertex(m, SweepPosition(path[j], s, st.y), st);
    for (std::size_t j = 0; j < n; ++j) {
        std::uint32_t a = first + static_cast<std::uint32_t>(j), b = first + static_cast<std::uint32_t>((j + 1) % n);
        if (st.up) AddTriangle(m, c, b, a);
        else AddTriangle(m, c, a, b);
    }
}

// The band between a convex outline and a hole polygon inside it. Both are
// walked together in order of the direction their edges face; a vertex of each
// that is extreme in the same direction can always be joined without the edge
// cutting into the hole or out of the outline, so every triangle is sound even
// where a long straight flank faces many short hole edges.
void CapAroundHole(MeshData& m, const Path& path, float s, const Path& hole, float holeRadius, const CapStyle& st) {
    const std::size_t na = path.size() - 1, nb = hole.size() - 1;
    std::vector<Vec3> outer(na);
    std::size_t start = 0;
    for (std::size_t j = 0; j < na; ++j) {
        outer[j] = SweepPosition(path[j], s, st.y);
        if (outer[j].x > outer[start].x) start = j;  // extreme towards +X, like hole vertex 0
    }
    const auto baseA = static_cast<std::uint32_t>(m.vertices.size());
    for (std::size_t j = 0; j < na; ++j) AddCapVertex(m, outer[(start + j) % na], st);
    const auto baseB = static_cast<std::uint32_t>(m.vertices.size());
    for (std::size_t k = 0; k < nb; ++k) AddCapVertex(m, SweepPosition(hole[k], holeRadius, st.y), st);

    // Direction each outer edge faces, unwrapped so it rises through one turn.
    std::vector<float> faceA(na);
    float last = -kPi;
    for (std::size_t j = 0; j < na; ++j) {
        Vec3 e = outer[(start + j + 1) % na] - outer[(start + j) % na];
        float a = std::atan2(-e.x, e.z);
        while (a < last) a += kTwoPi;
        faceA[j] = last = a;
    }
    auto faceB = [&](std::size_t k) { return kTwoPi * (static_cast<float>(k) + 0.5f) / static_cast<float>(nb); };
    auto A = [&](std::size_t i) { return baseA + static_cast<std::uint32_t>(i % na); };
    auto B = [&](std::size_t k) { return baseB + static_cast<std::uint32_t>(k % nb); };

    std::size_t i = 0, k = 0;
    while (i < na || k < nb) {
        bool stepOuter = k == nb || (i < na && faceA[i] <= faceB(k));
        if (stepOuter) {
            if (st.up) AddTriangle(m, A(i), B(k), A(i + 1));
            else AddTriangle(m, A(i), A(i + 1), B(k));
            ++i;
        } else {
            if (st.up) AddTriangle(m, A(i), B(k), B(k + 1));
            else AddTriangle(m, A(i), B(k + 1), B(k));
            ++k;
        }
    }
}

// [SECTION] The shapes: disc, ring, torus, bearing, lobe, rounded box, spinner body
// Positions of the box surface along one axis: the flat middle, then the
// rounding, stepped by equal angles.
std::vector<float> BoxStops(float flat, float r, int half) {
    if (r <= 0) return {-flat, flat};
    std::vector<float> pos;
    for (int k = 0; k <= half; ++k)
        pos.push_back(k == half ? flat + r
                                : flat + r * std::tan(kPi * 0.25f * static_cast<float>(k) / static_cast<float>(half)));
    std::vector<float> stops;
    for (int k = half; k >= 0; --k) stops.push_back(-pos[static_cast<std::size_t>(k)]);
    for (int k = flat > 0 ? 0 : 1; k <= half; ++k) stops.push_back(pos[static_cast<std::size_t>(k)]);
    return stops;
}

}  // namespace

MeshData Disc(const DiscParams& p) {
    const float r = ClampSize(p.radius), h = ClampSize(p.thickness), b = ClampNonNegative(p.bevel);
    const int segments = ClampDetail(p.segments, 3, kMaxSegments);
    const int bevelSegments = ClampDetail(p.bevelSegments, 1, kMaxBevelSegments);
    return Lathe(BuildProfile({{{0, -h / 2}}, {{r, -h / 2}, b}, {{r, h / 2}, b}, {{0, h / 2}}}, false, bevelSegments),
                 segments);
}

MeshData Ring(const RingParams& p) {
    float ri = ClampSize(p.innerRadius), ro = ClampSize(p.outerRadius);
    if (ri > ro) std::swap(ri, ro);
    ro = std::max(ro, ri + kMinSize);
    const float h = ClampSize(p.height), b = ClampNonNegative(p.bevel);
    const int segments = ClampDetail(p.segments, 3, kMaxSegments);
    const int bevelSegments = ClampDetail(p.bevelSegments, 1, kMaxBevelSegments);
    return Lathe(BuildProfile({{{ri, -h / 2}, b}, {{ro, -h / 2}, b}, {{ro, h / 2}, b}, {{ri, h / 2}, b}}, true,
                              bevelSegments),
                 segments);
}

MeshData Torus(const TorusParams& p) {
    const float major = ClampSize(p.majorRadius);
    const float minor = std::min(ClampSize(p.minorRadius), 0.95f * major);
    const int segments = ClampDetail(p.segments, 3, kMaxSegments);
    const int minorSegments = ClampDetail(p.minorSegments, 3, kMaxSegments);
    Strip tube;
    for (int k = 0; k < minorSegments; ++k) {
        float t = kTwoPi * static_cast<float>(k) / static_cast<float>(minorSegments);
        Vec2 n{std::cos(t), std::sin(t)};
        tube.push_back({Vec2{major, 0} + n * minor, n, static_cast<float>(k) / static_cast<float>(minorSegments)});
    }
    ProfilePoint seam = tube.front();
    seam.v = 1.0f;
    tube.push_back(seam);
    return Lathe({tube}, segments);
}

MeshData Bearing(const BearingParams& p) {
    const float r = ClampSize(p.radius), h = ClampSize(p.height);
    const float c = ClampNonNegative(p.chamfer);
    const float capR = std::min(ClampSize(p.capRadius), 0.9f * r);
    const float capH = ClampNonNegative(p.capHeight), capC = ClampNonNegative(p.capChamfer);
    const int segments = ClampDetail(p.segments, 3, kMaxSegments);
    std::vector<Corner> outline;
    if (capH >= kMinFeature) {
        const float top = h / 2 + capH;
        outline = {{{0, -top}},        {{capR, -top}, 0, capC}, {{capR, -h / 2}},       {{r, -h / 2}, 0, c},
                   {{r, h / 2}, 0, c}, {{capR, h / 2}},         {{capR, top}, 0, capC}, {{0, top}}};
    } else {
        outline = {{{0, -h / 2}}, {{r, -h / 2}, 0, c}, {{r, h / 2}, 0, c}, {{0, h / 2}}};
    }
    return Lathe(BuildProfile(outline, false, 1), segments);
}

MeshData Lobe(const LobeParams& p) {
    const float r1 = ClampSize(p.radius);
    const float r0 = std::min(ClampSize(p.neckWidth * 0.5f), r1);
    const float h = ClampSize(p.thickness);
    // The lobe circle may not swallow the neck circle, or there are no flanks.
    const float d = std::max(ClampSize(p.distance), (r1 - r0) + 0.1f * r1);
    float b = std::min({ClampNonNegative(p.bevel), 0.5f * h, 0.9f * r0});
    if (b < kMinFeature) b = 0;
    const int segments = ClampDetail(p.segments, 3, kMaxSegments);
    const int bevelSegments = ClampDetail(p.bevelSegments, 1, kMaxBevelSegments);

    // Outline: the lobe circle around C1 from the lower flank round the tip to
    // the upper flank, then the neck circle around the centre back again.
    const Vec2 c1{d, 0}, c0{0, 0};
    const float sinA = (r1 - r0) / d;
    const float alpha = std::asin(std::clamp(sinA, 0.0f, 1.0f));
    int tipSegments = std::max(2, static_cast<int>(std::ceil(segments * (kPi + 2 * alpha) / kTwoPi - 1e-4f)));
    tipSegments += tipSegments % 2;  // even, so the tip point on +X is a vertex
    const int neckSegments = std::max(1, static_cast<int>(std::ceil(segments * (kPi - 2 * alpha) / kTwoPi - 1e-4f)));
    const float tipStep = (kPi + 2 * alpha) / static_cast<float>(tipSegments);

    Path path;
    for (int k = 0; k <= tipSegments; ++k) {
        float a = static_cast<float>(k - tipSegments / 2) * tipStep;
        Vec2 n{std::cos(a), std::sin(a)};
        path.push_back({c1 + n * r1, n});
    }
    for (int k = 0; k <= neckSegments; ++k) {
        float a = kPi / 2 + alpha + (kPi - 2 * alpha) * static_cast<float>(k) / static_cast<float>(neckSegments);
        Vec2 n{std::cos(a), std::sin(a)};
        path.push_back({c0 + n * r0, n});
    }
    path.push_back(path.front());
    float total = 0;
    for (std::size_t j = 1; j < path.size(); ++j) total += Len2(path[j].o - path[j - 1].o);
    float run = 0;
    for (std::size_t j = 1; j < path.size(); ++j) {
        run += Len2(path[j].o - path[j - 1].o);
        path[j].u = Clamp01(run / total);
    }
    path.back().u = 1.0f;

    MeshData m;
    // The edge: flat top and bottom meet the outline through a rounding of radius b.
    std::vector<Strip> edge;
    if (b > 0)
        edge = BuildProfile({{{-b, -h / 2}}, {{0, -h / 2}, b}, {{0, h / 2}, b}, {{-b, h / 2}}}, false, bevelSegments);
    else edge = {{{{0, -h / 2}, {1, 0}, 0}, {{0, h / 2}, {1, 0}, 1}}};
    Sweep(m, edge, path);

    // The flat part of the top is the outline moved in by b; the nearest it
    // comes to C1 is the inset lobe circle, less the sag of its chords.
    float holeR = ClampNonNegative(p.holeRadius);
    holeR = std::min(holeR, 0.8f * (r1 - b) * std::cos(tipStep * 0.5f));
    const float extent = d + r1;
    const CapStyle top{h / 2, true, extent}, bottom{-h / 2, false, extent};
    if (holeR < kMinSize) {
        CapFan(m, path, -b, c1, top);
        CapFan(m, path, -b, c1, bottom);
        return m;
    }

    const float depth = ClampSize(p.holeDepth);
    const bool through = depth >= h - kMinFeature;
    const Path hole = CirclePath(c1, segments);
    CapAroundHole(m, path, -b, hole, holeR, top);
    std::vector<Strip> wall;
    if (through) {
        CapAroundHole(m, path, -b, hole, holeR, bottom);
        wall = BuildProfile({{{holeR, h / 2}}, {{holeR, -h / 2}}}, false, 1);
    } else {
        CapFan(m, path, -b, c1, bottom);
        const float floorY = h / 2 - depth;
        wall = BuildProfile({{{holeR, h / 2}}, {{holeR, floorY}}, {{0, floorY}}}, false, 1);
    }
    Sweep(m, wall, hole);
    return m;
}

MeshData RoundedBox(const RoundedBoxParams& p) {
    const float e[3] = {ClampSize(p.size.x) / 2, ClampSize(p.size.y) / 2, ClampSize(p.size.z) / 2};
    float r = std::min({ClampNonNegative(p.radius), e[0], e[1], e[2]});
    if (r < kMinFeature) r = 0;
    const int half = std::max(1, (ClampDetail(p.segments, 1, 2 * kMaxBevelSegments) + 1) / 2);
    float flat[3];
    std::vector<float> stops[3];
    for (int a = 0; a < 3; ++a) {
        flat[a] = e[a] - r;
        if (flat[a] < kMinFeature) flat[a] = 0;
        stops[a] = BoxStops(r > 0 ? flat[a] : e[a], r, half);
    }

    struct Face {
        int axis, u, v;
        float sign;
    };
    // u and v are picked so that Cross(u, v) is the face's outward normal.
    const Face faces[6] = {{0, 1, 2, 1}, {0, 2, 1, -1}, {1, 2, 0, 1}, {1, 0, 2, -1}, {2, 0, 1, 1}, {2, 1, 0, -1}};
    MeshData m;
    for (const Face& f : faces) {
        const std::vector<float>& su = stops[f.u];
        const std::vector<float>& sv = stops[f.v];
        const auto base = static_cast<std::uint32_t>(m.vertices.size());
        const float outer = f.sign * (r > 0 ? flat[f.axis] + r : e[f.axis]);
        const float eu = su.back(), ev = sv.back();
        for (float pu : su)
            for (float pv : sv) {
                float q[3], pt[3];
                pt[f.axis] = outer;
                pt[f.u] = pu;
                pt[f.v] = pv;
                Vec3 pos, nrm;
                if (r > 0) {
                    for (int a = 0; a < 3; ++a) q[a] = std::clamp(pt[a], -flat[a], flat[a]);
                    nrm = Normalize(Vec3{pt[0] - q[0], pt[1] - q[1], pt[2] - q[2]});
                    pos = Vec3{q[0], q[1], q[2]} + nrm * r;
                } else {
                    float n[3] = {0, 0, 0};
                    n[f.axis] = f.sign;
                    nrm = {n[0], n[1], n[2]};
                    pos = {pt[0], pt[1], pt[2]};
                }
                m.vertices.push_back({pos, nrm, {Clamp01(0.5f + pu / (2 * eu)), Clamp01(0.5f + pv / (2 * ev))}});
            }
        const auto nu = static_cast<std::uint32_t>(su.size()), nv = static_cast<std::uint32_t>(sv.size());
        for (std::uint32_t i = 0; i + 1 < nu; ++i)
            for (std::uint32_t j = 0; j + 1 < nv; ++j) {
                std::uint32_t a = base + i * nv + j, b = a + nv, c = b + 1, d = a + 1;
                AddTriangle(m, a, b, c);
                AddTriangle(m, a, c, d);
            }
    }
    return m;
}

MeshData SpinnerBody(int arms, const LobeParams& lobe, const DiscParams& hub) {
    arms = std::clamp(arms, 1, 24);
    DiscParams h = hub;
    int segments = ClampDetail(h.segments, 3, kMaxSegments);
    segments = (segments + arms - 1) / arms * arms;
    while (segments > kMaxSegments) segments -= arms;
    h.segments = segments;

    MeshData body = Disc(h);
    const MeshData arm = Lobe(lobe);
    for (int k = 0; k < arms; ++k) {
        Quat turn = Quat::AngleAxis(360.0f * static_cast<float>(k) / static_cast<float>(arms), {0, 1, 0});
        body.Append(arm, Mat4::TRS({}, turn, {1, 1, 1}));
    }
    return body;
}

}  // namespace tw::meshgen
