// What the engine keeps between questions about objects: each object's world placement
// and activity, and the class of each component. Every case warms what is kept, changes
// something, and compares the kept answer with one worked out from scratch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/World.h"
#include "platform/Physics.h"
#include "support/Support.h"

namespace tw {
namespace {

// ---- From scratch --------------------------------------------------------------

struct Placement {
    // Starts at the default Mat4, as rotation does at the default Quat. FromScratch multiplies
    // straight onto both, so a root comes out as its own local placement only while those defaults
    // are the identity.
    Mat4 world;
    Quat rotation;
    // Must start at ones, because the scales down the chain are multiplied into it and a zero
    // would stay zero all the way to the leaf.
    Vec3 scale{1, 1, 1};
};

// Composed from the root down through parent(), with nothing kept.
Placement FromScratch(const GameObject& o) {
    // Filled from the object up to its root, then read backwards below. For D under C under B
    // under A it holds D, C, B, A, and the product becomes A * B * C * D. The order matters
    // because matrix and quaternion products do not commute.
    std::vector<const GameObject*> chain;
    for (const GameObject* p = &o; p; p = p->parent()) chain.push_back(p);
    Placement r;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Transform& t = (*it)->transform();
        r.world = r.world * Mat4::TRS(t.localPosition(), t.localRotation(), t.localScale());
        // Rotation is multiplied up on its own instead of being taken out of the matrix, where
        // uneven scales under turned parents would distort it.
        r.rotation = r.rotation * t.localRotation();
        // Turns between the levels are ignored here. For scales (2,2,2), (1,0.5,1), (1,1,1) and
        // (1,1,3) from root to leaf the result is (2,1,6).
        r.scale = Scale(r.scale, t.localScale());
    }
    return r;
}

// One hidden object anywhere on the way up, the object itself included, makes the answer false.
// Being alive is asked of the object alone, after the walk, and not of its parents.
bool ActiveFromScratch(const GameObject& o) {
    for (const GameObject* p = &o; p; p = p->parent())
        if (!p->activeSelf()) return false;
    return o.alive();
}

// Checks every kept answer of one object against the walk from its root. The walk reads only local
// values and parents, so working it out first asks none of the world questions being tested.
// SCOPED_TRACE puts the object's name on each failure.
void ExpectKeptMatchesScratch(const GameObject& o) {
    SCOPED_TRACE(o.name());
    const Placement want = FromScratch(o);
    const Transform& t = o.transform();
    const Mat4 m = t.localToWorld();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(m.m[c][r], want.world.m[c][r], 1e-4f) << "matrix " << c << "," << r;
    // The comparison below is by memory, so 0 and -0 count as different although == would call
    // them equal. Both values come from the engine; the from-scratch position wp is held only to a
    // tolerance.
    const Vec3 p = t.position(), wp = want.world.Translation(), mp = m.Translation();
    // Where it is, and its matrix's translation, come from the same sums: equal to the bit.
    EXPECT_EQ(std::memcmp(&p, &mp, sizeof p), 0) << "position() " << p.x << "," << p.y << "," << p.z
                                                 << " is not the matrix's " << mp.x << "," << mp.y << "," << mp.z;
    EXPECT_NEAR(p.x, wp.x, 1e-4f);
    EXPECT_NEAR(p.y, wp.y, 1e-4f);
    EXPECT_NEAR(p.z, wp.z, 1e-4f);
    // Compared component by component, which is stricter than comparing turns: q and -q turn
    // everything alike, yet would fail here. The kept rotation must therefore carry the same sign
    // as the product from the root down.
    const Quat q = t.rotation();
    EXPECT_NEAR(q.x, want.rotation.x, 1e-5f);
    EXPECT_NEAR(q.y, want.rotation.y, 1e-5f);
    EXPECT_NEAR(q.z, want.rotation.z, 1e-5f);
    EXPECT_NEAR(q.w, want.rotation.w, 1e-5f);
    const Vec3 s = t.lossyScale();
    EXPECT_NEAR(s.x, want.scale.x, 1e-5f);
    EXPECT_NEAR(s.y, want.scale.y, 1e-5f);
    EXPECT_NEAR(s.z, want.scale.z, 1e-5f);
    EXPECT_EQ(o.activeInHierarchy(), ActiveFromScratch(o));
}

// The tolerance holds for each axis separately, so two points may lie up to about 1.73 times as
// far apart and still pass.
void ExpectNear(Vec3 a, Vec3 b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Asks every question of every object, so that all of it is kept before the next change.
void Warm(const std::vector<GameObject*>& all) {
    // The answers are thrown away; asking is the whole point. A change made without this step
    // could meet nothing kept, and a stale answer would then go unnoticed.
    for (GameObject* o : all) {
        (void)o->transform().localToWorld();
        (void)o->transform().rotation();
        (void)o->activeInHierarchy();
    }
}

// ---- Components ----------------------------------------------------------------

std::vector<std::string> events;

struct Shape : Component {};  // a game's own base class, never registered itself
struct Round : Shape {};
struct Square final : Shape {};
// Does not derive from Component, so getting here from a Component pointer is a cast across to a
// sibling base, which depends on the object's real class.
struct Tagged {  // an interface beside Component
    virtual ~Tagged() = default;
    virtual std::string tag() const = 0;
};
// With two polymorphic bases, the Tagged part sits at another address than the Component part. A
// lookup for Tagged has to return the adjusted pointer, not the component's address under another
// type.
struct Labelled : Component, Tagged {
    std::string tag() const override { return "labelled"; }
};
// Reports, from the callbacks of its own removal, what its object's lookups find.
struct Leaving : Shape {
    void OnDisable() override { Report("disable"); }
    void OnDestroy() override { Report("destroy"); }
    // Writes one line such as "disable: another, 1/1": which Shape is found first, then the number
    // of components by GetComponents and by ForEachComponent. The two counts come from separate
    // calls, so a component dropped from one listing but not the other shows up.
    void Report(const std::string& when) {
        Shape* found = gameObject().GetComponent<Shape>();
        int all = 0;
        gameObject().ForEachComponent([&](Component&) { ++all; });
        events.push_back(when + ": " +
                         (found == this ? "itself"
                          : found       ? "another"
                                        : "none") +
                         ", " + std::to_string(gameObject().GetComponents<Component>().size()) + "/" +
                         std::to_string(all));
    }
};
// Records what its object's activity reads as from inside its callbacks.
struct Watcher : Component {
    // Set by the test right after adding the component and before awakening, so that the callbacks
    // have a name to report.
    std::string label;
    void OnEnable() override { Note("enable"); }
    void OnDisable() override { Note("disable"); }
    void Note(const std::string& what) {
        events.push_back(what + " " + label + (gameObject().activeInHierarchy() ? " active" : " inactive"));
    }
};

// Handed to the harness's test assets. The strings are the names that Add looks up later, so a new
// component class used through Add needs a line here. Shape is left out on purpose, as lookups by
// an unregistered base are part of what is tested.
void Register(ComponentRegistry& r) {
    r.Add<Round>("Round");
    r.Add<Square>("Square");
    r.Add<Labelled>("Labelled");
    r.Add<Leaving>("Leaving");
    r.Add<Watcher>("Watcher");
}

class ObjectCache : public ::testing::Test {
protected:
    void SetUp() override {
        // The list belongs to the namespace and not to the fixture, so entries of an earlier case
        // would otherwise still be in it when a later one compares the whole list.
        events.clear();
        h.Load("Empty");
    }
    World& world() { return h.runtime().world(); }
    // Creates an object, gives it its local placement and records it in all. Since a parent has to
    // exist before its child is made, all starts out with parents ahead of children; later parent
    // changes can break that order.
    GameObject& Make(const std::string& name, GameObject* parent, Vec3 position, Vec3 euler = {}, Vec3 scale = {1, 1, 1}) {
        GameObject& o = world().CreateObject(name, parent);
        o.transform().SetLocalPosition(position);
        o.transform().SetLocalEulerAngles(euler);
        o.transform().SetLocalScale(scale);
        all.push_back(&o);
        return o;
    }
    // The cast is unchecked: T must be the class registered under the given name, or a base of it.
    // The name must be registered too, since the result of Find is dereferenced directly.
    template <class T = Component>
    T& Add(GameObject& o, const std::string& type) {
        return static_cast<T&>(world().AddComponent(o, *h.runtime().registry().Find(type)));
    }
    // Members are destroyed in reverse order of declaration, so this has to stay above h for the
    // harness to go first.
    ComponentType handMade;  // outlives the harness's world, which points at it
    Harness h{test::TestAssets(Register)};
    // Plain pointers without ownership. Destroyed objects stay listed, which works only as long as
    // they have not yet been freed.
    std::vector<GameObject*> all;
};

// ---- Placement -------------------------------------------------------------------

TEST_F(ObjectCache, EveryChangeOfPlacementReachesWhatIsKeptBelowIt) {
    // A:  B ─ C ─ D   and E;   F on its own.
    GameObject& a = Make("A", nullptr, {1, 2, 3}, {10, 20, 30}, {2, 2, 2});
    GameObject& b = Make("B", &a, {0, 1, 0}, {0, 45, 0}, {1, 0.5f, 1});
    GameObject& c = Make("C", &b, {1, 0, 0}, {30, 0, 0});
    GameObject& d = Make("D", &c, {0, 0, 2}, {}, {1, 1, 3});
    GameObject& e = Make("E", &a, {-1, 0, 0});
    GameObject& f = Make("F", nullptr, {5, 0, 0}, {0, 0, 90});
    // The changes capture the test's locals by reference, so they may run only inside the test
    // body, as the loop below does.
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The steps build on each other: each starts from the hierarchy the one before it left. Moving
    // or removing one changes what the later ones test.
    const Step steps[] = {
        {"a local position",
         [&] {
             b.transform().SetLocalPosition({0, 3, -1});
         }},
        {"a local rotation at the root", [&] { a.transform().SetLocalRotation(Quat::Euler(-40, 5, 60)); }},
        {"a local scale at the root",
         [&] {
             a.transform().SetLocalScale({1, 3, 0.5f});
         }},
        {"local Euler angles",
         [&] {
             c.transform().SetLocalEulerAngles({0, 90, 10});
         }},
        {"a turn in the object's own space",
         [&] {
             b.transform().Rotate({0, 0, 35});
         }},
        {"a turn in world space",
         [&] {
             b.transform().Rotate({0, 1, 0}, 50, Space::World);
         }},
        {"a world position",
         [&] {
             d.transform().SetPosition({4, 4, 4});
         }},
        {"a world rotation", [&] { d.transform().SetRotation(Quat::Euler(15, 25, 35)); }},
        {"a parent changed, keeping the local placement", [&] { c.transform().SetParent(&f.transform(), false); }},
        {"a move of the new parent",
         [&] {
             // C and D hang below F by now, so both have to follow this move.
             f.transform().SetLocalPosition({-3, 1, 7});
         }},
        {"the old parent moved",
         [&] {
             // B has lost C, and D with it. Neither may follow B any longer, while B's own answers
             // must change.
             b.transform().SetLocalPosition({9, 9, 9});
         }},
        {"to the top level, keeping the local placement", [&] { c.transform().SetParent(nullptr, false); }},
        {"under a deep object", [&] { e.transform().SetParent(&d.transform(), false); }},
        {"a root above a chain of four", [&] { c.transform().SetLocalRotation(Quat::Euler(70, 0, 0)); }},
    };
    Warm(all);
    // Objects are checked straight after the change, before anything is warmed again. They are
    // asked in order of creation, so once C hangs below F it is asked before its new parent, whose
    // own answer must then be worked out on the way.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        for (GameObject* o : all) ExpectKeptMatchesScratch(*o);
        Warm(all);
    }
}

// Euler turns are remembered for the last few angles asked. Two objects turned by more angles
// than are kept, in an irregular order, with angles that differ only in a sign of zero or a last
// bit, come out bit for bit as turns worked out afresh every time.
TEST_F(ObjectCache, TurnsByEulerAnglesAreTheSameRememberedOrNot) {
    // The next float above 2, about 2.0000002. A remembered turn matched by a rounded or
    // approximate angle would be handed out for it wrongly.
    const float tiny = std::nextafter(2.0f, 3.0f);
    // Seventeen angles, several of them close to (0, 2, 0): opposite sign, another axis, one bit
    // more, or a negative zero. Matching with == would take -0 for 0, so only a comparison by bits
    // tells them all apart.
    const std::vector<Vec3> angles = {{0, 2, 0},    {0, -2, 0},   {0, 0, -2},    {0, 0, 2},     {2, 0, 0},
                                      {-2, 0, 0},   {0, tiny, 0}, {-0.0f, 2, 0}, {0, 2, -0.0f}, {10, 20, 30},
                                      {30, 20, 10}, {0, 0.5f, 0}, {0, 1, 0},     {0, 3, 0},     {0, 4, 0},
                                      {1, 1, 1},    {-1, -1, -1}};
    GameObject& a = Make("a", nullptr, {});
    GameObject& b = Make("b", &a, {1, 0, 0});
    Quat wantA, wantB;
    // A fixed start makes the order of turns the same in every run. The unsigned arithmetic wraps
    // by definition, so overflow is harmless.
    std::uint32_t s = 12345;
    for (int i = 0; i < 600; ++i) {
        s = s * 1664525u + 1013904223u;
        // Runs of one angle, and jumps between many.
        const Vec3 e = angles[(s >> 16) % (i % 50 < 25 ? 3 : angles.size())];
        // In the first 25 of every 50 turns a draws from the first three angles only, in the rest
        // from all seventeen: turn 10 takes one of 0 to 2, turn 30 one of 0 to 16. Repeats and
        // misses both occur.
        a.transform().Rotate(e, Space::Self);
        // Built up by the same steps in the same order as the object's turn, normalizing after
        // each one. Normalizing only at the end would round differently and break the match by
        // bits.
        wantA = (wantA * Quat::Euler(e)).Normalized();
        // Other bits of the same number choose b's turn, so the two objects interleave with
        // different angles. b is a child of a, but its local rotation must show nothing of a's
        // turns.
        const Vec3 f = angles[(s >> 8) % angles.size()];
        b.transform().Rotate(f, Space::Self);
        wantB = (wantB * Quat::Euler(f)).Normalized();
        const Quat gotA = a.transform().localRotation(), gotB = b.transform().localRotation();
        // Stops at the first difference, because the expected rotations accumulate and every later
        // turn would most likely differ as well.
        ASSERT_EQ(std::memcmp(&gotA, &wantA, sizeof gotA), 0) << "turn " << i;
        ASSERT_EQ(std::memcmp(&gotB, &wantB, sizeof gotB), 0) << "turn " << i;
    }
}

// Most objects are only ever asked where they are, and their matrix is made when first
// asked for. Whichever comes first, after whatever change, the two agree to the bit, and
// the matrix is the product of the parent's with the local one, as composed from the root.
TEST_F(ObjectCache, WhereAnObjectIsAndItsMatrixAgreeToTheBitWhicheverIsAskedFirst) {
    // The seed fixes the generator's numbers, but standard libraries may turn them into floats
    // differently. Nothing below may rely on particular values.
    std::mt19937 rng(7);
    // The scale range stays clear of zero, so no link flattens the ones below it.
    std::uniform_real_distribution<float> any(-3.7f, 3.7f), angle(-179.0f, 179.0f), scale(0.3f, 2.3f);
    GameObject* parent = nullptr;
    for (int i = 0; i < 5; ++i)
        parent = &Make("link" + std::to_string(i), parent, {any(rng), any(rng), any(rng)},
                       {angle(rng), angle(rng), angle(rng)}, {scale(rng), scale(rng), scale(rng)});
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The object goes by round modulo 5, the kind of change by 3 and the order of asking by 2.
        // All 30 combinations come up in 30 rounds, and 60 rounds pass through them twice. Round 7
        // moves link2 and asks for matrices first.
        Transform& moved = all[static_cast<size_t>(round) % all.size()]->transform();
        if (round % 3 == 0) moved.Rotate({0, angle(rng), 0});
        else if (round % 3 == 1) moved.SetLocalPosition({any(rng), any(rng), any(rng)});
        else moved.SetLocalScale({scale(rng), scale(rng), scale(rng)});
        const bool positionFirst = round % 2 == 0;
        for (GameObject* o : all) {
            const Transform& t = o->transform();
            Vec3 p{};
            if (positionFirst) p = t.position();
            const Mat4 m = t.localToWorld();
            if (!positionFirst) p = t.position();
            const Vec3 mp = m.Translation();
            EXPECT_EQ(std::memcmp(&p, &mp, sizeof p), 0) << o->name() << ": position " << p.x << "," << p.y << ","
                                                         << p.z << ", matrix " << mp.x << "," << mp.y << "," << mp.z;
            // A root is compared with its local matrix alone. For the others the parent's matrix
            // is asked after the object's own, so asking for it cannot have prepared the answer
            // under test.
            const Transform* up = t.parent();
            const Mat4 local = Mat4::TRS(t.localPosition(), t.localRotation(), t.localScale());
            const Mat4 want = up ? up->localToWorld() * local : local;
            EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0) << o->name() << ": the matrix is not parent x local";
        }
    }
}

