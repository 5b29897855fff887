// The layout keeps a record of which objects carry which layout components, so that
// a frame whose trees have not changed looks none of them up. Whatever changes between
// two frames, every rectangle must come out as a layout from scratch lays it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "support/Support.h"

namespace tw {
namespace {

// With a scroll list, the walk lays every frame out; without one, the flat program does.
class LayoutRecord : public ::testing::TestWithParam<bool> {
protected:
    // True when the test instance puts a ScrollList on List; the List and Content objects are
    // built either way.
    bool withList() const { return GetParam(); }
    // Builds one tree with cells in a bar, rows under a list, and an object without a rectangle,
    // then runs frames so that the first change meets a layout that has already been done.
    void SetUp() override {
        h.Load("Empty");
        canvas = &Make("Canvas", nullptr, {0, 0}, {1, 1}, {0, 0});
        Add<Canvas>(*canvas, "Canvas");
        bar = &Make("Bar", canvas, {0.5f, 1}, {0.5f, 1}, {900, 200});
        for (int i = 0; i < 3; ++i) Make("Cell" + std::to_string(i), bar, {0.5f, 0.5f}, {0.5f, 0.5f}, {200, 150});
        list = &Make("List", canvas, {0, 0}, {1, 0.5f}, {0, 0});
        content = &Make("Content", list, {0, 0}, {1, 1}, {0, 0});
        for (int i = 0; i < 4; ++i) {
            // The rows are 100, 110, 120 and 130 high, so rows laid in each other's place would
            // show up as different rectangles.
            GameObject& row = Make("Row" + std::to_string(i), content, {0, 0}, {1, 0}, {0, 100 + 10.0f * float(i)});
            Make("Label", &row, {0, 0}, {1, 1}, {-20, -20});
        }
        if (withList()) Add<ScrollList>(*list, "ScrollList").content = content;
        // Inner hangs below this object, so a rectangle has to be laid out under a parent that has
        // none.
        plain = &w().CreateObject("Plain", canvas);  // no rectangle of its own
        elsewhere = &w().CreateObject("Elsewhere");  // a root that is no canvas
        Make("Inner", plain, {0.25f, 0.25f}, {0.75f, 0.75f}, {10, 10});
        w().Awaken(*canvas);
        h.Frames(2);
    }

    World& w() { return h.runtime().world(); }
    template <class T>
    T& Add(GameObject& o, const char* type) {
        // The cast is unchecked: `type` must be a registered name, and its class must be T.
        return static_cast<T&>(w().AddComponent(o, *h.runtime().registry().Find(type)));
    }
    GameObject& Make(const std::string& name, GameObject* parent, Vec2 anchorMin, Vec2 anchorMax, Vec2 size) {
        GameObject& o = w().CreateObject(name, parent);
        auto& rt = Add<RectTransform>(o, "RectTransform");
        rt.anchorMin = anchorMin;
        rt.anchorMax = anchorMax;
        rt.sizeDelta = size;
        return o;
    }

    // Every rectangle under the canvas, by path.
    std::map<std::string, Rect> Rects() {
        // Paths are the keys, so siblings need distinct names or one would overwrite the other.
        // The walk starts at every root, which keeps cells parked under Elsewhere and the second
        // canvas in the comparison.
        std::map<std::string, Rect> out;
        std::function<void(GameObject&)> walk = [&](GameObject& o) {
            // An object without a rectangle adds no entry, but its children are still visited.
            if (auto* rt = o.GetComponent<RectTransform>()) out[o.path()] = rt->rect();
            for (auto* c : o.children()) walk(*c);
        };
        for (auto& r : w().roots()) walk(*r);
        return out;
    }

    // A frame, then the same layout by a system with no record: nothing may differ.
    void ExpectFrameLaysAsFromScratch(const std::string& what) {
        h.Frames(1);
        // This copy has to be taken before the fresh layout runs, because that layout writes into
        // the same components. Read afterwards, both maps would hold the same values.
        const auto framed = Rects();
        // Built anew on every call, so it can't carry anything over from an earlier tree.
        UiSystem fresh;
        fresh.Layout(w(), h.runtime().app().screenWidth(), h.runtime().app().screenHeight());
        const auto scratch = Rects();
        // Stops this helper before at() could throw on a missing path. Only the helper returns;
        // the caller goes on with its next change.
        ASSERT_EQ(framed.size(), scratch.size()) << what;
        for (const auto& [path, r] : scratch) {
            const Rect& f = framed.at(path);
            EXPECT_TRUE(f == r) << what << ": " << path << " at " << f.x << "," << f.y << " " << f.w << "x" << f.h
                                << " instead of " << r.x << "," << r.y << " " << r.w << "x" << r.h;
        }
    }

