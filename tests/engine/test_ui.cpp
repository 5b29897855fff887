// Pointer routing: what a tap presses, what blocks it, scroll lists and input fields.
#include <gtest/gtest.h>

#include <functional>

#include "support/Support.h"

namespace tw {
namespace {

class UiProbe : public Component {
public:
    int count = 0;
    std::string picked;
    void Count() { ++count; }
    void Pick(std::string item) { picked = item; }
};

void Register(ComponentRegistry& r) {
    r.Add<UiProbe>("UiProbe").Handler("Count", &UiProbe::Count).Handler("Pick", &UiProbe::Pick);
}

class Ui : public ::testing::Test {
protected:
    void SetUp() override {
        h.Load("UiTest");
        h.Frames(1);
        probe = h.Object("Probe").GetComponent<UiProbe>();
    }
    Harness h{test::TestAssets(Register)};
    UiProbe* probe = nullptr;
};

TEST_F(Ui, ATapPressesTheButtonUnderItEvenThroughItsLabel) {
    h.Press("Canvas/Go");
    EXPECT_EQ(probe->count, 1);
    Rect r = h.RectOf("Canvas/Go");
    h.Tap({r.x + 5, r.y + 5});  // on the label image, inside the button
    EXPECT_EQ(probe->count, 2);
    h.Tap({r.x - 5, r.y + 5});  // just outside
    EXPECT_EQ(probe->count, 2);
    h.Press("Canvas/Pick");
    EXPECT_EQ(probe->picked, "fidget7");
}

TEST_F(Ui, ACoverOrADisabledButtonBlocksThePress) {
    EXPECT_THROW(h.Press("Canvas/Off"), HarnessError);
    h.Tap(h.RectOf("Canvas/Off").Center());
    EXPECT_EQ(probe->count, 0);

    h.Object("Canvas/Cover").SetActive(true);
    try {
        h.Press("Canvas/Go");
        FAIL() << "pressed through the cover";
    } catch (const HarnessError& e) {
        EXPECT_NE(std::string(e.what()).find("covered at its centre by 'Canvas/Cover'"), std::string::npos) << e.what();
    }
    h.Tap(h.RectOf("Canvas/Go").Center());
    EXPECT_EQ(probe->count, 0);
}

TEST_F(Ui, APressThatSlidesOffTheButtonDoesNotClick) {
    Rect r = h.RectOf("Canvas/Go");
    h.PointerDown(r.Center());
    h.Frames(1);
    h.PointerMove({r.Center().x, r.y - 200});
    h.PointerUp({r.Center().x, r.y - 200});
    h.Frames(1);
    EXPECT_EQ(probe->count, 0);
}

TEST_F(Ui, ALongListScrollsClipsAndPressesTheRightRow) {
    GameObject& rowTemplate = h.Object("Canvas/List/Content/Row");
    Transform& content = h.Object("Canvas/List/Content").transform();
    for (int i = 0; i < 500; ++i) {
        GameObject& row = h.runtime().Instantiate(rowTemplate);
        row.SetName("Row" + std::to_string(i));
        row.SetActive(true);
        row.transform().SetParent(&content, false);
    }
    h.Frames(1);
    Rect list = h.RectOf("Canvas/List");
    // Row 0 sits at the top, row 300 far below the list: clipped, so not pressable.
    EXPECT_NEAR(h.RectOf("Canvas/List/Content/Row0").y, list.y + 10, 1e-3);
    EXPECT_THROW(h.Press("Canvas/List/Content/Row300"), HarnessError);

    // Scroll it into view with the wheel (120 units a notch, each row 100 units).
    for (int i = 0; i < 250; ++i) h.Wheel(list.Center(), -1);
    Rect row = h.RectOf("Canvas/List/Content/Row300");
    EXPECT_GE(row.y, list.y);
    EXPECT_LE(row.y + row.h, list.y + list.h);
    h.Press("Canvas/List/Content/Row300");
    EXPECT_EQ(probe->count, 1);

    // A drag scrolls and does not press the row it started on.
    Vec2 start = h.RectOf("Canvas/List/Content/Row300").Center();
    h.PointerDown(start);
    h.Frames(1);
    h.PointerMove({start.x, start.y - 300});
    h.PointerUp({start.x, start.y - 300});
    h.Frames(1);
    EXPECT_EQ(probe->count, 1);
    EXPECT_NEAR(h.RectOf("Canvas/List/Content/Row300").y, row.y - 300, 1e-3);

    // The end of the list stops the scroll.
    for (int i = 0; i < 500; ++i) h.Wheel(list.Center(), -1);
    Rect last = h.RectOf("Canvas/List/Content/Row499");
    EXPECT_NEAR(last.y + last.h + 10, list.y + list.h, 1e-2);
}

TEST_F(Ui, TypingKeepsWholeCharactersWithinTheLimit) {
    struct Case {
        std::string typed;
        std::string kept;
    };
    const Case cases[] = {
        {"Ada", "Ada"},
        {"Zoë ☃ long name", "Zoë ☃"},  // five code points, not five bytes
        {"a\xff\xfe"
         "b\x01"
         "c",
         "abc"},  // broken UTF-8 and control characters dropped
        {"", ""},
    };
    for (const auto& c : cases) {
        h.Type("Canvas/Name", c.typed);
        EXPECT_EQ(h.Text("Canvas/Name"), c.kept) << c.typed;
        EXPECT_EQ(h.Text("Canvas/Name/Text"), c.kept);
    }
    h.Type("Canvas/Name", "Zoë");
    h.KeyDown(Key::Backspace);  // focus is gone after Return: nothing is deleted
    EXPECT_EQ(h.Text("Canvas/Name"), "Zoë");
}

// Modal canvases (a full-screen ad, a dialog), built in code over the test scene. A modal
// here has no backdrop at all: what keeps the pointer from the scene is its being modal,
// not something covering the scene.
class ModalUi : public Ui {
protected:
    // A full-screen modal canvas whose one widget is a button in a corner that picks `name`.
    GameObject& AddModal(const std::string& name, int sortOrder, Vec2 buttonAt = {40, 40}) {
        World& w = h.runtime().world();
        const ComponentRegistry& reg = h.runtime().registry();
        auto add = [&](GameObject& o, const char* type) -> Component& { return w.AddComponent(o, *reg.Find(type)); };
        GameObject& root = w.CreateObject(name);
        auto& rt = static_cast<RectTransform&>(add(root, "RectTransform"));
        rt.anchorMin = {0, 0};
        rt.anchorMax = {1, 1};
        auto& canvas = static_cast<Canvas&>(add(root, "Canvas"));
        canvas.sortOrder = sortOrder;
        canvas.modal = true;
        GameObject& ok = w.CreateObject("Ok", &root);
        auto& ort = static_cast<RectTransform&>(add(ok, "RectTransform"));
        ort.anchorMin = ort.anchorMax = ort.pivot = {0, 0};
        ort.anchoredPosition = buttonAt;
        ort.sizeDelta = {300, 150};
        add(ok, "Image");
        static_cast<Button&>(add(ok, "Button")).onClick.push_back({&h.Object("Probe"), "UiProbe", "Pick", name});
        w.Awaken(root);
        return root;
    }
    const InputState& Input() { return h.runtime().input(); }
    GameObject* Modal() { return h.runtime().ui().ModalCanvas(h.runtime().world()); }
};

TEST_F(ModalUi, AModalCanvasTakesThePointerFromEverythingBelowIt) {
    GameObject& dialog = AddModal("Dialog", 10);
    ASSERT_EQ(Modal(), &dialog);
    const Rect go = h.RectOf("Canvas/Go");
    EXPECT_THROW(h.Press("Canvas/Go"), HarnessError);
    h.Tap(go.Center());
    EXPECT_EQ(probe->count, 0) << "pressed through the modal canvas";
    EXPECT_FALSE(Input().GetPointerDown());
    EXPECT_FALSE(Input().pointerUp);
    // Hover, the wheel and a scroll list below it: untouched too.
    h.PointerMove(go.Center());
    h.Frames(1);
    EXPECT_EQ(h.Object("Canvas/Go").GetComponent<Button>()->look(), Button::Look::Normal);
    h.Wheel(h.RectOf("Canvas/List").Center(), -3);
    EXPECT_EQ(h.Object("Canvas/List").GetComponent<ScrollList>()->scroll(), 0);
    EXPECT_EQ(Input().wheel, 0);
    // Its own widgets work, and the game still sees no pointer.
    h.Press("Dialog/Ok");
    EXPECT_EQ(probe->picked, "Dialog");
    EXPECT_FALSE(Input().GetPointerDown());

    // It stops being modal when hidden, disabled or made plain.
    const struct {
        const char* name;
        std::function<void(bool)> set;  // true: as it was
    } ways[] = {
        {"hidden", [&](bool on) { dialog.SetActive(on); }},
        {"its canvas disabled", [&](bool on) { dialog.GetComponent<Canvas>()->SetEnabled(on); }},
        {"no longer modal", [&](bool on) { dialog.GetComponent<Canvas>()->modal = on; }},
    };
    for (auto& way : ways) {
        SCOPED_TRACE(way.name);
        const int before = probe->count;
        way.set(false);
        EXPECT_EQ(Modal(), nullptr);
        h.Press("Canvas/Go");
        EXPECT_EQ(probe->count, before + 1);
        EXPECT_TRUE(Input().GetPointerDown());
        way.set(true);
        EXPECT_EQ(Modal(), &dialog);
        h.Tap(go.Center());
        EXPECT_EQ(probe->count, before + 1);
    }
}

TEST_F(ModalUi, OnlyTheTopmostModalCanvasGetsThePointer) {
    GameObject& lower = AddModal("Lower", 10, {40, 40});
    GameObject& upper = AddModal("Upper", 20, {600, 40});
    EXPECT_EQ(Modal(), &upper);
    h.Tap(h.RectOf("Lower/Ok").Center());
    EXPECT_EQ(probe->picked, "") << "a modal below the top one got the tap";
    h.Press("Upper/Ok");
    EXPECT_EQ(probe->picked, "Upper");
    // Topmost by draw order, not by creation.
    lower.GetComponent<Canvas>()->sortOrder = 30;
    EXPECT_EQ(Modal(), &lower);
    h.Tap(h.RectOf("Upper/Ok").Center());
    EXPECT_EQ(probe->picked, "Upper");
    h.Press("Lower/Ok");
    EXPECT_EQ(probe->picked, "Lower");
    (void)upper;
}

TEST_F(ModalUi, APressBegunBeforeAModalOpenedNeverClicksUnderIt) {
    const Rect go = h.RectOf("Canvas/Go");
    h.PointerDown(go.Center());
    h.Frames(1);
    EXPECT_TRUE(Input().pointerHeld);
    GameObject& dialog = AddModal("Dialog", 10);
    h.Frames(1);
    EXPECT_FALSE(Input().pointerHeld) << "the game still sees the finger held under the modal";
    h.PointerUp(go.Center());
    h.Frames(1);
    EXPECT_EQ(probe->count, 0);
    EXPECT_FALSE(Input().pointerUp);
    dialog.SetActive(false);
    h.Press("Canvas/Go");
    EXPECT_EQ(probe->count, 1);
}

TEST_F(ModalUi, AFieldBelowAModalCanvasTakesNoTyping) {
    h.Tap(h.RectOf("Canvas/Name").Center());
    ASSERT_TRUE(h.Object("Canvas/Name").GetComponent<InputField>()->focused());
    AddModal("Dialog", 10);
    h.runtime().Frame(1.0f / 60, {InputEvent::Typed("abc"), InputEvent::KeyPress(Key::Backspace)});
    EXPECT_EQ(h.Text("Canvas/Name"), "");
    EXPECT_EQ(Input().textInput, "abc") << "keys and text still reach the game";
    EXPECT_TRUE(Input().GetKeyDown(Key::Backspace));
}

TEST(UiScale, TheReferenceLayoutScalesToTheWindow) {
    HarnessOptions o = test::TestAssets(Register);
    o.width = 540;
    o.height = 960;
    Harness h(o);
    h.Load("UiTest");
    h.Frames(1);
    Rect r = h.RectOf("Canvas/Go");
    EXPECT_FLOAT_EQ(h.runtime().ui().scale(), 0.5f);
    EXPECT_FLOAT_EQ(r.w, 400);                      // in reference units
    EXPECT_GE(r.h * h.runtime().ui().scale(), 48);  // a touch target of at least 48 px
    h.Press("Canvas/Go");
    EXPECT_EQ(h.Object("Probe").GetComponent<UiProbe>()->count, 1);

    // A wider window keeps the scale by height and widens the canvas.
    h.App().Resize(1600, 960);
    h.Frames(1);
    EXPECT_FLOAT_EQ(h.runtime().ui().scale(), 0.5f);
    EXPECT_FLOAT_EQ(h.runtime().ui().canvasSize().x, 3200);
    EXPECT_FLOAT_EQ(h.RectOf("Canvas/Go").Center().x, 1600);
}

}  // namespace
}  // namespace tw