TEST_F(ObjectCache, AParentChangeKeepingTheWorldPlacementKeepsItAndWhatIsBelow) {
    // All objects here keep scale 1, so under each new parent there is a local placement that
    // gives B exactly its old world placement, up to rounding.
    GameObject& a = Make("A", nullptr, {1, 2, 3}, {0, 30, 0});
    GameObject& b = Make("B", &a, {0, 1, 0}, {20, 0, 0});
    GameObject& c = Make("C", &b, {2, 0, 0}, {0, 0, 40});
    GameObject& f = Make("F", nullptr, {5, 0, 0}, {0, 0, 90});
    // B starts under A, goes to F, then to the top level and back to A, so both a parent and no
    // parent occur as the old and as the new place.
    const Transform* targets[] = {&f.transform(), nullptr, &a.transform()};
    for (const Transform* to : targets) {
        SCOPED_TRACE(to ? to->gameObject().name() : "the top level");
        Warm(all);
        const Vec3 wasB = b.transform().position(), wasC = c.transform().position();
        // Turning a vector compares what the rotation does. SetParent may come back with the
        // negated quaternion, which is the same turn but would fail component by component.
        const Vec3 forward = b.transform().rotation() * Vec3{0, 0, 1};
        // Casting const away is allowed because the objects themselves are not const; only the
        // array's element type is.
        b.transform().SetParent(const_cast<Transform*>(to), true);
        EXPECT_EQ(b.parent(), to ? &to->gameObject() : nullptr);
        ExpectNear(b.transform().position(), wasB, 1e-4f);
        // C's local placement is untouched, and it sits 2 units along B's x axis. It stays in
        // place only if B kept its rotation as well as its position.
        ExpectNear(c.transform().position(), wasC, 1e-4f);
        ExpectNear(b.transform().rotation() * Vec3{0, 0, 1}, forward, 1e-4f);
        for (GameObject* o : all) ExpectKeptMatchesScratch(*o);
    }
}

