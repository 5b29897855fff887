/*
 * Gives the objects under the root canvases their rectangles, lists them in drawing order, and
 * turns pointer and key events into presses, scrolling and text edits. Layout walks the tree once,
 * then flattens it into a program of steps that later passes replay or skip while the tree keeps
 * its shape. Hit tests and scroll limits read the rectangles and heights that Layout wrote, so it
 * has to run before ProcessInput. Drawing goes from the lowest canvas to the highest and hit
 * testing goes backwards through the same kind of list, so what is drawn last is hit first.
 */
#include "engine/ui/UiSystem.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/core/World.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

namespace {

constexpr float kDragThreshold = 24.0f;  // reference units before a press turns into a scroll
constexpr float kWheelStep = 120.0f;

struct CanvasRoot {
    GameObject* object;
    int order;
    size_t index;
    bool modal;
};

// Only active roots count: a Canvas deeper in a tree is drawn and hit with its root. Switching the
// Canvas component off ends its modal effect but leaves its root in the list.
std::vector<CanvasRoot> Canvases(World& world) {
    std::vector<CanvasRoot> out;
    size_t i = 0;
    for (auto& r : world.roots()) {
        if (auto* c = r->GetComponent<Canvas>(); c && r->activeInHierarchy())
            out.push_back({r.get(), c->sortOrder, i, c->modal && c->isActiveAndEnabled()});
        ++i;
    }
    // Stable, so roots of equal order keep their order in the world: orders 1, 0, 1 give the
    // second root, then the first, then the third on top.
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.order < b.order; });
    return out;
}

bool IsUnder(const GameObject& o, const GameObject& root) {
    for (const GameObject* p = &o; p; p = p->parent())
        if (p == &root) return true;
    return false;
}

// An Image with raycastTarget stops the pointer even when it belongs to no button. Whether a
// button is interactable plays no part, so one that refuses presses still covers what lies behind
// it.
bool IsTarget(const GameObject& o) {
    if (auto* img = o.GetComponent<Image>(); img && img->raycastTarget && img->isActiveAndEnabled()) return true;
    if (auto* b = o.GetComponent<Button>(); b && b->isActiveAndEnabled()) return true;
    if (auto* f = o.GetComponent<InputField>(); f && f->isActiveAndEnabled()) return true;
    return false;
}

// Rectangles that do not meet get size 0, not a negative one: spans 0 to 10 and 20 to 30 give x0 =
// 20 and x1 = 10, so the width is clamped to 0.
Rect Intersect(const Rect& a, const Rect& b) {
    float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// Lists a parent before its children, so later entries lie on top. An inactive object hides its
// whole subtree; one without a RectTransform is left out, but its children are still visited. A
// list is entered before the clip narrows, so its own rectangle cuts its descendants and not
// itself. The clip is passed by value, which keeps it from reaching the list's siblings.
void Walk(GameObject& o, Rect clip, bool clipped, std::vector<std::pair<GameObject*, Rect>>& out) {
    if (!o.activeSelf()) return;
    auto* rt = o.GetComponent<RectTransform>();
    if (rt) out.push_back({&o, clipped ? clip : Rect{}});
    if (auto* list = o.GetComponent<ScrollList>(); list && rt) {
        clip = clipped ? Intersect(clip, rt->rect()) : rt->rect();
        clipped = true;
    }
    for (auto* c : o.children()) Walk(*c, clip, clipped, out);
}

}  // namespace

// Anchors are fractions of the parent, and sizeDelta is added to the span between them. In a
// parent of 200 by 100 at the origin, anchors (0, 0) and (1, 1), a sizeDelta of (-20, -20), a
// centred pivot and no offset give w = 180, h = 80 and a pivot point at (100, 50), so the result
// is {10, 10, 180, 80}.
Rect RectTransform::ComputeRect(const Rect& p) const {
    float ax0 = p.x + anchorMin.x * p.w, ay0 = p.y + anchorMin.y * p.h;
    float ax1 = p.x + anchorMax.x * p.w, ay1 = p.y + anchorMax.y * p.h;
    float w = (ax1 - ax0) + sizeDelta.x;
    float h = (ay1 - ay0) + sizeDelta.y;
    float px = ax0 + (ax1 - ax0) * pivot.x + anchoredPosition.x;
    float py = ay0 + (ay1 - ay0) * pivot.y + anchoredPosition.y;
    return {px - pivot.x * w, py - pivot.y * h, w, h};
}

