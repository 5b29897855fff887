/*
 * Decides each frame whether the empty-board message is visible and which of two wordings it
 * carries. Visibility comes from the list's children and the two popups; the wording comes from
 * the flag UserListController sets when a listing stops early.
 */
#include "game/leaderboard/EmptyBoardHint.h"

#include "game/leaderboard/UserListController.h"
#include "game/state/SceneRefs.h"
#include "platform/Registry.h"
#include "platform/UI.h"

namespace tw {

void EmptyBoardHint::Update() {
    if (!hint || !content) return;
    bool rows = false;
    // Only active children count as rows, so a list holding nothing but inactive objects is still
    // empty.
    for (GameObject* row : content->children()) rows = rows || row->activeSelf();
    const bool popup = (loadingPopUp && loadingPopUp->activeSelf()) || (errorPopUp && errorPopUp->activeSelf());
    if (hint->activeSelf() != (!rows && !popup)) hint->SetActive(!rows && !popup);
    Text* h = heading ? heading->GetComponent<Text>() : nullptr;
    Text* m = message ? message->GetComponent<Text>() : nullptr;
    if (!h || !m) return;
    // The scene's texts must be copied before the first overwrite below; copied later, they could
    // be the unreadable wording and the original would be lost.
    if (!kept_) {
        emptyHeading_ = h->text;
        emptyMessage_ = m->text;
        kept_ = true;
    }
    const bool unreadable = UserListController::LISTING_STOPPED_ON_BAD_DATA;
    const std::string wantHeading = unreadable ? std::string(kUnreadableHeading) : emptyHeading_;
    // Only the heading is compared, and the message changes along with it, so the two headings
    // must differ for the switch to happen.
    if (h->text != wantHeading) {
        h->text = wantHeading;
        m->text = unreadable ? std::string(kUnreadableMessage) : emptyMessage_;
    }
}

void EmptyBoardHint::Register(ComponentRegistry& r) {
    using E = EmptyBoardHint;
    r.Add<E>("EmptyBoardHint")
        .Field("content", &E::content)
        .Field("hint", &E::hint)
        .Field("loadingPopUp", &E::loadingPopUp)
        .Field("errorPopUp", &E::errorPopUp)
        .Field("heading", &E::heading)
        .Field("message", &E::message);
}

}  // namespace tw