TEST_F(ObjectCache, AChainOf1024KeepsItsAnswersRightAfterChangesAnywhere) {
    constexpr int kDepth = 1024;
    GameObject* parent = nullptr;
    std::vector<GameObject*> chain;
    for (int i = 0; i < kDepth; ++i) {
        // The steps are kept tiny because they multiply up over the chain: 1.0001 to the power
        // 1024 is about 1.11 and 0.9999 about 0.90, so the numbers at the leaf stay moderate
        // enough for fixed tolerances.
        chain.push_back(
            &Make("L" + std::to_string(i), parent, {0.01f, 0.002f, 0}, {0, 0.3f, 0.1f}, {1.0001f, 1, 0.9999f}));
        // This points at the object and not into the vector, so growing the vector does not
        // disturb it.
        parent = chain.back();
    }
    GameObject& leaf = *chain.back();
    GameObject& middle = *chain[kDepth / 2];
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The leaf reads active for the first two steps, inactive while the middle is hidden, even
    // after its move to the top level, active once the middle is shown and back under the root,
    // and inactive when the root is hidden.
    const Step steps[] = {
        {"the root moves",
         [&] {
             chain.front()->transform().SetLocalPosition({3, -2, 1});
         }},
        {"the middle turns",
         [&] {
             middle.transform().Rotate({0, 25, 0});
         }},
        {"the middle is hidden", [&] { middle.SetActive(false); }},
        {"the middle goes to the top level", [&] { middle.transform().SetParent(nullptr, true); }},
        {"the middle is shown", [&] { middle.SetActive(true); }},
        {"the middle goes back under the root", [&] { middle.transform().SetParent(&chain.front()->transform(), false); }},
        {"the root is hidden", [&] { chain.front()->SetActive(false); }},
    };
    Warm(all);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        // The leaf first, so the whole chain below the change is worked out in one go.
        ExpectKeptMatchesScratch(leaf);
        // Links 0, 61, 122 and so on up to 976, 17 in all. Each check walks up to the root, so
        // checking all 1024 after each step would take over half a million visits at full depth.
        for (int i = 0; i < kDepth; i += 61) ExpectKeptMatchesScratch(*chain[static_cast<size_t>(i)]);
        Warm(all);
    }
    EXPECT_FALSE(leaf.activeInHierarchy());
}

