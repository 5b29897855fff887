// Spinner geometry: every generated part is a clean closed solid whatever the
// parameters, its triangles face the way its normals say, and its size is the
// one asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/mesh/MeshGen.h"

namespace tw {
namespace {

using namespace meshgen;

// Generates each kind of mesh from ordinary and absurd parameters and checks the result as plain
// triangle data. Parts() is the common table: EveryPart runs on all of it, StarShapedPart on the
// entries whose Outward value says where the inside lies. Vertices may share a position yet differ
// in normal or uv, so the topology checks first merge positions into ids with WeldPositions, which
// searches through PointGrid. Further tests compare volumes, surface heights, rotational symmetry
// and normals after a flattening transform with independently derived values. Str formats vectors
// for the failure messages.
std::string Str(Vec3 v) {
    std::ostringstream s;
    s << "(" << v.x << ", " << v.y << ", " << v.z << ")";
    return s.str();
}

// Finds points near a position without comparing against all of them.
class PointGrid {
public:
    // The cell size must be above zero, since KeyOf divides by it, and no smaller than any
    // tolerance later passed to Find.
    explicit PointGrid(float cell) : cell_(cell) {}
    // Nothing is merged here: points at the same position are all kept, each with its own id.
    void Add(Vec3 p, std::uint32_t id) { cells_[KeyOf(p, 0, 0, 0)].push_back({p, id}); }
    // Id of a stored point within tol (at most one cell) of p, or -1.
    long long Find(Vec3 p, float tol, const std::function<bool(std::uint32_t)>& accept = {}) const {
        // Two points no more than one cell apart differ by at most one in each cell index, so
        // these 27 cells hold every candidate. With cells of size 1, points at 0.9 and 1.1 are
        // only 0.2 apart but lie in cells 0 and 1, so looking in p's own cell alone would miss the
        // match.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    auto it = cells_.find(KeyOf(p, dx, dy, dz));
                    if (it == cells_.end()) continue;
                    // Returns the first match in scan order, not the nearest. `accept` lets a
                    // caller pass over a point that is close enough but wrong in some other way.
                    for (const auto& [q, id] : it->second)
                        if (Length(q - p) <= tol && (!accept || accept(id))) return id;
                }
        // The return type is wider than the 32-bit ids, so -1 cannot be mistaken for one.
        return -1;
    }

private:
    using Key = std::array<long long, 3>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            // A collision costs only time, because the map still compares whole keys.
            return std::hash<long long>()(k[0] * 73856093LL ^ k[1] * 19349663LL ^ k[2] * 83492791LL);
        }
    };
    Key KeyOf(Vec3 p, int dx, int dy, int dz) const {
        // floor keeps the cells equally wide across zero: with a cell of 1, -0.5 falls in cell -1
        // and 0.5 in cell 0. Coordinates must be finite, since casting NaN or infinity to an
        // integer is undefined.
        return {static_cast<long long>(std::floor(p.x / cell_)) + dx,
                static_cast<long long>(std::floor(p.y / cell_)) + dy,
                static_cast<long long>(std::floor(p.z / cell_)) + dz};
    }
    float cell_;
    std::unordered_map<Key, std::vector<std::pair<Vec3, std::uint32_t>>, KeyHash> cells_;
};

// One id per distinct position: vertices closer than tol share an id.
std::vector<std::uint32_t> WeldPositions(const MeshData& m, float tol) {
    // A cell equal to the tolerance is the smallest that Find's search of neighbouring cells
    // allows.
    PointGrid grid(tol);
    std::vector<std::uint32_t> id(m.vertices.size());
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < m.vertices.size(); ++i) {
        // Each vertex is compared with the first member of a group, not with later ones, so
        // closeness does not chain. For points at 0, 0.8 and 1.6 times tol, the second takes the
        // first one's id, and the third starts a new id because it is 1.6 tol from the stored
        // point.
        long long found = grid.Find(m.vertices[i].position, tol);
        if (found >= 0) {
            id[i] = static_cast<std::uint32_t>(found);
        } else {
            // Ids count up from 0 without gaps and so stay below the vertex count, which lets
            // callers use them to index arrays of that size.
            id[i] = next++;
            grid.Add(m.vertices[i].position, id[i]);
        }
    }
    return id;
}

// `corner` is a position in the index list, not a vertex number; triangle t owns corners 3t, 3t +
// 1 and 3t + 2.
Vec3 Pos(const MeshData& m, std::size_t corner) { return m.vertices[m.indices[corner]].position; }
Vec3 FaceNormal(const MeshData& m, std::size_t t) {
    Vec3 a = Pos(m, 3 * t), b = Pos(m, 3 * t + 1), c = Pos(m, 3 * t + 2);
    // Left unnormalised on purpose of use: its length is twice the triangle's area, so a zero
    // length marks a triangle without area. The direction follows the winding order.
    return Cross(b - a, c - a);
}

