#include "game/leaderboard/EmptyBoardHint.h"

#include "game/state/SceneRefs.h"
#include "platform/Registry.h"

namespace tw {

void EmptyBoardHint::Update() {
    if (!hint || !content) return;
    bool rows = false;
    for (GameObject* row : content->children()) rows = rows || row->activeSelf();
    const bool popup = (loadingPopUp && loadingPopUp->activeSelf()) || (errorPopUp && errorPopUp->activeSelf());
    if (hint->activeSelf() != (!rows && !popup)) hint->SetActive(!rows && !popup);
}

void EmptyBoardHint::Register(ComponentRegistry& r) {
    using E = EmptyBoardHint;
    r.Add<E>("EmptyBoardHint")
        .Field("content", &E::content)
        .Field("hint", &E::hint)
        .Field("loadingPopUp", &E::loadingPopUp)
        .Field("errorPopUp", &E::errorPopUp);
}

}  // namespace tw