TEST_F(ObjectCache, ADestroyedObjectIsWorkedOutAfreshThroughItsOldParents) {
    GameObject& root = Make("Root", nullptr, {1, 0, 0});
    GameObject& child = Make("Child", &root, {0, 2, 0}, {0, 90, 0});
    GameObject& grandchild = Make("Grandchild", &child, {0, 0, 3});
    Warm(all);
    // The pointers in all remain usable after this because freeing comes later, which is what lets
    // the loop below still question the destroyed objects.
    world().DestroyObject(child);  // outside callbacks: at once, though freed only later
    ASSERT_FALSE(child.alive());
    root.transform().SetLocalPosition({-5, 5, 0});
    root.transform().SetLocalRotation(Quat::Euler(0, 0, 45));
    // Includes the destroyed child and its grandchild. Their kept placements date from before the
    // root moved and turned, so they have to be renewed through parents that are still linked.
    for (GameObject* o : all) ExpectKeptMatchesScratch(*o);
    EXPECT_FALSE(grandchild.activeInHierarchy());
    EXPECT_TRUE(root.activeInHierarchy());
}

TEST_F(ObjectCache, ACloneAndAnInstanceStartFromTheirOwnPlacement) {
    GameObject& a = Make("A", nullptr, {1, 2, 3}, {0, 30, 0});
    GameObject& b = Make("B", &a, {0, 1, 0}, {20, 0, 0});
    b.SetActive(false);
    // Warmed before copying, so that A and B hold kept answers. A copy that took those over would
    // report its source's placement instead of its own.
    Warm(all);
    // Making the holder inside the call also records it in all. The clone keeps A's local
    // placement under a moved and turned parent, so its world placement must differ from A's.
    GameObject& clone = world().CloneObject(a, &Make("Holder", nullptr, {0, -4, 0}, {90, 0, 0}));
    GameObject& instance = h.runtime().Instantiate(b);
    all.push_back(&clone);
    all.push_back(clone.children().front());
    all.push_back(&instance);
    for (GameObject* o : all) ExpectKeptMatchesScratch(*o);
    // The instance is expected where B stands in the world. A is at (1,2,3) and its turn about y
    // leaves B's offset (0,1,0) unchanged, which gives (1,3,3).
    ExpectNear(instance.transform().position(), b.transform().position(), 1e-5f);
    EXPECT_FALSE(clone.children().front()->activeInHierarchy());
    EXPECT_FALSE(instance.activeInHierarchy());
}