double SignedVolume(const MeshData& m) {
    double v = 0;
    // Each triangle spans a tetrahedron with the origin, whose signed volume is a · (b × c) / 6.
    // On a closed surface the portions outside the body cancel, so the origin may lie anywhere.
    // The sum is positive when the triangles wind counter-clockwise as seen from outside, and
    // negative when the surface is inside out.
    for (std::size_t t = 0; t < m.TriangleCount(); ++t)
        v += Dot(Pos(m, 3 * t), Cross(Pos(m, 3 * t + 1), Pos(m, 3 * t + 2)));
    return v / 6.0;
}

// Heights at which a vertical line through (x, z) crosses the surface, bottom up.
std::vector<float> HeightsAt(const MeshData& m, float x, float z) {
    std::vector<float> hits;
    for (std::size_t t = 0; t < m.TriangleCount(); ++t) {
        Vec3 a = Pos(m, 3 * t), b = Pos(m, 3 * t + 1), c = Pos(m, 3 * t + 2);
        // Twice the signed area of the triangle's projection onto the XZ plane. Its sign depends
        // on which way the face looks, but it cancels in the two divisions below, so top and
        // bottom faces are treated alike.
        float area = (b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z);
        if (std::fabs(area) < 1e-12f) continue;  // a wall, seen edge on
        // wa, wb and wc are the barycentric weights of (x, z) in the projected triangle. All three
        // are non-negative inside it, and they also interpolate the height.
        float wb = ((x - a.x) * (c.z - a.z) - (c.x - a.x) * (z - a.z)) / area;
        float wc = ((b.x - a.x) * (z - a.z) - (x - a.x) * (b.z - a.z)) / area;
        float wa = 1 - wb - wc;
        // Slightly negative, so a line through a shared edge is not lost to rounding in both
        // neighbours. It may then be hit twice, which the merging below undoes.
        const float eps = -1e-6f;
        if (wa < eps || wb < eps || wc < eps) continue;
        hits.push_back(wa * a.y + wb * b.y + wc * c.y);
    }
    std::sort(hits.begin(), hits.end());
    std::vector<float> distinct;
    // Relies on the sort: each height is compared only with the last one kept. Two triangles that
    // both report 0.1 leave one entry, while 0.09 and 0.1 remain separate surfaces.
    for (float h : hits)
        if (distinct.empty() || h - distinct.back() > 1e-4f) distinct.push_back(h);
    return distinct;
}

// --- every part, with kind and odd parameters --------------------------------------

enum class Outward {
    FromCentre,  // convex or star-shaped about the centre of its bounds
    FromCircle,  // wraps a circle of `circle` radius around Y in the XZ plane
    NotChecked,  // hollows or several overlapping parts
};

// One row of the table. `make` builds a fresh mesh on every call, so tests do not share data, and
// `outward` selects how the normals can be checked against the inside of the body.
struct Part {
    std::string name;
    std::function<MeshData()> make;
    Outward outward = Outward::FromCentre;
    // Read only for FromCircle, where it must be the radius of a circle running inside the solid.
    float circle = 0;
};

// Turns a generator and an edit of its parameters into a factory without arguments. P has to be
// written out at the call, because it cannot be deduced from a lambda passed as a std::function.
template <class P, class F>
std::function<MeshData()> With(F make, std::function<void(P&)> set) {
    return [make, set] {
        // Starts from the defaults on every call, so an entry lists only the fields it changes and
        // one call's edits never reach the next.
        P p;
        set(p);
        return make(p);
    };
}

