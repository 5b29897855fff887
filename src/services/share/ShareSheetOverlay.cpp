/*
 * Builds the share sheet when it is first needed, fills it and turns its button presses into calls
 * on ShareActions. Show() records the content, gets the panel from Panel() and activates it; the
 * panel's onAction leads back to Act(), which works on the last content recorded. Attach() has to
 * come before a sheet can appear, and Detach() cuts the panel's link to this object.
 */
#include "services/share/ShareSheetOverlay.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>

#include "engine/core/Runtime.h"
#include "services/share/ShareSheetPanel.h"

namespace tw {

Vec2 PngFileSize(const std::string& path) {
    // The signature, then the IHDR chunk: its length (13), its type, the width and height.
    static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::ifstream in(path, std::ios::binary);
    // 24 bytes reach just to the end of the height: 8 of signature, 4 of length, 4 of type, then
    // the width at 16 and the height at 20. A shorter file fails the read.
    std::array<unsigned char, 24> h{};
    if (!in || !in.read(reinterpret_cast<char*>(h.data()), h.size())) return {};
    if (!std::equal(kSignature.begin(), kSignature.end(), h.begin())) return {};
    if (h[12] != 'I' || h[13] != 'H' || h[14] != 'D' || h[15] != 'R') return {};
    auto be32 = [&h](size_t i) {
        // Most significant byte first: 00 00 04 00 is 1024. Each of the high bytes is widened
        // before its shift, so a top byte of 0x80 or more does not overflow a signed int.
        return std::uint32_t(h[i]) << 24 | std::uint32_t(h[i + 1]) << 16 | std::uint32_t(h[i + 2]) << 8 | h[i + 3];
    };
    const std::uint32_t w = be32(16), ht = be32(20);
    // The PNG format's own limit is 2^31 - 1; the renderer draws far less, but a large
    // picture still has a shape worth keeping.
    if (w == 0 || ht == 0 || w > 0x7fffffffu || ht > 0x7fffffffu) return {};
    return {static_cast<float>(w), static_cast<float>(ht)};
}

ShareSheetOverlay::ShareSheetOverlay(ShareActions& actions) : do_(actions) {}

ShareSheetOverlay::~ShareSheetOverlay() { Detach(); }

void ShareSheetOverlay::Attach(Runtime& runtime) {
    Detach();
    runtime_ = &runtime;
}

void ShareSheetOverlay::Detach() {
    // The panel's callback captures this overlay, and the sheet's object is not destroyed here, so
    // the callback must be cleared before the Ref is dropped.
    if (GameObject* o = sheet_.get())
        if (auto* p = o->GetComponent<ShareSheetPanel>()) p->onAction = nullptr;
    sheet_.reset();
    runtime_ = nullptr;
    // Attach() also passes through here, so attaching again allows another try at a template that
    // failed.
    failed_ = false;
}

ShareSheetPanel* ShareSheetOverlay::Panel() {
    // An empty Ref means not built yet or gone since; both go on to build the sheet below.
    if (GameObject* o = sheet_.get()) return o->GetComponent<ShareSheetPanel>();
    if (!runtime_ || failed_) return nullptr;
    try {
        GameObject& o = runtime_->Instantiate(kTemplate);
        runtime_->world().MarkSurvivor(o);
        sheet_ = Ref<GameObject>(o);
        auto* p = o.GetComponent<ShareSheetPanel>();
        if (!p) {
            failed_ = true;
            runtime_->LogError(std::string("share sheet: the template '") + kTemplate +
                               "' lacks a ShareSheetPanel on its root");
            return nullptr;
        }
        p->onAction = [this](const std::string& action) { Act(action); };
        return p;
    } catch (const std::exception& e) {
        failed_ = true;
        runtime_->LogError(std::string("share sheet: ") + e.what());
    }
    return nullptr;
}

void ShareSheetOverlay::Show(const ShareContent& content) {
    // Recorded before the panel is sought, because Act() takes what it mails, copies or opens from
    // the back of this list.
    shared_.push_back(content);
    ShareSheetPanel* p = Panel();
    if (!p) return;
    p->Fill(content, content.file.empty() ? Vec2{} : PngFileSize(content.file));
    if (!p->gameObject().activeSelf()) p->gameObject().SetActive(true);
}

void ShareSheetOverlay::Close() { Act("close"); }

bool ShareSheetOverlay::shown() const {
    GameObject* o = sheet_.get();
    return o && o->activeInHierarchy();
}

void ShareSheetOverlay::Act(const std::string& action) {
    actions_.push_back(action);
    // A copy, not a reference: it stays valid even if an action leads to another Show(), which may
    // reallocate the list.
    const ShareContent c = shared_.empty() ? ShareContent{} : shared_.back();
    if (action == "close") {
        // Closing a hidden or missing sheet changes nothing on screen, but the "close" is still
        // recorded.
        if (GameObject* o = sheet_.get(); o && o->activeSelf()) o->SetActive(false);
    } else if (action == "email") {
        do_.Email(c.subject, c.text, c.file);
    } else if (action == "copy") {
        do_.CopyText(c.text);
    } else if (action == "open") {
        if (!c.file.empty()) do_.OpenFile(c.file);
    } else if (action == "folder") {
        // "/home/u/pics/a.png" opens "/home/u/pics". A share without a file has no folder to show,
        // so nothing is called.
        if (!c.file.empty()) do_.ShowFolder(std::filesystem::path(c.file).parent_path().string());
    }
}

}  // namespace tw