// The walk and the program hold plain pointers to three of these kinds and a flag for Canvas. The
// mark makes the next Layout clear both before it reads either; other kinds of component are not
// recorded and need no mark.
void UiSystem::Forget(const Component& c) {
    if (ComponentCast<RectTransform>(&c) || ComponentCast<Canvas>(&c) || ComponentCast<ScrollList>(&c) ||
        ComponentCast<HorizontalLayout>(&c))
        walkStale_ = true;
}

// Adds a meeting at the place the walk has reached. The first time the walk leaves the old record,
// the rest of that record is cut off, so the new entry lands at the index returned: with next_ at
// 3 and 10 old entries, 3 stay and this one becomes entry 3.
size_t UiSystem::Record(GameObject& o) {
    if (following_) {
        following_ = false;
        walk_.resize(next_);
    }
    walk_.push_back(PartsOf(o));
    return next_++;
}

UiSystem::Visit UiSystem::PartsOf(GameObject& o) {
    Visit v;
    v.object = &o;
    v.rect = o.GetComponent<RectTransform>();
    v.list = o.GetComponent<ScrollList>();
    v.row = o.GetComponent<HorizontalLayout>();
    v.canvas = o.GetComponent<Canvas>() != nullptr;
    return v;
}

void UiSystem::Layout(World& world, int screenWidth, int screenHeight) {
    // A side of 0 would make the scale 0 and the division below meaningless, hence the minimum of
    // 1. The smaller ratio wins, so the canvas is never smaller than the reference on either axis:
    // with a reference of 1000 by 500, a screen of 2000 by 2000 gives scale 2 and a canvas of 1000
    // by 1000.
    float sw = float(std::max(1, screenWidth)), sh = float(std::max(1, screenHeight));
    scale_ = std::min(sw / kReferenceWidth, sh / kReferenceHeight);
    canvas_ = {sw / scale_, sh / scale_};
    const std::uint64_t made = componentsMade.load(std::memory_order_relaxed);
    const std::uint64_t changes = layoutChanges.load(std::memory_order_relaxed);
    // A new component counts as well as a lost one: an object recorded without a RectTransform may
    // have one now, and the record would go on saying null.
    if (walkStale_ || walkWorld_ != &world || walkMade_ != made) {
        walk_.clear();
        program_.clear();
        programReady_ = false;
        walkStale_ = false;
        walkWorld_ = &world;
        walkMade_ = made;
    }
    // Nothing the program reads has changed since it last ran: every rectangle still holds.
    if (programReady_ && programFixed_ && laidChanges_ == changes && laidCanvas_ == canvas_) return;
    laidCanvas_ = canvas_;
    laidChanges_ = changes;
    // A refusal can come after some rectangles have been written. That does no harm, as the full
    // walk below lays the canvases out again from the root.
    if (programReady_ && RunProgram(world)) return;
    next_ = 0;
    following_ = true;
    // The record holds meetings, not objects: a canvas root is met here and again at the start of
    // LayoutTree, and rows meet their children more than once. What matters is that an unchanged
    // tree is met in the same order on each pass.
    for (auto& r : world.roots())
        if (walk_[Meet(*r)].canvas) LayoutTree(*r, {0, 0, canvas_.x, canvas_.y});
    if (following_) walk_.resize(next_);
    following_ = false;
    BuildProgram(world);
}

// One canvas that cannot be flattened turns the program off for all of them, and each pass that is
// not skipped then takes the full walk. Roots without a canvas get no step but are still noted, so
// that RunProgram sees any change in the list of roots.
void UiSystem::BuildProgram(World& world) {
    program_.clear();
    programRoots_.clear();
    programKids_.clear();
    programReady_ = true;
    programFixed_ = true;
    for (auto& r : world.roots()) {
        programRoots_.push_back(r.get());
        if (r->GetComponent<Canvas>() && !AddStep(*r, -1, false)) programReady_ = false;
    }
    if (!programReady_) program_.clear();
}