constexpr double kPiD = 3.14159265358979323846;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::vector<Part> Parts() {
    auto disc = [](const DiscParams& p) { return Disc(p); };
    auto ring = [](const RingParams& p) { return Ring(p); };
    auto torus = [](const TorusParams& p) { return Torus(p); };
    auto bearing = [](const BearingParams& p) { return Bearing(p); };
    auto lobe = [](const LobeParams& p) { return Lobe(p); };
    auto box = [](const RoundedBoxParams& p) { return RoundedBox(p); };
    // An edit rather than a generator: entries combine it with changes of their own. Since it
    // writes both hole fields, it has to run before an entry overrides either of them.
    auto cup = [](LobeParams& p) {
        p.holeRadius = 0.15f;
        p.holeDepth = 0.12f;
    };
    using D = DiscParams;
    using R = RingParams;
    using T = TorusParams;
    using B = BearingParams;
    using L = LobeParams;
    using X = RoundedBoxParams;
    return {
        {"Disc", [] { return Disc(); }},
        {"DiscSharp", With<D>(disc, [](D& p) { p.bevel = 0; })},
        {"DiscThreeSegments", With<D>(disc,
                                      [](D& p) {
                                          // Three is the fewest segments whose outline still
                                          // encloses an area.
                                          p.segments = 3;
                                          p.bevelSegments = 1;
                                      })},
        {"DiscBevelThickerThanPlate", With<D>(disc,
                                              [](D& p) {
                                                  p.bevel = 5;
                                                  p.bevelSegments = 100;
                                              })},
        {"DiscZeroAndNegative", With<D>(disc,
                                        [](D& p) {
                                            // The checks demand a non-empty solid of positive
                                            // volume, so the generator has to replace these sizes
                                            // with usable ones instead of returning nothing.
                                            p.radius = 0;
                                            p.thickness = -1;
                                            p.bevel = -1;
                                            p.segments = -5;
                                            p.bevelSegments = 0;
                                        })},
        {"DiscNotFinite", With<D>(disc,
                                  [](D& p) {
                                      // NaN makes every ordered comparison false, so it can slip
                                      // past a plain lower-limit test. The mesh must come out
                                      // finite all the same.
                                      p.radius = kNaN;
                                      p.thickness = kInf;
                                      p.bevel = kNaN;
                                  })},
        {"Ring", [] { return Ring(); }, Outward::FromCircle, 0.925f},
        {"RingSharp", With<R>(ring, [](R& p) { p.bevel = 0; }), Outward::FromCircle, 0.925f},
        {"RingThreeSegments",
         With<R>(ring,
                 [](R& p) {
                     p.segments = 3;
                     p.bevelSegments = 1;
                 }),
         Outward::FromCircle, 0.925f},
        {"RingInsideOut",
         With<R>(ring,
                 [](R& p) {
                     // The radii are the wrong way round, yet the normals are checked against a
                     // circle of 0.8, the middle of a band from 0.6 to 1.0. The bevel of 1 is
                     // wider than that whole band.
                     p.innerRadius = 1.0f;
                     p.outerRadius = 0.6f;
                     p.bevel = 1;
                 }),
         Outward::FromCircle, 0.8f},
        {"RingZero",
         With<R>(ring,
                 [](R& p) {
                     // With every size at zero, the 0.015 circle must still run inside whatever
                     // small band the generator falls back to.
                     p.innerRadius = 0;
                     p.outerRadius = 0;
                     p.height = 0;
                     p.segments = 0;
                 }),
         Outward::FromCircle, 0.015f},
        {"Torus", [] { return Torus(); }, Outward::FromCircle, 1.0f},
        {"TorusThreeByThree",
         With<T>(torus,
                 [](T& p) {
                     p.segments = 3;
                     p.minorSegments = 3;
                 }),
         Outward::FromCircle, 1.0f},
        {"TorusFatterThanItsHole",
         With<T>(torus,
                 [](T& p) {
                     // A tube of radius 2 around a circle of 0.5 would swallow the axis and cross
                     // itself. The normals are still measured from the 0.5 circle, so the tube,
                     // not the circle, has to give way.
                     p.majorRadius = 0.5f;
                     p.minorRadius = 2;
                 }),
         Outward::FromCircle, 0.5f},
        {"TorusZero",
         With<T>(torus,
                 [](T& p) {
                     p.majorRadius = 0;
                     p.minorRadius = -1;
                     p.minorSegments = 1;
                 }),
         Outward::FromCircle, 0.01f},
        {"Bearing", [] { return Bearing(); }},
        {"BearingWithoutCap", With<B>(bearing, [](B& p) { p.capHeight = 0; })},
        {"BearingSharp", With<B>(bearing,
                                 [](B& p) {
                                     p.chamfer = 0;
                                     p.capChamfer = 0;
                                 })},
        {"BearingCapWiderThanRace", With<B>(bearing,
                                            [](B& p) {
                                                // The cap radius and both chamfers are oversized
                                                // together, so limiting one of them must take the
                                                // others into account.
                                                p.capRadius = 1;
                                                p.chamfer = 1;
                                                p.capChamfer = 1;
                                            })},
        {"BearingThreeSegments", With<B>(bearing, [](B& p) { p.segments = 3; })},
        {"BearingZeroAndNegative", With<B>(bearing,
                                           [](B& p) {
                                               p.radius = 0;
                                               p.height = -2;
                                               p.chamfer = -1;
                                               p.capRadius = -1;
                                               p.capHeight = -1;
                                               p.segments = 0;
                                           })},
        {"Lobe", [] { return Lobe(); }},
        {"LobeSharp", With<L>(lobe, [](L& p) { p.bevel = 0; })},
        {"LobeStadium", With<L>(lobe, [](L& p) { p.neckWidth = 2 * p.radius; })},
        {"LobeNeckWiderThanLobe", With<L>(lobe, [](L& p) { p.neckWidth = 3; })},
        {"LobeAtTheCentre", With<L>(lobe, [](L& p) { p.distance = 0; })},
        {"LobeBevelFatterThanLobe", With<L>(lobe,
                                            [](L& p) {
                                                p.bevel = 2;
                                                p.bevelSegments = 1;
                                            })},
        {"LobeThreeSegments", With<L>(lobe,
                                      [](L& p) {
                                          p.segments = 3;
                                          p.bevelSegments = 1;
                                      })},
        {"LobeZeroAndNegative", With<L>(lobe,
                                        [](L& p) {
                                            p.distance = -1;
                                            p.radius = 0;
                                            p.neckWidth = -1;
                                            p.thickness = 0;
                                            p.bevel = -1;
                                            p.segments = -1;
                                        })},
        {"LobeNotFinite", With<L>(lobe,
                                  [](L& p) {
                                      p.distance = kInf;
                                      p.radius = kNaN;
                                      p.holeRadius = kInf;
                                      p.holeDepth = kNaN;
                                  })},
        {"LobeCup", With<L>(lobe, cup), Outward::NotChecked},
        {"LobeThroughHole",
         With<L>(lobe,
                 [cup](L& p) {
                     cup(p);
                     // Replaces the depth set by `cup` with one greater than the plate's
                     // thickness, so the hole has no floor.
                     p.holeDepth = 1;
                 }),
         Outward::NotChecked},
        {"LobeHoleWiderThanLobe",
         With<L>(lobe,
                 [](L& p) {
                     // A hole this wide would remove the lobe entirely; the mesh must still close
                     // around it.
                     p.holeRadius = 10;
                     p.holeDepth = 0.05f;
                 }),
         Outward::NotChecked},
        {"LobeHoleThreeSegments",
         With<L>(lobe,
                 [cup](L& p) {
                     cup(p);
                     p.segments = 3;
                 }),
         Outward::NotChecked},
        {"LobeHoleSharp",
         With<L>(lobe,
                 [cup](L& p) {
                     cup(p);
                     p.bevel = 0;
                     // The height probes below put the default plate between -0.09 and 0.09, so
                     // this depth leaves a floor of only about 0.001, which must remain a separate
                     // surface.
                     p.holeDepth = 0.179f;
                 }),
         Outward::NotChecked},
        {"RoundedBox", [] { return RoundedBox(); }},
        {"BoxSharp", With<X>(box,
                             [](X& p) {
                                 p.size = {1, 0.5f, 2};
                                 p.radius = 0;
                             })},
        {"BoxAllRound", With<X>(box,
                                [](X& p) {
                                    p.size = {1, 1, 1};
                                    // Twice the radius equals the side, so the flat faces shrink
                                    // to nothing. Triangles still emitted for them would have no
                                    // area and fail the checks.
                                    p.radius = 0.5f;
                                    p.segments = 8;
                                })},
        {"BoxPlate", With<X>(box,
                             [](X& p) {
                                 p.size = {1, 0.02f, 1};
                                 // The radius exceeds half the plate's height of 0.02, so it
                                 // cannot be applied as given.
                                 p.radius = 0.3f;
                             })},
        {"BoxAlmostCube", With<X>(box,
                                  [](X& p) {
                                      p.size = {1, 1.0000001f, 1};
                                      // The flat strip left over is about 1 - 2 * 0.4999999 = 2e-7
                                      // wide, far below the 1e-5 weld distance. Triangles laid
                                      // across it would be counted as collapsed by the solid
                                      // check.
                                      p.radius = 0.4999999f;
                                  })},
        {"BoxZeroAndNegative", With<X>(box,
                                       [](X& p) {
                                           p.size = {0, -1, 2};
                                           p.radius = -1;
                                           p.segments = 0;
                                       })},
        {"SpinnerBody", [] { return SpinnerBody(3); }, Outward::NotChecked},
        {"SpinnerBodyOneArm", [] { return SpinnerBody(1); }, Outward::NotChecked},
        {"SpinnerBodyFiveCups",
         [cup] {
             // SpinnerBody takes the arm count as well as the lobe, so this entry fills in the
             // parameters itself instead of going through With.
             L l;
             cup(l);
             return SpinnerBody(5, l);
         },
         Outward::NotChecked},
        {"SpinnerBodyNoArms", [] { return SpinnerBody(0); }, Outward::NotChecked},
        {"SpinnerBodyNegativeArms", [] { return SpinnerBody(-3); }, Outward::NotChecked},
        {"SpinnerBodyTooManyArms", [] { return SpinnerBody(1000); }, Outward::NotChecked},
        // Appended copies keep every property, also under a mirror or a squash.
        {"BoxMirrored",
         [] {
             MeshData m;
             // The scale factors multiply to -1 * 2 * 0.5 = -1, so the transform mirrors the box
             // and reverses its winding. Append has to turn the triangles back, or the volume
             // would be negative and the faces would oppose their normals.
             m.Append(RoundedBox(), Mat4::TRS({0.3f, 0, 0}, Quat::Euler(10, 20, 30), {-1, 2, 0.5f}));
             return m;
         }},
        {"DiscSkewed",
         [] {
             MeshData m;
             // An uneven scale combined with a rotation skews the disc. Normals moved by the same
             // matrix as the positions would no longer be perpendicular to the faces; they need
             // its inverse transpose.
             m.Append(Disc({.bevel = 0}),
                      Mat4::TRS({}, {}, {3, 0.5f, 1}) * Mat4::TRS({}, Quat::Euler(40, 0, 25), {1, 1, 1}));
             return m;
         }},
        {"BearingInTorus",
         [] {
             MeshData m = Torus();
             // The target already holds the torus, so the appended indices must be shifted by its
             // vertex count.
             m.Append(Bearing(), Mat4::TRS({0, 0.5f, 0}, {}, {1, 1, 1}));
             return m;
         },
         Outward::NotChecked},
    };
}

