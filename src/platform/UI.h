#pragma once
// The UI model: a canvas of anchored rectangles over a portrait 1080 x 1920
// reference layout, scaled to the screen. Coordinates are reference units with
// the origin at the top left and y growing downwards. The engine lays out, hit
// tests and routes input; the backend draws.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/LayoutValue.h"
#include "platform/Object.h"

namespace tw {

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool Contains(Vec2 p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
    Vec2 Center() const { return {x + w * 0.5f, y + h * 0.5f}; }
    friend bool operator==(Rect, Rect) = default;
};

constexpr float kReferenceWidth = 1080.0f;
constexpr float kReferenceHeight = 1920.0f;

// Placement of a UI object inside its parent's rectangle.
class RectTransform : public Component {
public:
    // Each reads and writes as a Vec2; a write tells the layout (see LayoutValue.h).
    LayoutVec2 anchorMin{0.5f, 0.5f};  // fractions of the parent's rectangle
    LayoutVec2 anchorMax{0.5f, 0.5f};
    LayoutVec2 pivot{0.5f, 0.5f};   // fraction of this rectangle that sits at the anchored position
    LayoutVec2 anchoredPosition{};  // offset of the pivot from the anchors' reference point
    LayoutVec2 sizeDelta{};         // size beyond what the anchors span

    // The laid-out rectangle in canvas units, updated by the engine every frame.
    const Rect& rect() const { return rect_; }
    Rect ComputeRect(const Rect& parent) const;

private:
    friend class UiSystem;
    Rect rect_{};
};

// The root of a UI tree. Later canvases draw on top of earlier ones.
class Canvas : public Component {
public:
    int sortOrder = 0;
    // A modal canvas (a full-screen ad, a system dialog) takes the pointer from everything
    // else: while an active, enabled one exists, taps, hover and the wheel reach only the
    // widgets of the topmost modal canvas, and the game's InputState shows no pointer
    // down, held or up.
    bool modal = false;
};

enum class TextAlign { TopLeft, Top, TopRight, Left, Center, Right, BottomLeft, Bottom, BottomRight };

class Text : public Component {
public:
    std::string text;
    float fontSize = 48;  // reference units
    Color color{1, 1, 1, 1};
    TextAlign align = TextAlign::Center;
    bool bold = false;
    bool bestFit = false;  // shrink to fit the rectangle, down to minSize
    float minSize = 12;
    std::string font = "sans";  // "sans" or "display"

    const std::string& GetText() const { return text; }
    void SetText(std::string t) { text = std::move(t); }
};

class Image : public Component {
public:
    Color color{1, 1, 1, 1};
    // A picture to show instead of the plain fill: the name of a sprite definition under
    // assets/sprites ("Pictures/fidget3"), rendered by the window's renderer the first time it
    // is shown, stretched over the rectangle, tinted by `color` (and a button's look) and
    // cut by `cornerRadius`. Empty is a plain fill. A scene or template naming a sprite that
    // does not exist fails to load; a name set by code that cannot be drawn is one error
    // line, and the image then draws as its plain panel.
    std::string sprite;
    float cornerRadius = 0;        // rounded panels
    Color gradientTo{0, 0, 0, 0};  // a vertical gradient to this colour when its alpha is > 0
    bool raycastTarget = true;     // blocks the pointer from what lies below
};

// One handler binding: "call <handler> on component <component> of <target>".
struct ButtonBinding {
    Ref<GameObject> target;  // a survivor's button may outlive the object it calls
    std::string component;
    std::string handler;
    std::variant<std::monostate, std::string, int> argument;
};

class Button : public Component {
public:
    bool interactable = true;
    // The back key (Escape) presses this button while it is shown on the topmost modal
    // canvas, as Android's back key goes to the window on top; the game then does not
    // see the key that frame.
    bool backKey = false;
    std::vector<ButtonBinding> onClick;
    Color normalColor{1, 1, 1, 1};
    Color hoverColor{0.92f, 0.92f, 1, 1};
    Color pressedColor{0.75f, 0.75f, 0.85f, 1};
    Color disabledColor{0.5f, 0.5f, 0.5f, 0.6f};

    // Calls the bound handlers, as a click would. Does nothing when not interactable.
    void Press();

    enum class Look { Normal, Hover, Pressed, Disabled };
    Look look() const { return !interactable ? Look::Disabled : look_; }

private:
    friend class UiSystem;
    Look look_ = Look::Normal;
};

class InputField : public Component {
public:
    Text* textComponent = nullptr;  // shows what was typed
    Text* placeholder = nullptr;    // shown while the field is empty
    int characterLimit = 0;         // in code points; 0 means no limit
    bool interactable = true;

    const std::string& text() const { return text_; }
    void SetText(std::string t);
    bool focused() const { return focused_; }
    int caret() const { return caret_; }  // byte offset into text()

    void Update() override;

private:
    friend class UiSystem;
    void Insert(const std::string& utf8);
    void Backspace();
    std::string text_;
    int caret_ = 0;
    bool focused_ = false;
};

// A vertical list of rows that scrolls by drag or wheel and clips to its rectangle.
// The rows are the children of `content`; their heights come from their sizeDelta.
class ScrollList : public Component {
public:
    GameObject* content = nullptr;
    float spacing = 12;
    float padding = 12;

    float scroll() const { return scroll_; }
    float contentHeight() const { return contentHeight_; }
    void SetScroll(float s);

private:
    friend class UiSystem;
    float scroll_ = 0;
    float contentHeight_ = 0;
    float viewHeight_ = 0;
};

// Lays its active children out in one row, centred in its rectangle, in child order with
// `spacing` between them: each keeps its own width (sizeDelta.x) and its vertical place,
// and a child that is hidden leaves no gap. A bar whose buttons come and go stays composed.
class HorizontalLayout : public Component {
public:
    LayoutFloat spacing = 0;
};

}  // namespace tw