// ---- Activity --------------------------------------------------------------------

TEST_F(ObjectCache, ActivityFollowsEveryFlagAndParentChangeUpAndDownAChain) {
    // Top ─ Mid ─ Low ─ Leaf, and Side, an inactive root.
    GameObject& top = Make("Top", nullptr, {});
    GameObject& mid = Make("Mid", &top, {});
    GameObject& low = Make("Low", &mid, {});
    GameObject& leaf = Make("Leaf", &low, {});
    GameObject& side = Make("Side", nullptr, {});
    side.SetActive(false);
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // Over these steps the leaf reads inactive three times, active, inactive, active, inactive
    // under Side, active twice, inactive after the quiet change and active at the end. The third
    // step matters most: showing the top must not wake what Low still hides.
    const Step steps[] = {
        {"the top hidden", [&] { top.SetActive(false); }},
        {"a middle one hidden under a hidden top", [&] { low.SetActive(false); }},
        {"the top shown, the middle one still hidden", [&] { top.SetActive(true); }},
        {"the middle one shown", [&] { low.SetActive(true); }},
        {"the leaf hidden", [&] { leaf.SetActive(false); }},
        {"the leaf shown", [&] { leaf.SetActive(true); }},
        {"moved under a hidden root", [&] { mid.transform().SetParent(&side.transform()); }},
        {"the hidden root shown", [&] { side.SetActive(true); }},
        {"moved to the top level", [&] { low.transform().SetParent(nullptr); }},
        {"set quietly, as the loader does", [&] { world().SetActiveQuietly(low, false); }},
        {"shown again", [&] { low.SetActive(true); }},
    };
    Warm(all);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        for (GameObject* o : all) EXPECT_EQ(o->activeInHierarchy(), ActiveFromScratch(*o)) << o->name();
        Warm(all);
    }
}