class EveryPart : public ::testing::TestWithParam<Part> {
protected:
    // Runs before each test body, so every test gets its own newly built mesh.
    void SetUp() override { mesh = GetParam().make(); }
    MeshData mesh;
};

TEST_P(EveryPart, IndicesFormWholeTrianglesInRange) {
    // An empty mesh would pass the tests that only loop over vertices or triangles, so it is ruled
    // out here.
    ASSERT_FALSE(mesh.Empty());
    ASSERT_EQ(mesh.indices.size() % 3, 0u);
    for (std::uint32_t i : mesh.indices) ASSERT_LT(i, mesh.vertices.size());
}

TEST_P(EveryPart, VerticesAreFiniteWithUnitNormals) {
    for (const MeshVertex& v : mesh.vertices) {
        ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.position.z))
            << Str(v.position);
        ASSERT_NEAR(Length(v.normal), 1.0f, 1e-4f) << "at " << Str(v.position) << " normal " << Str(v.normal);
        // Written as conditions that must hold, so a NaN coordinate fails as well.
        ASSERT_TRUE(v.uv.x >= 0 && v.uv.x <= 1 && v.uv.y >= 0 && v.uv.y <= 1) << v.uv.x << ", " << v.uv.y;
    }
}

TEST_P(EveryPart, TrianglesFaceTheirVertexNormals) {
    for (std::size_t t = 0; t < mesh.TriangleCount(); ++t) {
        Vec3 g = FaceNormal(mesh, t);
        // Comes before Normalize, which has no direction to give for a zero vector.
        ASSERT_GT(Length(g), 0.0f) << "triangle " << t << " has no area at " << Str(Pos(mesh, 3 * t));
        Vec3 gn = Normalize(g);
        const Vec3 n0 = mesh.vertices[mesh.indices[3 * t]].normal;
        bool flat = true;
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& v = mesh.vertices[mesh.indices[3 * t + k]];
            // Only requires less than 90 degrees between face and vertex normal, because smooth
            // normals may lean away from their facet.
            ASSERT_GT(Dot(gn, v.normal), 0.0f) << "triangle " << t << " winds against the normal at " << Str(v.position);
            flat = flat && Length(v.normal - n0) < 1e-6f;
        }
        // Where all three normals agree the surface is flat: they must be its normal.
        if (flat) {
            // A cosine of 0.9999 allows about 0.8 degrees, which leaves room for rounding but not
            // for a normal taken from a neighbouring face.
            ASSERT_GT(Dot(gn, n0), 0.9999f) << "flat triangle " << t << " at " << Str(Pos(mesh, 3 * t));
        }
    }
}