// Appends the subtree in pre-order, or returns false for a shape the program does not cover: a
// list with content, or a list or row directly inside a row. The latter would need two behaviours,
// since LayoutTree ignores the inner component when the child has a slot and applies it when the
// child has none.
bool UiSystem::AddStep(GameObject& o, int parent, bool inRow) {
    Step s;
    static_cast<Visit&>(s) = PartsOf(o);
    s.inRow = inRow;
    s.parent = parent;
    if (s.list && s.list->content) return false;
    if (inRow && (s.list || s.row)) return false;
    // A list's content is a plain field: it is looked at on every pass.
    if (s.list) programFixed_ = false;
    const int at = static_cast<int>(program_.size());
    s.kids = static_cast<int>(o.children().size());
    s.kidsAt = static_cast<int>(programKids_.size());
    programKids_.insert(programKids_.end(), o.children().begin(), o.children().end());
    program_.push_back(s);
    for (auto* c : o.children())
        if (!AddStep(*c, at, s.row != nullptr)) return false;
    // Set by index, because the recursion may have moved the vector's storage. It is one past the
    // subtree's last step, which lets a row hop between its children: a first child at 1 with two
    // descendants has end 4, where the second child starts.
    program_[size_t(at)].end = static_cast<int>(program_.size());
    return true;
}

// Lays out in one pass over the steps, as a parent's step always precedes its children's and laid_
// already holds its rectangle. Returns false as soon as the tree differs from the recorded one.
bool UiSystem::RunProgram(World& world) {
    const auto& roots = world.roots();
    if (roots.size() != programRoots_.size()) return false;
    for (size_t i = 0; i < roots.size(); ++i)
        if (roots[i].get() != programRoots_[i]) return false;
    const size_t n = program_.size();
    laid_.resize(n);
    placed_.resize(n);
    inSlot_.resize(n);
    const Rect screen{0, 0, canvas_.x, canvas_.y};
    for (size_t i = 0; i < n; ++i) {
        const Step& s = program_[i];
        // Its children are the recorded ones, in order; so each step below was met in
        // the tree as it is now before it is laid out.
        const auto& kids = s.object->children();
        if (kids.size() != size_t(s.kids)) return false;
        GameObject* const* want = programKids_.data() + s.kidsAt;
        for (size_t c = 0; c < kids.size(); ++c)
            if (kids[c] != want[c]) return false;
        if (s.list && s.list->content) return false;
        Rect mine;
        // inSlot_ is not cleared between passes, so it means something only for a row's direct
        // children, whose row has just written it earlier in this loop. The inRow test must come
        // first.
        if (s.inRow && inSlot_[i]) {
            mine = placed_[i];
            s.rect->rect_ = mine;
        } else {
            mine = s.parent < 0 ? screen : laid_[size_t(s.parent)];
            if (auto* rt = s.rect) {
                if (!s.canvas) mine = rt->ComputeRect(mine);
                rt->rect_ = mine;
            }
        }
        laid_[i] = mine;
        if (auto* row = s.row) {
            // As LayoutTree's row: the shown children with rectangles side by side, centred.
            float total = 0;
            int shown = 0;
            for (size_t c = i + 1; c < size_t(s.end); c = size_t(program_[c].end))
                if (program_[c].object->activeSelf())
                    if (auto* crt = program_[c].rect) total += crt->sizeDelta.x, ++shown;
            total += row->spacing * float(std::max(0, shown - 1));
            float x = mine.x + (mine.w - total) / 2;
            for (size_t c = i + 1; c < size_t(s.end); c = size_t(program_[c].end)) {
                auto* crt = program_[c].rect;
                inSlot_[c] = program_[c].object->activeSelf() && crt;
                if (!inSlot_[c]) continue;
                Rect slot = crt->ComputeRect(mine);
                slot.x = x;
                slot.w = crt->sizeDelta.x;
                placed_[c] = slot;
                x += slot.w + row->spacing;
            }
        }
    }
    return true;
}

