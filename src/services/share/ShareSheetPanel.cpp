#include "services/share/ShareSheetPanel.h"

#include <algorithm>
#include <filesystem>

#include "platform/Registry.h"

namespace tw {

namespace {

// The spacing of the panel's stack, in reference units: its parts are stacked down its
// middle, each at the size its template gives it. kAround follows the title and the
// action buttons; kTightGap keeps the subject with its text.
constexpr float kTop = 56, kBottom = 56;
constexpr float kGap = 32, kTightGap = 8, kAround = 28;

// Puts a part at `y` below the panel's top, centred, and gives its height (0 without one).
float Place(GameObject* o, float y) {
    auto* rt = o ? o->GetComponent<RectTransform>() : nullptr;
    if (!rt) return 0;
    rt->anchorMin = rt->anchorMax = {0.5f, 0};
    rt->pivot = {0.5f, 0};
    rt->anchoredPosition = {0, y};
    return rt->sizeDelta.y;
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

RectTransform* RectOf(GameObject* o) { return o ? o->GetComponent<RectTransform>() : nullptr; }

}  // namespace

void ShareSheetPanel::Fill(const ShareContent& c, Vec2 pictureSize) {
    if (!measured_) {
        // The frame is sized to each picture, so its size as the template gives it (the row
        // of a file that is no picture) and the picture's border inside it are kept here.
        if (auto* rt = RectOf(pictureFrame)) fileRow_ = rt->sizeDelta;
        if (auto* rt = picture ? picture->GetComponent<RectTransform>() : nullptr)
            frameBorder_ = std::max(0.0f, -rt->sizeDelta.x / 2);
        measured_ = true;
    }
    const bool hasFile = !c.file.empty();
    const bool isPicture = hasFile && pictureSize.x > 0 && pictureSize.y > 0;
    float y = kTop;
    y += Place(title, y) + kAround;

    Show(pictureFrame, hasFile);
    if (hasFile) {
        Vec2 size = fileRow_;
        if (isPicture) {
            // Fitted whole inside the largest box, its shape kept.
            const float boxW = std::max(1.0f, pictureMaxWidth - 2 * frameBorder_);
            const float boxH = std::max(1.0f, pictureMaxHeight - 2 * frameBorder_);
            const float k = std::min(boxW / pictureSize.x, boxH / pictureSize.y);
            size = {std::max(1.0f, pictureSize.x * k) + 2 * frameBorder_,
                    std::max(1.0f, pictureSize.y * k) + 2 * frameBorder_};
        }
        if (auto* rt = RectOf(pictureFrame)) rt->sizeDelta = size;
        y += Place(pictureFrame, y) + kGap;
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
    if (!c.subject.empty()) y += Place(Of(subject), y) + (c.text.empty() ? kGap : kTightGap);
    if (body) body->text = c.text;
    Show(Of(body), !c.text.empty());
    if (!c.text.empty()) y += Place(Of(body), y) + kGap;

    y += kTightGap;
    y += Place(actions, y) + kAround;
    y += Place(closeButton, y) + kBottom;

    Enable(emailButton, true);
    Enable(copyButton, !c.text.empty());
    Enable(openButton, hasFile);
    Enable(folderButton, hasFile);

    // The panel keeps its width and place; its height follows the parts it shows.
    if (auto* rt = RectOf(panel)) rt->sizeDelta.y = y;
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

}  // namespace tw