// Smooth normals follow the facets around them: a vertex normal is no further
// from any face at its position than those faces are from each other.
TEST_P(EveryPart, NormalsFollowTheFacetsAroundThem) {
    const std::vector<std::uint32_t> id = WeldPositions(mesh, 1e-5f);
    // Indexed by welded id, so the vertices on both sides of a sharp edge see all the faces that
    // meet at their position.
    std::vector<std::vector<Vec3>> around(mesh.vertices.size());
    for (std::size_t t = 0; t < mesh.TriangleCount(); ++t) {
        Vec3 g = Normalize(FaceNormal(mesh, t));
        for (int k = 0; k < 3; ++k) around[id[mesh.indices[3 * t + k]]].push_back(g);
    }
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const std::vector<Vec3>& faces = around[id[i]];
        float spread = 1;  // cosine of the widest angle between two of the faces
        for (std::size_t a = 0; a < faces.size(); ++a)
            for (std::size_t b = a + 1; b < faces.size(); ++b) spread = std::min(spread, Dot(faces[a], faces[b]));
        // The widest angle between the faces plus 2 degrees of slack. Faces at right angles give a
        // spread of 0 and a limit of cos 92°, about -0.035; a flat patch gives 1 and cos 2°, about
        // 0.9994. Without the clamp, rounding could push the dot product past 1 and acos would
        // return NaN.
        const float allowed = std::cos(std::acos(std::clamp(spread, -1.0f, 1.0f)) + 2.0f * kDegToRad);
        for (Vec3 g : faces)
            ASSERT_GE(Dot(g, mesh.vertices[i].normal), allowed)
                << "normal " << Str(mesh.vertices[i].normal) << " at " << Str(mesh.vertices[i].position)
                << " strays from face " << Str(g);
    }
}

