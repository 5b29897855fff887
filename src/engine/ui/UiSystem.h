#pragma once
// Lays out the canvases, hit tests the pointer, and routes input to buttons,
// input fields and scroll lists.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Input.h"
#include "platform/UI.h"

namespace tw {

class World;

struct InputEvent {
    enum class Type { PointerDown, PointerUp, PointerMove, Wheel, KeyDown, Text };
    Type type = Type::PointerDown;
    Vec2 screen{};    // pixels, for pointer events
    float wheel = 0;  // notches, positive scrolls up
    Key key = Key::Escape;
    std::string text;  // UTF-8, for Text

    static InputEvent Pointer(Type t, Vec2 screen) {
        InputEvent e;
        e.type = t;
        e.screen = screen;
        return e;
    }
    static InputEvent KeyPress(Key k) {
        InputEvent e;
        e.type = Type::KeyDown;
        e.key = k;
        return e;
    }
    static InputEvent Typed(std::string utf8) {
        InputEvent e;
        e.type = Type::Text;
        e.text = std::move(utf8);
        return e;
    }
    static InputEvent WheelAt(Vec2 screen, float notches) {
        InputEvent e = Pointer(Type::Wheel, screen);
        e.wheel = notches;
        return e;
    }
};

class UiSystem {
public:
    // The canvas spans the screen; one reference unit is `scale()` pixels.
    void Layout(World& world, int screenWidth, int screenHeight);
    // Told of every component as it goes: the layout's record of which objects carry
    // which layout components must not outlive one of them.
    void Forget(const Component& c);
    float scale() const { return scale_; }
    Vec2 canvasSize() const { return canvas_; }
    Vec2 ScreenToCanvas(Vec2 px) const { return {px.x / scale_, px.y / scale_}; }
    Vec2 CanvasToScreen(Vec2 u) const { return {u.x * scale_, u.y * scale_}; }

    // The topmost pointer target under a canvas point, or null. While a modal canvas is
    // up only its own widgets are targets.
    GameObject* HitTest(World& world, Vec2 point) const;
    // The root of the topmost active modal canvas (Canvas::modal), or null.
    GameObject* ModalCanvas(World& world) const;
    // The shown, interactable button marked `backKey` on the topmost modal canvas, or null.
    Button* BackButton(World& world) const;
    // The button a tap at `point` would press, or null.
    Button* ButtonAt(World& world, Vec2 point) const;

    // The input field that has the keyboard, or null.
    InputField* FocusedField(World& world) const;

    // Frame step 1: turns this frame's events into the input state and UI actions.
    void ProcessInput(World& world, const std::vector<InputEvent>& events, InputState& state);

    // Every active UI object (one with a RectTransform) of the active canvases, in draw
    // order, with the clip rectangle of enclosing scroll lists (w == 0 when unclipped).
    std::vector<std::pair<GameObject*, Rect>> DrawOrder(World& world) const;

private:
    // What hit testing walks, topmost last: every canvas, or the topmost modal one alone.
    std::vector<std::pair<GameObject*, Rect>> HitOrder(World& world) const;
    // The layout components of one object, as the layout met it.
    struct Visit {
        GameObject* object = nullptr;
        RectTransform* rect = nullptr;
        ScrollList* list = nullptr;
        HorizontalLayout* row = nullptr;
        bool canvas = false;
    };
    static Visit PartsOf(GameObject& o);  // its layout components, looked up
    // The next object of the walk, as an index into walk_. A walk meets the objects in the
    // same order while the trees are the same, so the last walk's record, in order, answers
    // without looking up a component, as long as no component was made or removed since;
    // the first object that differs ends the record there, and the rest is looked up and
    // recorded.
    size_t Meet(GameObject& o) {
        if (following_ && next_ < walk_.size() && walk_[next_].object == &o) return next_++;
        return Record(o);
    }
    size_t Record(GameObject& o);

    // A walk's trees as a flat program: each object after its parent, with where its
    // children's steps are, so that a frame whose trees are as recorded lays them out
    // in one pass without recursion, checking each object's children as it goes. Trees
    // with scroll lists, or rows inside rows, are left to the walk.
    // An object's layout components (a scroll list without content lays out nothing), and
    // its place in the program.
    struct Step : Visit {
        bool inRow = false;  // a child of a row: the row places it while it is shown
        int parent = -1;     // the step it is laid out in; -1 for the screen
        int end = 0;         // one past the last step of its subtree
        int kids = 0;        // its children, recorded in programKids_ from kidsAt on
        int kidsAt = 0;
    };
    void BuildProgram(World& world);
    bool AddStep(GameObject& o, int parent, bool inRow);
    // Lays out by the program; false, with nothing wrong written, when the trees differ from it.
    bool RunProgram(World& world);
    void LayoutTree(GameObject& obj, const Rect& parentRect);
    void ScrollBy(ScrollList& list, float dy);

    std::vector<Visit> walk_;
    size_t next_ = 0;
    bool following_ = false;  // the walk so far has matched the record
    World* walkWorld_ = nullptr;
    std::uint64_t walkMade_ = 0;  // componentsMade when the record was begun
    bool walkStale_ = true;
    std::vector<Step> program_;
    std::vector<GameObject*> programRoots_;
    std::vector<GameObject*> programKids_;
    bool programReady_ = false;
    // The program reads only values that tell of their changes (no scroll list), so a pass
    // may be skipped while layoutChanges, the canvas and the record stand still.
    bool programFixed_ = false;
    std::uint64_t laidChanges_ = ~std::uint64_t{0};
    Vec2 laidCanvas_{};
    std::vector<Rect> laid_;    // per step, this pass
    std::vector<Rect> placed_;  // per step in a row, its slot this pass
    std::vector<char> inSlot_;
    float scale_ = 1;
    Vec2 canvas_{kReferenceWidth, kReferenceHeight};
    // The widgets under the pointer outlive nothing: a scene load may free them at any
    // frame, so they are held by references that know when their target is gone.
    Ref<Button> pressed_;
    Ref<Button> hovered_;
    Ref<ScrollList> dragList_;
    Vec2 downAt_{};
    Vec2 lastPointer_{};
    bool dragging_ = false;
    bool held_ = false;
};

}  // namespace tw