TEST_F(ObjectCache, CallbacksOfAnActivityChangeSeeTheNewActivity) {
    GameObject& top = Make("Top", nullptr, {});
    GameObject& below = Make("Below", &top, {});
    GameObject& other = Make("Other", nullptr, {});
    Add<Watcher>(top, "Watcher").label = "top";
    Add<Watcher>(below, "Watcher").label = "below";
    world().Awaken(top);
    world().Awaken(other);
    Warm(all);
    // Drops whatever awakening reported, so the list compared below begins with the first
    // SetActive.
    events.clear();
    top.SetActive(false);
    top.SetActive(true);
    // Both parents are active, so Below's activity does not change and no callback is expected
    // from this move.
    below.transform().SetParent(&other.transform());
    other.SetActive(false);
    below.transform().SetParent(nullptr);
    // Hiding reports the child before its parent, and showing reports the parent first. The last
    // two entries come from hiding Other and from moving Below out from under it.
    EXPECT_EQ(events,
              (std::vector<std::string>{"disable below inactive", "disable top inactive", "enable top active",
                                        "enable below active", "disable below inactive", "enable below active"}));
}

// ---- Components by class ---------------------------------------------------------

TEST_F(ObjectCache, ComponentsAreFoundByTheirClassAndEveryBase) {
    GameObject& o = Make("O", nullptr, {});
    GameObject& child = Make("Child", &o, {});
    // The order of adding decides the expected answers, since a lookup returns the first match:
    // the box is the first Collider and Round the first Shape. Rearranging these lines changes
    // what the checks below must say.
    auto& box = Add<BoxCollider>(o, "BoxCollider");
    auto& round = Add<Round>(o, "Round");
    auto& text = Add<Text>(o, "Text");
    auto& square = Add<Square>(o, "Square");
    auto& labelled = Add<Labelled>(o, "Labelled");
    auto& sphere = Add<SphereCollider>(o, "SphereCollider");
    auto& childSquare = Add<Square>(child, "Square");
    // Twice: the first time learns each class, the second reads what was learnt.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(o.GetComponent<Component>(), &box);
        EXPECT_EQ(o.GetComponent<Collider>(), &box);
        EXPECT_EQ(o.GetComponent<SphereCollider>(), &sphere);
        EXPECT_EQ(o.GetComponent<Shape>(), &round);
        EXPECT_EQ(o.GetComponent<Square>(), &square);
        EXPECT_EQ(o.GetComponent<const Text>(), &text);
        // The static_cast shifts the pointer to the Tagged part, so the lookup has to return that
        // address and not the start of the component.
        EXPECT_EQ(o.GetComponent<Tagged>(), static_cast<Tagged*>(&labelled));
        EXPECT_EQ(o.GetComponent<Image>(), nullptr);
        EXPECT_EQ(o.GetComponents<Shape>(), (std::vector<Shape*>{&round, &square}));
        EXPECT_EQ(o.GetComponents<Collider>(), (std::vector<Collider*>{&box, &sphere}));
        EXPECT_EQ(o.GetComponents<Component>().size(), 6u);
        EXPECT_EQ(child.GetComponent<Shape>(), &childSquare);
        // The child has a Square too. The object's own components have to be searched before those
        // of its children.
        EXPECT_EQ(o.GetComponentInChildren<Square>(), &square);
        EXPECT_EQ(o.GetComponentInChildren<Shape>(), &round);
        Component* asBase = &labelled;
        EXPECT_EQ(ComponentCast<Tagged>(asBase), static_cast<Tagged*>(&labelled));
        EXPECT_EQ(ComponentCast<Collider>(static_cast<Component*>(&sphere)), &sphere);
        EXPECT_EQ(ComponentCast<Shape>(static_cast<Component*>(&text)), nullptr);
        EXPECT_EQ(ComponentCast<const Round>(static_cast<const Component*>(&round)), &round);
        EXPECT_EQ(ComponentCast<Text>(static_cast<Component*>(nullptr)), nullptr);
    }
    EXPECT_EQ(round.classId(), detail::ComponentClassId<Round>());
    EXPECT_NE(round.classId(), square.classId());
}