TEST_P(EveryPart, IsAClosedConsistentlyWoundSolid) {
    const std::vector<std::uint32_t> id = WeldPositions(mesh, 1e-5f);
    // Counts each edge by direction, from one welded id to the next, so the two triangles beside
    // an edge enter it under opposite keys.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (std::size_t t = 0; t < mesh.TriangleCount(); ++t) {
        std::uint32_t w[3] = {id[mesh.indices[3 * t]], id[mesh.indices[3 * t + 1]], id[mesh.indices[3 * t + 2]]};
        // Looks at welded ids, so it also catches slivers whose corners are distinct vertices less
        // than the weld distance apart.
        ASSERT_TRUE(w[0] != w[1] && w[1] != w[2] && w[0] != w[2])
            << "triangle " << t << " collapses at " << Str(Pos(mesh, 3 * t));
        for (int k = 0; k < 3; ++k) ++directed[{w[k], w[(k + 1) % 3]}];
    }
    int bad = 0;
    for (const auto& [edge, uses] : directed) {
        auto back = directed.find({edge.second, edge.first});
        int reverse = back == directed.end() ? 0 : back->second;
        // In a closed, evenly wound surface every edge is used once each way. A hole shows up as a
        // reverse count of 0, and a neighbour wound the wrong way as two uses in one direction.
        if (uses != 1 || reverse != 1) {
            // Describes only the first five bad edges but counts them all, so a badly broken mesh
            // does not flood the output.
            if (++bad <= 5) {
                Vec3 p{};
                // Ids do not store a position, so one is taken from a vertex that carries the id.
                for (std::size_t i = 0; i < id.size(); ++i)
                    if (id[i] == edge.first) p = mesh.vertices[i].position;
                ADD_FAILURE() << "edge from " << Str(p) << " used " << uses << " times this way and " << reverse
                              << " back";
            }
        }
    }
    EXPECT_EQ(bad, 0);
    // The edge check would also accept a surface that is turned inside out as a whole; only the
    // sign of the volume tells the two apart.
    EXPECT_GT(SignedVolume(mesh), 0.0) << "the surface is wound inside out";
}

// A class of its own so that it can be instantiated with the filtered list, while it still
// inherits the mesh set-up.
class StarShapedPart : public EveryPart {};

TEST_P(StarShapedPart, NormalsPointOutOfTheBody) {
    const Part& part = GetParam();
    const Vec3 centre = mesh.Bounds().Center();
    for (const MeshVertex& v : mesh.vertices) {
        Vec3 core = centre;
        if (part.outward == Outward::FromCircle) {
            Vec3 flat{v.position.x, 0, v.position.z};
            // The point on the circle nearest to the vertex. For a vertex at (0, 0.05, 0.85) and a
            // circle of 0.925, the core is (0, 0, 0.925) and the offset (0, 0.05, -0.075), so a
            // normal on the inner wall has to point towards the axis.
            core = Normalize(flat) * part.circle;
        }
        ASSERT_GT(Dot(v.normal, v.position - core), 0.0f) << "at " << Str(v.position) << " normal " << Str(v.normal);
    }
}

TEST_P(EveryPart, SameParametersGiveTheSameMesh) {
    MeshData again = GetParam().make();
    ASSERT_EQ(again.indices, mesh.indices);
    ASSERT_EQ(again.vertices.size(), mesh.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const MeshVertex &a = mesh.vertices[i], &b = again.vertices[i];
        // Compared exactly, with no tolerance: the same input must run through the same
        // arithmetic.
        ASSERT_TRUE(a.position == b.position && a.normal == b.normal && a.uv == b.uv) << "vertex " << i;
    }
}

std::vector<Part> StarShapedParts() {
    std::vector<Part> out;
    for (Part& p : Parts())
        if (p.outward != Outward::NotChecked) out.push_back(p);
    return out;
}

// GoogleTest builds test names from these strings, so each part's name must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Meshes, EveryPart, ::testing::ValuesIn(Parts()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Meshes, StarShapedPart, ::testing::ValuesIn(StarShapedParts()),
                         [](const auto& info) { return info.param.name; });

// --- sizes ------------------------------------------------------------------------

// Hull of a circle of r1 at distance d and one of r0 at the centre.
double TeardropArea(double d, double r1, double r0) {
    // alpha is the tilt of the straight flanks, and r1 - r0 may not exceed d. The large circle
    // contributes a sector of pi + 2 alpha, the small one pi - 2 alpha, and each flank a trapezoid
    // of flank * (r0 + r1) / 2. For 0.75, 0.33 and 0.2, alpha is about 0.174, flank about 0.739,
    // and the area 0.190 + 0.056 + 0.391 = 0.637.
    double alpha = std::asin((r1 - r0) / d);
    double flank = std::sqrt(d * d - (r1 - r0) * (r1 - r0));
    return 0.5 * r1 * r1 * (kPiD + 2 * alpha) + 0.5 * r0 * r0 * (kPiD - 2 * alpha) + flank * (r0 + r1);
}

double RoundedBoxVolume(double a, double b, double c, double r) {
    // Shrinks the box by r on every side, then adds the rounding: six slabs, twelve quarter
    // cylinders and eight corners that make one sphere. For 1 x 0.5 x 2 with r = 0.2 the core is
    // 0.6 x 0.1 x 1.6, and the sum is 0.096 + 0.472 + 0.289 + 0.034, about 0.891.
    double x = a - 2 * r, y = b - 2 * r, z = c - 2 * r;
    return x * y * z + 2 * r * (x * y + y * z + x * z) + kPiD * r * r * (x + y + z) + 4.0 / 3.0 * kPiD * r * r * r;
}