    Harness h{test::TestAssets()};
    // Plain pointers into the world, so no change may destroy these six objects; the changes
    // destroy only children of Content and Plain.
    GameObject *canvas = nullptr, *elsewhere = nullptr, *bar = nullptr, *list = nullptr, *content = nullptr,
               *plain = nullptr;
};

// The changes pile up on one tree and their order matters: many pick children by index or rely on
// a component added earlier, such as the HorizontalLayout whose spacing is set later and which is
// then removed.
TEST_P(LayoutRecord, EveryChangeBetweenFramesIsLaidOut) {
    struct Change {
        const char* what;
        std::function<void()> make;
        // Set for changes that dereference the ScrollList made in SetUp. Later ones add their own,
        // so from there on both variants have a list.
        bool needsList = false;
    };
    const Change changes[] = {
        {"nothing", [] {}},
        {"a size",
         [&] {
             bar->GetComponent<RectTransform>()->sizeDelta = {700, 220};
         }},
        {"a layout added to an object already laid out",
         [&] { Add<HorizontalLayout>(*bar, "HorizontalLayout").spacing = 12; }},
        {"a rectangle added to an object that had none",
         [&] {
             auto& rt = Add<RectTransform>(*plain, "RectTransform");
             rt.anchorMin = {0, 0.5f};
             rt.anchorMax = {0.5f, 1};
         }},
        {"a cell hidden in the row", [&] { bar->children()[1]->SetActive(false); }},
        {"a row hidden in the list", [&] { content->children()[0]->SetActive(false); }},
        {"a cell shown again and resized",
         [&] {
             // Index 1 is still the cell hidden two changes earlier, since hiding leaves it among
             // the children.
             bar->children()[1]->SetActive(true);
             bar->children()[2]->GetComponent<RectTransform>()->sizeDelta.x = 260;
         }},
        {"the row's spacing", [&] { bar->GetComponent<HorizontalLayout>()->spacing = 30; }},
        {"a cell nudged along, one coordinate at a time",
         [&] { bar->children()[0]->GetComponent<RectTransform>()->anchoredPosition.y += 15; }},
        {"a cell's anchors copied from another's",
         [&] {
             auto* from = bar->children()[0]->GetComponent<RectTransform>();
             auto* to = bar->children()[1]->GetComponent<RectTransform>();
             // The chained assignment alters both cells: `from` gets anchorMax (0.5, 0.25) and
             // keeps its anchorMin, while `to` ends with both anchors at (0.5, 0.25).
             to->anchorMin = from->anchorMax = Vec2{0.5f, 0.25f};
             to->anchorMax = from->anchorMax;
         }},
        {"the row's last cell moved to the end of an object without a rectangle",
         [&] { bar->children().back()->transform().SetParent(&plain->transform(), false); }},
        {"and moved back", [&] { plain->children().back()->transform().SetParent(&bar->transform(), false); }},
        {"the row's last cell moved out of the canvas",
         [&] { bar->children().back()->transform().SetParent(&elsewhere->transform(), false); }},
        {"and back into the row", [&] { elsewhere->children().back()->transform().SetParent(&bar->transform(), false); }},
        {"the row's first cell moved to its end",
         [&] {
             // Leaving and returning within one change turns Cell0, Cell1, Cell2 into Cell1,
             // Cell2, Cell0. The bar has as many children as before, so only their order tells the
             // frames apart.
             Transform& cell = bar->children().front()->transform();
             cell.SetParent(&elsewhere->transform(), false);
             cell.SetParent(&bar->transform(), false);
         }},
        {"a cell turned into a canvas of its own", [&] { Add<Canvas>(*bar->children()[0], "Canvas"); }},
        {"the row layout removed", [&] { w().RemoveComponent(*bar->GetComponent<HorizontalLayout>()); }},
        {"a cell moved into the list's content",
         [&] { bar->children()[0]->transform().SetParent(&content->transform(), false); }},
        {"a row destroyed and another made in its place",
         [&] {
             // Content holds four rows and a moved cell here, so index 1 is Row1. With NewRow
             // added at the end there are five children again, and a count alone would not reveal
             // the swap.
             h.runtime().Destroy(*content->children()[1]);
             w().CollectGarbage();
             Make("NewRow", content, {0, 0}, {1, 0}, {0, 333});
         }},
        {"an object's last child destroyed", [&] { h.runtime().Destroy(*plain->children().back()); }},
        {"a child added after the others",
         [&] {
             // Inner was destroyed in the change before, so Last becomes the only child of Plain.
             Make("Last", plain, {0, 0}, {1, 1}, {-4, -4});
         }},
        {"the list's content pointed elsewhere", [&] { list->GetComponent<ScrollList>()->content = bar; }, true},
        {"the list removed", [&] { w().RemoveComponent(*list->GetComponent<ScrollList>()); }, true},
        {"a list given to an object already laid out", [&] { Add<ScrollList>(*list, "ScrollList").content = content; }},
        {"its content taken away", [&] { list->GetComponent<ScrollList>()->content = nullptr; }},
        {"and given back", [&] { list->GetComponent<ScrollList>()->content = content; }},
        {"a second canvas",
         [&] {
             GameObject& more = Make("More", nullptr, {0, 0}, {0.5f, 0.5f}, {0, 0});
             Add<Canvas>(more, "Canvas");
             Make("Child", &more, {0.5f, 0.5f}, {0.5f, 0.5f}, {50, 60});
             w().Awaken(more);
         }},
        {"the bar made a canvas of its own", [&] { Add<Canvas>(*bar, "Canvas"); }},
    };
    for (const Change& c : changes) {
        if (c.needsList && !withList()) continue;
        c.make();
        ExpectFrameLaysAsFromScratch(c.what);
        // The second frame follows no change, so it checks that what was recorded while handling
        // the change still gives the right rectangles when reused.
        ExpectFrameLaysAsFromScratch(std::string(c.what) + ", a frame later");
    }
}

// Bool() yields false and true, so the whole sequence runs once per variant, each on a tree of its
// own.
INSTANTIATE_TEST_SUITE_P(Trees, LayoutRecord, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithAScrollList" : "WithoutOne"; });

}  // namespace
}  // namespace tw
