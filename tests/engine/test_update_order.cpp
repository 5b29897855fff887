// Every-frame callbacks run for every started, active and enabled component, in creation
// order, also when a callback makes, removes or destroys components on the way: none of
// the others loses its turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Engine.h"
#include "support/Support.h"

namespace tw {
namespace {

// Lets one of four tickers change the world from inside its own update, then checks which tickers
// ran in that frame and in the next. Tickers append to the shared log, which is cleared before a
// measured frame and filtered by prefix afterwards. A table of cases supplies the change, run from
// b's update through a one-shot hook, with the labels and error report expected. The fixture
// rebuilds a, b, c and d for each case, so no change leaks into the next.
std::vector<std::string> calls;

class Ticker : public Component {
public:
    std::string label;
    std::function<void(Ticker&)> onUpdate;  // run once, on the next Update
    // The label is logged before the hook runs, so b shows up even when its hook throws or
    // destroys it. Moving the hook into a local first makes it fire once and keeps the callable
    // alive should the component go away during the call.
    void Update() override {
        calls.push_back("update " + label);
        if (auto fn = std::exchange(onUpdate, nullptr)) fn(*this);
    }
    void FixedUpdate() override { calls.push_back("fixed " + label); }
};

// Has no every-frame callback: it must never be visited for one.
class Quiet : public Component {};

void Register(ComponentRegistry& r) {
    r.Add<Ticker>("Ticker");
    r.Add<Quiet>("Quiet");
}

class UpdateOrder : public ::testing::Test {
public:
    // gtest calls this before the test body, and the body calls it again per case. The pointer
    // lists are emptied along with the scene they point into, and a whole frame runs before the
    // log is cleared, so measured frames begin with tickers already started.
    void SetUp() override {
        calls.clear();
        tickers.clear();
        objects.clear();
        h.Load("Empty");
        for (const char* name : {"a", "b", "c", "d"}) {
            GameObject& o = w().CreateObject(name);
            Add<Quiet>(o, "Quiet");
            tickers.push_back(&Make(o, name));
            objects.push_back(&o);
        }
        for (GameObject* o : objects) w().Awaken(*o);
        h.Frames(1);
        calls.clear();
    }
    World& w() { return h.runtime().world(); }
    template <class T>
    T& Add(GameObject& o, const char* type) {
        // The cast is unchecked: the type string must be the name under which T was registered.
        return static_cast<T&>(w().AddComponent(o, *h.runtime().registry().Find(type)));
    }
    Ticker& Make(GameObject& o, const std::string& label) {
        auto& t = Add<Ticker>(o, "Ticker");
        t.label = label;
        return t;
    }
    // The labels updated in one frame, in order.
    std::vector<std::string> UpdatesOfOneFrame() {
        calls.clear();
        h.Frames(1);
        std::vector<std::string> out;
        // "update c2" passes the prefix test and yields "c2" once seven characters are cut;
        // fixed-step entries are skipped.
        for (const auto& c : calls)
            if (c.rfind("update ", 0) == 0) out.push_back(c.substr(7));
        return out;
    }
    using Labels = std::vector<std::string>;