struct Volume {
    const char* name;
    std::function<MeshData()> make;
    double expected;
    double tolerance;  // relative; the facets cut a little off every curve
};

TEST(PartSizes, EnclosedVolumeMatchesTheShape) {
    const double pi = kPiD;
    const Volume cases[] = {
        {"sharp disc", [] { return Disc({.radius = 0.4f, .thickness = 0.2f, .bevel = 0}); }, pi * 0.4 * 0.4 * 0.2, 0.005},
        {"sharp ring", [] { return Ring({.innerRadius = 0.85f, .outerRadius = 1, .height = 0.15f, .bevel = 0}); },
         pi * (1 - 0.85 * 0.85) * 0.15, 0.005},
        {"torus", [] { return Torus({.majorRadius = 1, .minorRadius = 0.08f}); }, 2 * pi * pi * 1 * 0.08 * 0.08, 0.03},
        {"sharp bearing",
         [] {
             // The expected volume counts the cap twice, once on each side of the race.
             return Bearing(
                 {.radius = 0.3f, .height = 0.22f, .chamfer = 0, .capRadius = 0.2f, .capHeight = 0.03f, .capChamfer = 0});
         },
         pi * 0.3 * 0.3 * 0.22 + 2 * pi * 0.2 * 0.2 * 0.03, 0.01},
        {"sharp lobe",
         [] { return Lobe({.distance = 0.75f, .radius = 0.33f, .neckWidth = 0.4f, .thickness = 0.18f, .bevel = 0}); },
         TeardropArea(0.75, 0.33, 0.2) * 0.18, 0.01},
        {"lobe with a through hole",
         [] {
             // The depth of 1 exceeds the thickness of 0.18, so the expected volume loses the
             // hole's area over the full height.
             return Lobe({.distance = 0.75f,
                          .radius = 0.33f,
                          .neckWidth = 0.4f,
                          .thickness = 0.18f,
                          .bevel = 0,
                          .holeRadius = 0.15f,
                          .holeDepth = 1});
         },
         (TeardropArea(0.75, 0.33, 0.2) - pi * 0.15 * 0.15) * 0.18, 0.01},
        {"sharp box",
         [] {
             return RoundedBox({.size = {1, 0.5f, 2}, .radius = 0});
         },
         1.0, 1e-5},
        {"rounded box",
         [] {
             return RoundedBox({.size = {1, 0.5f, 2}, .radius = 0.2f, .segments = 8});
         },
         RoundedBoxVolume(1, 0.5, 2, 0.2), 0.01},
    };
    for (const Volume& c : cases) {
        MeshData m = c.make();
        // The tolerance is relative, so it is scaled by the expected volume to get the absolute
        // margin. The volume is signed, so an inside-out mesh fails too.
        EXPECT_NEAR(SignedVolume(m), c.expected, c.expected * c.tolerance) << c.name;
    }
}

struct Probe {
    const char* name;
    std::function<MeshData()> make;
    float x, z;
    std::vector<float> heights;  // where a vertical line through (x, z) meets the surface
};

TEST(PartSizes, VerticalLinesMeetTheSurfaceAtTheExpectedHeights) {
    LobeParams cup;
    cup.holeRadius = 0.15f;
    cup.holeDepth = 0.12f;
    // The cup probe point turned by 120 degrees, a third of a circle, so that it lands in the
    // second of three arms.
    const Vec3 secondArm = Quat::AngleAxis(120, {0, 1, 0}) * Vec3{0.76f, 0, 0.01f};
    // The cup is sunk from the top face: 0.09 - 0.12 puts its floor at -0.03. The hub and the
    // necks are overlapping solids, so a line near the middle meets both and gives four heights.
    // An empty list means the line misses the surface.
    const Probe cases[] = {
        {"disc, middle", [] { return Disc(); }, 0.05f, 0.03f, {-0.1f, 0.1f}},
        {"disc, past the rim", [] { return Disc(); }, 0.41f, 0, {}},
        {"ring, on the band", [] { return Ring(); }, 0.01f, 0.925f, {-0.075f, 0.075f}},
        {"ring, in the hole", [] { return Ring(); }, 0.3f, 0.2f, {}},
        {"torus, top of the tube", [] { return Torus(); }, 0, 1, {-0.08f, 0.08f}},
        {"bearing, on the cap", [] { return Bearing(); }, 0.02f, 0.01f, {-0.14f, 0.14f}},
        {"bearing, on the race", [] { return Bearing(); }, 0.25f, 0, {-0.11f, 0.11f}},
        {"lobe, end", [] { return Lobe(); }, 0.77f, 0.01f, {-0.09f, 0.09f}},
        {"lobe, neck", [] { return Lobe(); }, -0.1f, 0, {-0.09f, 0.09f}},
        {"lobe, flank", [] { return Lobe(); }, 0.4f, 0.2f, {-0.09f, 0.09f}},
        {"lobe, beside the flank", [] { return Lobe(); }, 0.4f, 0.3f, {}},
        {"lobe, past the tip", [] { return Lobe(); }, 1.09f, 0, {}},
        {"lobe, in the cup", [=] { return Lobe(cup); }, 0.77f, 0.01f, {-0.09f, -0.03f}},
        {"lobe, in a through hole",
         [=] {
             // A captured variable is const inside the lambda, so the depth is changed on a copy.
             LobeParams p = cup;
             p.holeDepth = 0.5f;
             return Lobe(p);
         },
         0.77f,
         0.01f,
         {}},
        {"lobe, beside the cup", [=] { return Lobe(cup); }, 0.75f, 0.2f, {-0.09f, 0.09f}},
        {"box",
         [] {
             return RoundedBox({.size = {1, 0.5f, 2}, .radius = 0.1f});
         },
         0.2f,
         0.3f,
         {-0.25f, 0.25f}},
        {"spinner, hub with the three necks", [] { return SpinnerBody(3); }, 0.05f, 0.02f, {-0.1f, -0.09f, 0.09f, 0.1f}},
        {"spinner, cup of the second arm", [=] { return SpinnerBody(3, cup); }, secondArm.x, secondArm.z, {-0.09f, -0.03f}},
    };
    for (const Probe& c : cases) {
        std::vector<float> got = HeightsAt(c.make(), c.x, c.z);
        // Stops the test on a wrong count, because the loop below reads both lists by the same
        // index.
        ASSERT_EQ(got.size(), c.heights.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.heights[i], 1e-4f) << c.name;
    }
}

