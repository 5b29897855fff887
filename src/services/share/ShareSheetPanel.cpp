#include "services/share/ShareSheetPanel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/Registry.h"
#include "services/Style.h"

namespace tw {

namespace {

// The panel's measures, in reference units: its parts are stacked down its middle.
constexpr float kPanelWidth = style::kPanelWidth;
constexpr float kInnerWidth = 780;
constexpr float kTop = 56, kBottom = 56;
constexpr float kTitleHeight = 96;
constexpr float kFrameBorder = 8;   // the frame around the picture, each side
constexpr float kFileRowHeight = 110;
constexpr float kSubjectHeight = 64;
constexpr float kBodyHeight = 150;
constexpr float kActionGap = 24;    // between the four action buttons, both ways
constexpr float kActionsHeight = 2 * style::kButtonHeight + kActionGap;
constexpr float kCloseHeight = style::kTouch;
constexpr float kGap = 32, kTightGap = 8;

GameObject* Child(GameObject* o, std::string_view name) {
    if (!o) return nullptr;
    for (GameObject* c : o->children())
        if (c->name() == name) return c;
    return nullptr;
}

void Paint(GameObject* o, style::Fill f, float radius) {
    if (auto* img = o ? o->GetComponent<Image>() : nullptr) {
        img->color = f.top;
        img->gradientTo = f.bottom;
        img->cornerRadius = radius;
    }
}

void SetText(GameObject* o, float size, bool oneLine = false) {
    auto* t = o ? o->GetComponent<Text>() : nullptr;
    if (!t) return;
    t->fontSize = size;
    if (oneLine) {
        // A label keeps to its line: a long one shrinks, down to a caption's size.
        t->bestFit = true;
        t->minSize = style::kCaption;
    }
}

// A button of the sheet: its colours by role, its label on one line of the label size.
void StyleButton(GameObject* o, style::Fill f, Vec2 size, Vec2 at) {
    if (!o) return;
    Paint(o, f, style::kButtonRadius);
    if (auto* rt = o->GetComponent<RectTransform>()) {
        rt->sizeDelta = size;
        rt->anchoredPosition = at;
    }
    if (GameObject* label = Child(o, "Label")) {
        SetText(label, style::kLabel, true);
        if (auto* t = label->GetComponent<Text>()) t->color = {1, 1, 1, 1};
        if (auto* rt = label->GetComponent<RectTransform>()) {
            rt->anchorMin = {0, 0.5f};
            rt->anchorMax = {1, 0.5f};
            rt->pivot = {0.5f, 0.5f};
            rt->anchoredPosition = {0, 0};
            rt->sizeDelta = {-28, std::round(style::kLabel * 1.3f)};
        }
    }
}

void Place(GameObject* o, float y, float w, float h) {
    if (!o) return;
    auto* rt = o->GetComponent<RectTransform>();
    if (!rt) return;
    rt->anchorMin = rt->anchorMax = {0.5f, 0};
    rt->pivot = {0.5f, 0};
    rt->anchoredPosition = {0, y};
    rt->sizeDelta = {w, h};
}

void Show(GameObject* o, bool shown) {
    if (o && o->activeSelf() != shown) o->SetActive(shown);
}

// A button that has nothing to act on is shown disabled, its label dimmed with it.
void Enable(Button* b, bool on) {
    if (!b) return;
    b->interactable = on;
    for (GameObject* c : b->gameObject().children())
        if (auto* t = c->GetComponent<Text>()) t->color.a = on ? 1.0f : 0.4f;
}

GameObject* Of(Component* c) { return c ? &c->gameObject() : nullptr; }

} // namespace

void ShareSheetPanel::Fill(const ShareContent& c, Vec2 pictureSize) {
    if (!styled_) Style();
    const bool hasFile = !c.file.empty();
    const bool isPicture = hasFile && pictureSize.x > 0 && pictureSize.y > 0;
    float y = kTop;
    Place(title, y, kInnerWidth, kTitleHeight);
    y += kTitleHeight + 28;

    Show(pictureFrame, hasFile);
    if (hasFile) {
        float w = kInnerWidth, h = kFileRowHeight;
        if (isPicture) {
            // Fitted whole inside the largest box, its shape kept.
            const float boxW = std::max(1.0f, pictureMaxWidth - 2 * kFrameBorder);
            const float boxH = std::max(1.0f, pictureMaxHeight - 2 * kFrameBorder);
            const float k = std::min(boxW / pictureSize.x, boxH / pictureSize.y);
            w = std::max(1.0f, pictureSize.x * k) + 2 * kFrameBorder;
            h = std::max(1.0f, pictureSize.y * k) + 2 * kFrameBorder;
        }
        Place(pictureFrame, y, w, h);
        y += h + kGap;
    }
    if (picture) {
        picture->sprite = isPicture ? "file:" + c.file : std::string();
        Show(&picture->gameObject(), isPicture);
    }
    if (fileName) {
        fileName->text = hasFile ? std::filesystem::path(c.file).filename().string() : std::string();
        Show(&fileName->gameObject(), hasFile && !isPicture);
    }

    if (subject) subject->text = c.subject;
    Show(Of(subject), !c.subject.empty());
    if (!c.subject.empty()) {
        Place(Of(subject), y, kInnerWidth, kSubjectHeight);
        y += kSubjectHeight + (c.text.empty() ? kGap : kTightGap);
    }
    if (body) body->text = c.text;
    Show(Of(body), !c.text.empty());
    if (!c.text.empty()) {
        Place(Of(body), y, kInnerWidth, kBodyHeight);
        y += kBodyHeight + kGap;
    }

    y += kTightGap;
    Place(actions, y, kInnerWidth, kActionsHeight);
    y += kActionsHeight + 28;
    Place(closeButton, y, kInnerWidth, kCloseHeight);
    y += kCloseHeight + kBottom;

    Enable(emailButton, true);
    Enable(copyButton, !c.text.empty());
    Enable(openButton, hasFile);
    Enable(folderButton, hasFile);

    if (auto* rt = panel ? panel->GetComponent<RectTransform>() : nullptr) {
        rt->anchorMin = rt->anchorMax = rt->pivot = {0.5f, 0.5f};
        rt->anchoredPosition = {0, 0};
        rt->sizeDelta = {kPanelWidth, y};
    }
}

void ShareSheetPanel::Style() {
    // The menus' look: the dim over the whole screen, the rimmed panel, the type scale, and
    // the buttons by role (Email does what the sheet is for, Close goes back, the others
    // are secondary).
    if (GameObject* dim = Child(&gameObject(), "Backdrop"))
        if (auto* img = dim->GetComponent<Image>()) img->color = style::kDim, img->gradientTo = Color{0, 0, 0, 0};
    if (panel) {
        Paint(panel, {style::kPanelRim, style::kPanelRim}, style::kPanelRadius);
        Paint(Child(panel, "Fill"), style::kPanel, style::kPanelRadius - style::kRimWidth);
    }
    SetText(title, style::kHeading, true);
    if (subject) SetText(&subject->gameObject(), style::kBody);
    if (body) SetText(&body->gameObject(), style::kCaption);
    if (fileName) SetText(&fileName->gameObject(), style::kCaption);
    if (pictureFrame) Paint(pictureFrame, {{1, 1, 1, 0.1f}, {1, 1, 1, 0.06f}}, style::kCardRadius);
    if (picture) picture->cornerRadius = style::kCardRadius - kFrameBorder;
    const Vec2 size{(kInnerWidth - kActionGap) / 2, style::kButtonHeight};
    const float second = style::kButtonHeight + kActionGap;
    auto button = [](Button* b) { return b ? &b->gameObject() : nullptr; };
    StyleButton(button(emailButton), style::kGreen, size, {0, 0});
    StyleButton(button(copyButton), style::kGhost, size, {0, 0});
    StyleButton(button(openButton), style::kGhost, size, {0, second});
    StyleButton(button(folderButton), style::kGhost, size, {0, second});
    StyleButton(closeButton, style::kPurple, {kInnerWidth, kCloseHeight}, {0, 0});
    styled_ = true;
}

void ShareSheetPanel::Act(const char* action) {
    if (onAction) onAction(action);
}

void ShareSheetPanel::Close() {
    if (onAction) onAction("close");
    else gameObject().SetActive(false);
}

void ShareSheetPanel::Register(ComponentRegistry& r) {
    r.Add<ShareSheetPanel>("ShareSheetPanel")
        .SingleInstancePerObject()
        .Field("panel", &ShareSheetPanel::panel)
        .Field("title", &ShareSheetPanel::title)
        .Field("pictureFrame", &ShareSheetPanel::pictureFrame)
        .Field("picture", &ShareSheetPanel::picture)
        .Field("fileName", &ShareSheetPanel::fileName)
        .Field("subject", &ShareSheetPanel::subject)
        .Field("body", &ShareSheetPanel::body)
        .Field("actions", &ShareSheetPanel::actions)
        .Field("emailButton", &ShareSheetPanel::emailButton)
        .Field("copyButton", &ShareSheetPanel::copyButton)
        .Field("openButton", &ShareSheetPanel::openButton)
        .Field("folderButton", &ShareSheetPanel::folderButton)
        .Field("closeButton", &ShareSheetPanel::closeButton)
        .Field("pictureMaxWidth", &ShareSheetPanel::pictureMaxWidth)
        .Field("pictureMaxHeight", &ShareSheetPanel::pictureMaxHeight)
        .Handler("Email", &ShareSheetPanel::Email)
        .Handler("Copy", &ShareSheetPanel::Copy)
        .Handler("Open", &ShareSheetPanel::Open)
        .Handler("Folder", &ShareSheetPanel::Folder)
        .Handler("Close", &ShareSheetPanel::Close);
}

void RegisterShareSheetComponents(ComponentRegistry& registry) { ShareSheetPanel::Register(registry); }

} // namespace tw