    static HarnessOptions Options() {
        HarnessOptions o = test::TestAssets(Register);
        o.failOnError = false;  // the errors are the test's to read
        return o;
    }
    Harness h{Options()};
    std::vector<Ticker*> tickers;
    std::vector<GameObject*> objects;
};

TEST_F(UpdateOrder, ACallbackThatChangesTheComponentsLeavesTheRestInCreationOrder) {
    struct Case {
        const char* what;
        std::function<void(UpdateOrder&, Ticker&)> change;  // run from b's Update
        // The first list is for the frame in which b makes the change, the second for the one
        // following it. Destroying a shows the difference: a has already run when b acts, so the
        // first still holds a, b, c, d and the second b, c, d.
        Labels during, after;
        const char* error = nullptr;  // what the frame's error report must say
    };
    const Case cases[] = {
        {"nothing", [](UpdateOrder&, Ticker&) {}, {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        {"a later object destroyed",
         [](UpdateOrder& t, Ticker&) { t.h.runtime().Destroy(*t.objects[2]); },
         {"a", "b", "d"},
         {"a", "b", "d"}},
        {"an earlier object destroyed: the rest keep their turn",
         [](UpdateOrder& t, Ticker&) { t.h.runtime().Destroy(*t.objects[0]); },
         {"a", "b", "c", "d"},
         {"b", "c", "d"}},
        {"its own object destroyed",
         [](UpdateOrder& t, Ticker& self) { t.h.runtime().Destroy(self.gameObject()); },
         {"a", "b", "c", "d"},
         {"a", "c", "d"}},
        {"a later ticker removed",
         [](UpdateOrder& t, Ticker&) { t.w().RemoveComponent(*t.tickers[3]); },
         {"a", "b", "c"},
         {"a", "b", "c"}},
        {"a ticker added to a later object: it starts before its first update",
         [](UpdateOrder& t, Ticker&) {
             // Order follows the creation of the ticker, not the place of its object: c2 sits on
             // the third object yet comes after d, and first appears in the next frame.
             t.Make(*t.objects[2], "c2");
             t.w().Awaken(*t.objects[2]);
         },
         {"a", "b", "c", "d"},
         {"a", "b", "c", "d", "c2"}},
        {"a new object with a ticker",
         [](UpdateOrder& t, Ticker&) {
             GameObject& e = t.w().CreateObject("e");
             t.Make(e, "e");
             t.w().Awaken(e);
         },
         {"a", "b", "c", "d"},
         {"a", "b", "c", "d", "e"}},
        {"a later object hidden",
         [](UpdateOrder& t, Ticker&) { t.objects[3]->SetActive(false); },
         {"a", "b", "c"},
         {"a", "b", "c"}},
        {"a later ticker disabled",
         [](UpdateOrder& t, Ticker&) { t.tickers[2]->SetEnabled(false); },
         {"a", "b", "d"},
         {"a", "b", "d"}},
        {"its own quiet part removed, and a quiet part added",
         [](UpdateOrder& t, Ticker& self) {
             t.w().RemoveComponent(*self.gameObject().GetComponent<Quiet>());
             t.Add<Quiet>(*t.objects[0], "Quiet");
         },
         {"a", "b", "c", "d"},
         {"a", "b", "c", "d"}},
        // A callback that throws is reported; what it asked for before still happens.
        {"it throws",
         [](UpdateOrder&, Ticker&) { throw std::runtime_error("b broke"); },
         {"a", "b", "c", "d"},
         {"a", "b", "c", "d"},
         "b broke"},
        {"it destroys a later object, then throws a content error",
         [](UpdateOrder& t, Ticker&) {
             // The throw must not undo the request before it: c is missing from this same frame,
             // while d still gets its turn.
             t.h.runtime().Destroy(*t.objects[2]);
             throw ContentError("bad field");
         },
         {"a", "b", "d"},
         {"a", "b", "d"},
         "bad field"},
        {"it asks for its own removal, then throws",
         [](UpdateOrder&, Ticker& self) {
             self.DestroySelf();
             throw std::logic_error("gone");
         },
         {"a", "b", "c", "d"},
         {"a", "c", "d"},
         "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Taken after the rebuild, so that just the errors of the measured frame count.
        const size_t errors = h.runtime().errors().size();
        tickers[1]->onUpdate = [&](Ticker& self) { c.change(*this, self); };
        EXPECT_EQ(UpdatesOfOneFrame(), c.during);
        const auto& reported = h.runtime().errors();
        if (c.error) {
            ASSERT_EQ(reported.size(), errors + 1);
            EXPECT_EQ(reported.back(), c.error);
        } else {
            EXPECT_EQ(reported.size(), errors);
        }
        // The hook has cleared itself by now, so this frame shows the lasting effect of the
        // change.
        EXPECT_EQ(UpdatesOfOneFrame(), c.after);
        // And the fixed steps follow the same list.
        calls.clear();
        h.Frames(6);
        // Counting the fixed entries keeps the loop below from passing on an empty log.
        size_t fixed = 0;
        for (const auto& s : calls) fixed += s.rfind("fixed ", 0) == 0;
        EXPECT_GT(fixed, 0u);
        for (const auto& s : calls) {
            if (s.rfind("fixed ", 0) != 0) continue;
            EXPECT_NE(std::find(c.after.begin(), c.after.end(), s.substr(6)), c.after.end()) << s;
        }
    }
}

}  // namespace
}  // namespace tw