// --- the spinner body ------------------------------------------------------------

class SpinnerArms : public ::testing::TestWithParam<int> {
protected:
    static LobeParams Arm() {
        LobeParams l;
        l.holeRadius = 0.12f;
        return l;
    }
};

TEST_P(SpinnerArms, TurningByOneArmMapsTheBodyOntoItself) {
    const int n = GetParam();
    // 48 hub segments divide evenly by 1, 2, 3, 4 and 12 arms, but not by 5 or 7. A turn of 72
    // degrees would cover 9.6 segments and land between vertices, so for those counts the body has
    // to settle on a different number.
    const MeshData m = SpinnerBody(n, Arm(), DiscParams{.segments = 48});
    PointGrid grid(1e-4f);
    for (std::size_t i = 0; i < m.vertices.size(); ++i) grid.Add(m.vertices[i].position, static_cast<std::uint32_t>(i));
    const Quat step = Quat::AngleAxis(360.0f / static_cast<float>(n), {0, 1, 0});
    for (const MeshVertex& v : m.vertices) {
        Vec3 p = step * v.position, nrm = step * v.normal;
        // Several vertices can share a position along a sharp edge. Without the normal test, Find
        // might return one that belongs to another face.
        long long match = grid.Find(p, 1e-4f,
                                    [&](std::uint32_t j) { return Length(m.vertices[j].normal - nrm) < 1e-3f; });
        ASSERT_GE(match, 0) << "nothing at " << Str(p) << " with normal " << Str(nrm) << " (from " << Str(v.position)
                            << ")";
    }
}

TEST_P(SpinnerArms, ReachesTheLobeTipsAndKeepsItsThickness) {
    const int n = GetParam();
    const LobeParams l = Arm();
    // Passed in explicitly so the expected height is known: at 0.2 the hub is thicker than the
    // arms and sets the body's extent in Y.
    const DiscParams hub{.radius = 0.4f, .thickness = 0.2f};
    const MeshData m = SpinnerBody(n, l, hub);
    // The farthest point from the Y axis is a lobe's tip, at the lobe's distance plus its radius.
    EXPECT_NEAR(m.RadiusXZ(), l.distance + l.radius, 1e-4f);
    const MeshBounds b = m.Bounds();
    EXPECT_NEAR(b.max.x, l.distance + l.radius, 1e-4f) << "the first arm lies along +X";
    EXPECT_NEAR(b.min.y, -hub.thickness / 2, 1e-5f);
    EXPECT_NEAR(b.max.y, hub.thickness / 2, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Counts, SpinnerArms, ::testing::Values(1, 2, 3, 4, 5, 7, 12),
                         [](const auto& info) { return "Arms" + std::to_string(info.param); });

// --- appending ---------------------------------------------------------------------

TEST(AppendMesh, FlatteningTransformStillGivesUnitNormals) {
    MeshData m;
    // A scale of 0 in Y makes the matrix singular, so there is no inverse from which to derive
    // normals, and Append needs another way to reach unit length. Flattened triangles may lose
    // their area, so only the vertex count and the normals are checked.
    m.Append(Torus(), Mat4::TRS({}, Quat::Euler(30, 0, 0), {1, 0, 1}));
    ASSERT_EQ(m.vertices.size(), Torus().vertices.size());
    for (const MeshVertex& v : m.vertices) ASSERT_NEAR(Length(v.normal), 1.0f, 1e-4f) << Str(v.position);
}

}  // namespace
}  // namespace tw