// Must give the same rectangles as RunProgram for the shapes both handle; a change to one belongs
// in the other too.
void UiSystem::LayoutTree(GameObject& obj, const Rect& parentRect) {
    Rect mine = parentRect;
    const size_t at = Meet(obj);
    // Taken out now: the walk below may grow the record.
    RectTransform* const meRect = walk_[at].rect;
    ScrollList* const meList = walk_[at].list;
    HorizontalLayout* const meRow = walk_[at].row;
    if (auto* rt = meRect) {
        // A canvas takes the rectangle it is handed whole, and its own anchors and size are
        // ignored.
        if (!walk_[at].canvas) mine = rt->ComputeRect(parentRect);
        rt->rect_ = mine;
    }
    if (auto* list = meList; list && list->content) {
        // Rows stack from the top of the list; the content's own rect follows them.
        GameObject& content = *list->content;
        auto* crt = walk_[Meet(content)].rect;
        // Measured before anything is placed, because the scroll limit needs the full height. y
        // runs on past the spacing while total stops at the last row's bottom: padding 10, spacing
        // 5 and rows of 40 and 60 give totals of 50 and 115, then 125 with the lower padding.
        float y = list->padding;
        float total = list->padding;
        for (auto* row : content.children()) {
            if (!row->activeSelf()) continue;
            auto* rrt = walk_[Meet(*row)].rect;
            float h = rrt ? float(rrt->sizeDelta.y) : 0.0f;
            total = y + h;
            y += h + list->spacing;
        }
        total += list->padding;
        list->contentHeight_ = total;
        list->viewHeight_ = mine.h;
        // Clamped again here, since rows may have gone or the view may have grown since the last
        // scroll. A height of 125 in a view of 100 allows 0 to 25; content that fits allows only
        // 0.
        list->scroll_ = std::clamp(list->scroll_, 0.0f, std::max(0.0f, total - mine.h));
        Rect contentRect{mine.x, mine.y - list->scroll_, mine.w, std::max(total, mine.h)};
        if (crt) crt->rect_ = contentRect;
        float rowY = contentRect.y + list->padding;
        for (auto* row : content.children()) {
            if (!row->activeSelf()) continue;
            auto* rrt = walk_[Meet(*row)].rect;
            float h = rrt ? float(rrt->sizeDelta.y) : 0.0f;
            // A row's width comes from the list and its height from sizeDelta.y; its anchors are
            // not used. A row without a RectTransform has height 0 but still takes up one spacing.
            Rect slot{contentRect.x + list->padding, rowY, contentRect.w - 2 * list->padding, h};
            if (rrt) rrt->rect_ = slot;
            for (auto* c : row->children()) LayoutTree(*c, slot);
            rowY += h + list->spacing;
        }
        // The list's other children are placed against its fixed rectangle, so they do not move
        // with the scroll.
        for (auto* c : obj.children())
            if (c != &content) LayoutTree(*c, mine);
        return;
    }
    if (auto* row = meRow) {
        float total = 0;
        int shown = 0;
        for (auto* c : obj.children())
            if (c->activeSelf())
                if (auto* crt = walk_[Meet(*c)].rect) total += crt->sizeDelta.x, ++shown;
        total += row->spacing * float(std::max(0, shown - 1));
        // Widths of 100 and 60 with spacing 10 make 170; in a row 300 wide at x = 0 the slots
        // start at 65 and 175, leaving 65 free at each end. A total wider than the row sticks out
        // equally on both sides.
        float x = mine.x + (mine.w - total) / 2;
        for (auto* c : obj.children()) {
            auto* crt = walk_[Meet(*c)].rect;
            // Such a child takes no room in the row and is laid out against the row's whole
            // rectangle.
            if (!c->activeSelf() || !crt) {
                LayoutTree(*c, mine);
                continue;
            }
            // Only y and height are kept from the anchors; the row decides x, and sizeDelta.x is
            // the full width.
            Rect slot = crt->ComputeRect(mine);
            slot.x = x;
            slot.w = crt->sizeDelta.x;
            crt->rect_ = slot;
            for (auto* g : c->children()) LayoutTree(*g, slot);
            x += slot.w + row->spacing;
        }
        return;
    }
    for (auto* c : obj.children()) LayoutTree(*c, mine);
}

std::vector<std::pair<GameObject*, Rect>> UiSystem::DrawOrder(World& world) const {
    std::vector<std::pair<GameObject*, Rect>> out;
    for (auto& c : Canvases(world)) Walk(*c.object, {}, false, out);
    return out;
}

// Searches the topmost modal canvas only and takes the first match in tree order. With no modal
// canvas there is no back button, and Escape goes on as an ordinary key.
Button* UiSystem::BackButton(World& world) const {
    GameObject* modal = ModalCanvas(world);
    if (!modal) return nullptr;
    std::function<Button*(GameObject&)> find = [&](GameObject& o) -> Button* {
        if (!o.activeSelf()) return nullptr;
        if (auto* b = o.GetComponent<Button>(); b && b->enabled() && b->backKey && b->interactable) return b;
        for (auto* c : o.children())
            if (Button* b = find(*c)) return b;
        return nullptr;
    };
    return find(*modal);
}

GameObject* UiSystem::ModalCanvas(World& world) const {
    auto canvases = Canvases(world);
    for (auto it = canvases.rbegin(); it != canvases.rend(); ++it)
        if (it->modal) return it->object;
    return nullptr;
}