TEST_F(ObjectCache, ARemovedComponentIsNotFoundFromItsOwnRemovalCallbacks) {
    GameObject& o = Make("O", nullptr, {});
    // Added before Round, so it would be the first Shape found if it were still listed during its
    // own removal.
    auto& leaving = Add<Leaving>(o, "Leaving");
    auto& round = Add<Round>(o, "Round");
    world().Awaken(o);
    leaving.DestroySelf();  // outside any callback: at once
    // Only Round is left by the time either callback runs. Had the component still been listed,
    // the lines would read "itself, 2/2".
    EXPECT_EQ(events, (std::vector<std::string>{"disable: another, 1/1", "destroy: another, 1/1"}));
    EXPECT_EQ(o.GetComponent<Shape>(), &round);
    EXPECT_EQ(o.GetComponents<Component>(), (std::vector<Component*>{&round}));

    // A destroyed object, still in memory until the frame ends, holds no component.
    world().DestroyObject(o);
    EXPECT_EQ(o.GetComponent<Component>(), nullptr);
    EXPECT_EQ(o.GetComponents<Shape>().size(), 0u);
}

TEST_F(ObjectCache, ClonesHandMadeTypesAndCopiesAreKnownByTheirClass) {
    GameObject& o = Make("O", nullptr, {});
    auto& round = Add<Round>(o, "Round");
    GameObject& clone = world().CloneObject(o, nullptr);
    Round* copy = clone.GetComponent<Round>();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &round);
    EXPECT_EQ(&copy->gameObject(), &clone);
    EXPECT_EQ(clone.GetComponent<Shape>(), copy);
    EXPECT_EQ(copy->classId(), round.classId());

    // A type put together by hand, not by the registry, is numbered by what it makes.
    handMade.name = "HandMade";
    // Makes a Square under a name that is not Square's, so the checks below can tell whether the
    // class number follows the name or the object made.
    handMade.create = [] { return std::make_unique<Square>(); };
    auto& made = world().AddComponent(o, handMade);
    EXPECT_EQ(made.classId(), detail::ComponentClassId<Square>());
    EXPECT_EQ(o.GetComponent<Square>(), &made);

    // Copies made outside the engine have no number until placed, and a slice is no Round.
    Round outside(round);
    // Copies only the Component part of a Round. Its real class is plain Component, so a cast to
    // Round must give null even though its source was one.
    Component slice(round);
    // Copying must not carry over the number of round, which has one. A slice with a copied number
    // would pass for a Round.
    EXPECT_EQ(outside.classId(), -1);
    // Without a number the cast still has to find the right class, so it cannot rely on classId()
    // alone.
    EXPECT_EQ(ComponentCast<Shape>(static_cast<Component*>(&outside)), &outside);
    EXPECT_EQ(ComponentCast<Round>(&slice), nullptr);
    EXPECT_EQ(ComponentCast<Component>(&slice), &slice);
}

}  // namespace
}  // namespace tw