// Under a modal canvas only that canvas can be hit; even canvases sorted above it are left out.
std::vector<std::pair<GameObject*, Rect>> UiSystem::HitOrder(World& world) const {
    std::vector<std::pair<GameObject*, Rect>> out;
    auto canvases = Canvases(world);
    for (auto it = canvases.rbegin(); it != canvases.rend(); ++it)
        if (it->modal) {
            Walk(*it->object, {}, false, out);
            return out;
        }
    for (auto& c : canvases) Walk(*c.object, {}, false, out);
    return out;
}

GameObject* UiSystem::HitTest(World& world, Vec2 point) const {
    auto order = HitOrder(world);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto [obj, clip] = *it;
        if (!obj->activeInHierarchy() || !IsTarget(*obj)) continue;
        if (clip.w > 0 && !clip.Contains(point)) continue;
        // The RectTransform needs no null check: Walk lists only objects that have one.
        if (obj->GetComponent<RectTransform>()->rect().Contains(point)) return obj;
    }
    return nullptr;
}

// Climbs from the object hit, so an image inside a button presses that button. An input field on
// the way ends the search, which keeps a click into a field from pressing a button around it.
Button* UiSystem::ButtonAt(World& world, Vec2 point) const {
    for (GameObject* o = HitTest(world, point); o; o = o->parent()) {
        if (auto* b = o->GetComponent<Button>(); b && b->isActiveAndEnabled()) return b;
        if (o->GetComponent<InputField>()) return nullptr;
    }
    return nullptr;
}

// A field in a hidden branch may keep its focus flag but is not returned. If several are focused,
// the last in tree order wins.
InputField* UiSystem::FocusedField(World& world) const {
    InputField* f = nullptr;
    std::function<void(GameObject&)> walk = [&](GameObject& o) {
        if (auto* i = o.GetComponent<InputField>(); i && i->focused_ && o.activeInHierarchy()) f = i;
        for (auto* ch : o.children()) walk(*ch);
    };
    for (auto& r : world.roots()) walk(*r);
    return f;
}

// A positive dy moves the content up. The limits are the heights from the last Layout that laid
// out this list's content.
void UiSystem::ScrollBy(ScrollList& list, float dy) {
    list.scroll_ = std::clamp(list.scroll_ + dy, 0.0f, std::max(0.0f, list.contentHeight_ - list.viewHeight_));
}

void UiSystem::ProcessInput(World& world, const std::vector<InputEvent>& events, InputState& state) {
    // These last for one call, while state.pointer stays where it was until an event moves it.
    state.pointerDown = state.pointerUp = false;
    state.wheel = 0;
    state.keysDown.clear();
    state.textInput.clear();
    auto findList = [&](Vec2 p) -> ScrollList* {
        for (GameObject* o = HitTest(world, p); o; o = o->parent())
            if (auto* l = o->GetComponent<ScrollList>(); l && l->isActiveAndEnabled()) return l;
        return nullptr;
    };
    // While a modal canvas is up the game sees no pointer, and a field below it takes no keys.
    auto modalUp = [&] { return ModalCanvas(world) != nullptr; };
    auto focusedField = [&]() -> InputField* {
        InputField* f = FocusedField(world);
        GameObject* modal = f ? ModalCanvas(world) : nullptr;
        return modal && !IsUnder(f->gameObject(), *modal) ? nullptr : f;
    };
    for (const InputEvent& e : events) {
        Vec2 p = ScreenToCanvas(e.screen);
        switch (e.type) {
        case InputEvent::Type::PointerDown: {
            if (!modalUp()) state.pointerDown = true;
            held_ = true;
            state.pointer = lastPointer_ = downAt_ = p;
            dragging_ = false;
            // A press inside a list may still become a click or a scroll, so both the list and the
            // button are kept until the pointer moves far enough or is released.
            dragList_ = findList(p);
            pressed_ = ButtonAt(world, p);
            if (pressed_ && !pressed_->interactable) pressed_ = nullptr;
            if (Button* b = pressed_.get()) b->look_ = Button::Look::Pressed;
            // Focus follows the pointer.
            InputField* hitField = nullptr;
            for (GameObject* o = HitTest(world, p); o && !hitField; o = o->parent())
                if (auto* f = o->GetComponent<InputField>(); f && f->interactable) hitField = f;
            // A press outside the focused field takes its focus away, even when no other field was
            // hit.
            if (InputField* f = focusedField(); f && f != hitField) f->focused_ = false;
            if (hitField) {
                hitField->focused_ = true;
                hitField->caret_ = static_cast<int>(hitField->text_.size());
            }
            break;
        }
        case InputEvent::Type::PointerMove: {
            state.pointer = p;
            if (ScrollList* list = dragList_.get(); held_ && list) {
                // Only vertical distance counts. Pressed at y = 300, a move to 320 is still a
                // press; a move to 330 is 30 away and starts the scroll, and ScrollBy gets 320 -
                // 330 = -10, the last step alone, so the list does not jump. Dropping pressed_
                // keeps the release from pressing the button.
                if (!dragging_ && std::abs(p.y - downAt_.y) > kDragThreshold) {
                    dragging_ = true;
                    if (Button* b = pressed_.get()) b->look_ = Button::Look::Normal;
                    pressed_ = nullptr;
                }
                if (dragging_) ScrollBy(*list, lastPointer_.y - p.y);
            }
            lastPointer_ = p;
            // Hover is left alone while the pointer is held, or it would overwrite the pressed
            // look.
            if (!held_) {
                Button* h = ButtonAt(world, p);
                if (Button* old = hovered_.get(); old && old != h) old->look_ = Button::Look::Normal;
                hovered_ = h;
                if (h) h->look_ = Button::Look::Hover;
            }
            break;
        }
        case InputEvent::Type::PointerUp: {
            if (!modalUp()) state.pointerUp = true;
            held_ = false;
            state.pointer = p;
            Button* target = pressed_.get();
            pressed_ = nullptr;
            dragList_ = nullptr;
            if (target) {
                target->look_ = Button::Look::Normal;
                // The release has to land on the button that was pressed, so sliding off cancels,
                // as does a modal canvas that has come up over it. Press comes after pressed_ and
                // dragList_ are cleared, so whatever it runs finds no press under way.
                if (!dragging_ && ButtonAt(world, p) == target && target->interactable) target->Press();
            }
            dragging_ = false;
            break;
        }
        case InputEvent::Type::Wheel: {
            if (!modalUp()) state.wheel += e.wheel * kWheelStep;
            // A wheel of +1 lowers the scroll by 120 units, towards the top of the list. Lists in
            // a modal canvas still scroll, though the game sees no wheel.
            if (ScrollList* l = findList(state.pointer)) ScrollBy(*l, -e.wheel * kWheelStep);
            break;
        }
        case InputEvent::Type::KeyDown: {
            if (e.key == Key::Escape) {
                // An Escape that presses a back button is used up: neither the game nor a focused
                // field gets it.
                if (Button* back = BackButton(world)) {
                    back->Press();
                    break;
                }
            }
            state.keysDown.push_back(e.key);
            if (InputField* f = focusedField()) {
                if (e.key == Key::Backspace) f->Backspace();
                if (e.key == Key::Return || e.key == Key::Escape) f->focused_ = false;
                // The caret is a byte offset and must not stop inside a UTF-8 character, whose
                // further bytes have the top bits 10. In bytes 61 C3 A9 a caret at 3 goes to 2,
                // sees A9 and goes on to 1.
                if (e.key == Key::Left && f->caret_ > 0) {
                    do --f->caret_;
                    while (f->caret_ > 0 && (static_cast<unsigned char>(f->text_[f->caret_]) & 0xC0) == 0x80);
                }
                if (e.key == Key::Right && f->caret_ < static_cast<int>(f->text_.size())) {
                    do ++f->caret_;
                    // The size is tested before the byte is read, so the caret can come to rest
                    // just past the last character.
                    while (f->caret_ < static_cast<int>(f->text_.size()) &&
                           (static_cast<unsigned char>(f->text_[f->caret_]) & 0xC0) == 0x80);
                }
                if (e.key == Key::Home) f->caret_ = 0;
                if (e.key == Key::End) f->caret_ = static_cast<int>(f->text_.size());
            }
            break;
        }
        case InputEvent::Type::Text: {
            // The game receives the text whether or not a field takes it too.
            state.textInput += e.text;
            if (InputField* f = focusedField()) f->Insert(e.text);
            break;
        }
        }
    }
    // The clearing below touches only the game's copy. held_ stays as it is, so a drag in a modal
    // canvas's list carries on into the next call.
    state.pointerHeld = held_;
    // Only a pointer to take needs the look for a modal canvas (most frames have none).
    const bool pointerToTake = state.pointerDown || state.pointerUp || state.pointerHeld || state.wheel != 0;
    if (pointerToTake && modalUp()) {
        // A modal canvas that opened during these events takes the whole frame's pointer.
        state.pointerDown = state.pointerUp = state.pointerHeld = false;
        state.wheel = 0;
    }
}

}  // namespace tw
