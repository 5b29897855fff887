#include "engine/core/World.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Engine.h"
#include "platform/LayoutValue.h"
#include "platform/Physics.h"

namespace tw {

World::World(Engine& engine) : engine_(engine) {}

size_t World::SubtreeSize(const GameObject& o) {
    size_t n = 1;
    for (auto* ch : o.childView_) n += SubtreeSize(*ch);
    return n;
}

size_t World::LiveSubtreeSize(const GameObject& o) {
    if (o.destroyed_) return 0;
    size_t n = 1;
    for (auto* ch : o.childView_) n += LiveSubtreeSize(*ch);
    return n;
}

World::~World() {
    // Free without callbacks: the engine is going away.
    roots_.clear();
    graveyard_.clear();
    deadComponents_.clear();
}

void World::Settle(size_t mark) {
    // Removals asked for during this callback, in the order they were asked for.
    if (pendingRemovals_.size() > mark) {
        std::vector<Ref<Component>> due(pendingRemovals_.begin() + static_cast<std::ptrdiff_t>(mark),
                                        pendingRemovals_.end());
        pendingRemovals_.resize(mark);
        for (auto& r : due)
            if (Component* c = r.get()) RemoveComponent(*c);
    }
    // Objects go only once no callback is running, so none is torn down under its feet.
    while (callDepth_ == 0 && !pendingDestroys_.empty()) {
        std::vector<Ref<GameObject>> due = std::move(pendingDestroys_);
        pendingDestroys_.clear();
        std::vector<GameObject*> alive;
        for (auto& r : due)
            if (GameObject* o = r.get()) alive.push_back(o);
        DestroyBatch(alive);
    }
}

void World::DestroyObject(GameObject& object) {
    if (object.destroyed_) return;
    if (callDepth_ > 0) {
        pendingDestroys_.emplace_back(&object);
        return;
    }
    DestroyBatch({&object});
}

void World::DestroyBatch(const std::vector<GameObject*>& objects) {
    // Callbacks first, object by object in the order asked for, while everything is still
    // in place; then every destroyed object leaves its parent in one pass per parent, so a
    // board's 500 rows go in linear time.
    std::vector<Component*> gone;
    std::vector<GameObject*> parents;
    bool fromRoots = false;
    ++callDepth_;  // callbacks below may ask for more destruction: it waits for this batch
    for (GameObject* object : objects) {
        if (object->destroyed_) continue;
        std::vector<Component*> comps;
        TearDown(*object, comps);
        for (Component* c : comps)
            if (c->awoken_ && !c->removed_ && Overrides(*c, kCallbackOnDestroy)) Call([c] { c->OnDestroy(); });
        if (object->destroyed_) continue;          // a callback destroyed it some other way
        objectCount_ -= LiveSubtreeSize(*object);  // a child that went earlier in the batch is counted once
        EndSubtree(*object);
        gone.insert(gone.end(), comps.begin(), comps.end());
        if (object->parent_) parents.push_back(object->parent_);
        else fromRoots = true;
    }
    --callDepth_;
    auto detach = [this](std::vector<std::unique_ptr<GameObject>>& owners) {
        for (auto& u : owners)
            if (u->destroyed_) graveyard_.push_back(std::move(u));
        std::erase(owners, nullptr);
    };
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (GameObject* parent : parents) {
        if (parent->destroyed_) continue;  // it went with its own parent: its subtree is in the graveyard
        detach(parent->children_);
        std::erase_if(parent->childView_, [](GameObject* o) { return o->destroyed_; });
    }
    if (fromRoots) detach(roots_);
    NoteLayoutChange();
    Forget(gone);
}

void World::Forget(const std::vector<Component*>& comps) {
    for (Component* c : comps)
        for (auto& fn : destroyListeners_) fn(*c);
    auto isDoomed = [](Component* c) { return c == nullptr || c->removed_; };
    std::erase_if(live_, isDoomed);
    ++liveVersion_;
    std::erase_if(pendingStart_, isDoomed);
    // Only the colliders that went leave the list: no cast over every live component.
    std::erase_if(colliders_, [](Collider* c) { return static_cast<Component*>(c)->removed_; });
}

void World::RequestRemoval(Component& c) {
    if (c.removed_ || c.removalPending_) return;
    if (callDepth_ == 0) {
        RemoveComponent(c);
        return;
    }
    c.removalPending_ = true;
    pendingRemovals_.emplace_back(&c);
}

void World::Enable(Component& c) {
    if (c.enableDelivered_ || c.removed_) return;
    c.enableDelivered_ = true;
    if (Overrides(c, kCallbackOnEnable)) Call([&c] { c.OnEnable(); });
}

void World::Disable(Component& c) {
    if (!c.enableDelivered_) return;
    c.enableDelivered_ = false;
    if (Overrides(c, kCallbackOnDisable)) Call([&c] { c.OnDisable(); });
}

void World::EndSubtree(GameObject& object) {
    object.destroyed_ = true;
    object.EndLifetime();
    for (auto& c : object.components_) {
        c->removed_ = true;
        c->EndLifetime();
    }
    for (auto& slot : object.slots_) slot.classId = GameObject::kRemovedSlot;
    for (auto* child : object.childView_) EndSubtree(*child);
}

GameObject& World::CreateObject(std::string name, GameObject* parent) {
    auto obj = std::unique_ptr<GameObject>(new GameObject(*this, std::move(name)));
    GameObject& ref = *obj;
    ++objectCount_;
    NoteLayoutChange();
    if (parent) {
        ref.parent_ = parent;
        parent->childView_.push_back(&ref);
        parent->children_.push_back(std::move(obj));
    } else {
        roots_.push_back(std::move(obj));
    }
    return ref;
}

void World::Place(Component& c, GameObject& object, const ComponentType& type) {
    c.object_ = &object;
    c.engine_ = &engine_;
    c.type_ = &type;
    // The registry's number for the class it makes; a type made by hand is looked up.
    const std::type_info& cls = typeid(c);
    c.classId_.id = &cls == type.classInfo ? type.classId : detail::ComponentClassIdOf(cls);
    object.slots_.push_back({c.classId_.id, &c});
    live_.push_back(&c);
    ++liveVersion_;
    if (auto* col = ComponentCast<Collider>(&c)) colliders_.push_back(col);
}

Component& World::AddComponent(GameObject& object, const ComponentType& type) {
    auto c = type.create();
    Component& ref = *c;
    object.components_.push_back(std::move(c));
    Place(ref, object, type);
    return ref;
}

GameObject& World::CloneInto(const GameObject& src, GameObject* parent,
                             std::vector<std::pair<const GameObject*, GameObject*>>& map) {
    GameObject& dst = CreateObject(src.name_, parent);
    map.emplace_back(&src, &dst);
    dst.tag_ = src.tag_;
    dst.activeSelf_ = src.activeSelf_;
    dst.ForgetActivity();
    dst.transform_.SetLocalPosition(src.transform_.localPosition());
    dst.transform_.SetLocalRotation(src.transform_.localRotation());
    dst.transform_.SetLocalScale(src.transform_.localScale());
    for (auto& sc : src.components_) {
        if (sc->removed_ || !sc->type_) continue;
        auto c = sc->type_->clone(*sc);
        c->awoken_ = c->started_ = c->removed_ = c->removalPending_ = c->enableDelivered_ = false;
        Component& ref = *c;
        dst.components_.push_back(std::move(c));
        Place(ref, dst, *sc->type_);
    }
    for (auto* child : src.childView_) CloneInto(*child, &dst, map);
    return dst;
}

GameObject& World::CloneObject(const GameObject& original, GameObject* parent) {
    std::vector<std::pair<const GameObject*, GameObject*>> map;
    GameObject& copy = CloneInto(original, parent, map);
    auto remap = [&map](GameObject* o) -> GameObject* {
        for (auto& [from, to] : map)
            if (from == o) return to;
        return o;
    };
    for (auto& [from, to] : map)
        for (auto& c : to->components_)
            for (auto& fix : c->type_->remaps) fix(*c, remap);
    return copy;
}

void World::Reparent(GameObject& object, GameObject* newParent) {
    if (!newParent && !object.parent_) return;
    for (GameObject* p = newParent; p; p = p->parent_)
        if (p == &object) throw std::logic_error("cannot parent '" + object.path() + "' under its own child");
    bool wasActive = object.activeInHierarchy();
    std::unique_ptr<GameObject> owned;
    if (GameObject* old = object.parent_) {
        auto it = std::find_if(old->children_.begin(), old->children_.end(), [&](auto& u) { return u.get() == &object; });
        owned = std::move(*it);
        old->children_.erase(it);
        old->childView_.erase(std::find(old->childView_.begin(), old->childView_.end(), &object));
    } else {
        auto it = std::find_if(roots_.begin(), roots_.end(), [&](auto& u) { return u.get() == &object; });
        owned = std::move(*it);
        roots_.erase(it);
    }
    object.parent_ = newParent;
    NoteLayoutChange();
    if (newParent) {
        newParent->childView_.push_back(&object);
        newParent->children_.push_back(std::move(owned));
    } else {
        roots_.push_back(std::move(owned));
    }
    // What the subtree kept of its old parents no longer holds.
    object.ForgetActivity();
    object.transform_.Moved();
    bool nowActive = object.activeInHierarchy();
    if (nowActive && !wasActive) OnActivated(object);
    if (!nowActive && wasActive) {
        // Deactivation callbacks run with the new parent already in place.
        OnDeactivated(object);
    }
}

void World::Awaken(GameObject& root) {
    if (!root.activeInHierarchy()) return;
    // Snapshot: Awake may add components or objects, which wake on their own.
    auto comps = root.components();
    for (Component* c : comps) {
        if (c->awoken_ || c->removed_) continue;
        c->awoken_ = true;
        if (Overrides(*c, kCallbackAwake)) Call([c] { c->Awake(); });
        if (!c->removed_ && c->enabled_ && root.activeInHierarchy()) Enable(*c);
        if (!c->removed_) pendingStart_.push_back(c);
    }
    auto children = root.childView_;
    for (GameObject* child : children) Awaken(*child);
}

void World::RunPendingStarts() {
    // Components woken on hidden objects wait here: while none of them can start (or is
    // gone), the list stays as it is, and nothing is copied for it.
    if (std::none_of(pendingStart_.begin(), pendingStart_.end(),
                     [](const Component* c) { return c->removed_ || c->started_ || c->isActiveAndEnabled(); }))
        return;
    // Starting may queue more; loop until nothing startable is left.
    for (int round = 0; round < 8 && !pendingStart_.empty(); ++round) {
        std::vector<Component*> batch;
        batch.swap(pendingStart_);
        std::vector<Component*> waiting;
        bool ranAny = false;
        for (Component* c : batch) {
            if (c->removed_ || c->started_) continue;
            if (!c->isActiveAndEnabled()) {
                waiting.push_back(c);
                continue;
            }
            c->started_ = true;
            ranAny = true;
            if (Overrides(*c, kCallbackStart)) Call([c] { c->Start(); });
        }
        pendingStart_.insert(pendingStart_.begin(), waiting.begin(), waiting.end());
        if (!ranAny) break;
    }
}

template <class Fn>
void World::RunEvery(unsigned callback, CallbackList& list, Fn call) {
    // Every started, active and enabled component whose class has the callback, in creation
    // order. Which classes have it never changes, so the components that can qualify are kept
    // while live_ is as it was. The walk goes through the ones there were when it began:
    // what a callback makes has not started yet, what it removes is passed over, and nothing
    // is freed before the frame's end, so a callback that destroys an object before or after
    // the one running moves nobody else's turn.
    if (list.version != liveVersion_) {
        list.at.clear();
        for (Component* c : live_)
            if (c && Overrides(*c, callback)) list.at.push_back(c);
        list.version = liveVersion_;
    }
    for (size_t k = 0; k < list.at.size(); ++k) {
        Component* c = list.at[k];
        if (c->started_ && c->isActiveAndEnabled()) Call([c, &call] { call(*c); });
    }
}

void World::RunUpdate() {
    RunEvery(kCallbackUpdate, updaters_, [](Component& c) { c.Update(); });
}

void World::RunFixedUpdate() {
    RunEvery(kCallbackFixedUpdate, fixedUpdaters_, [](Component& c) { c.FixedUpdate(); });
}

void World::OnActivated(GameObject& object) {
    // Wakes what was never awake, and enables the rest.
    auto comps = object.components();
    for (Component* c : comps) {
        if (c->removed_) continue;
        if (!c->awoken_) {
            c->awoken_ = true;
            if (Overrides(*c, kCallbackAwake)) Call([c] { c->Awake(); });
            if (!c->removed_) pendingStart_.push_back(c);
        }
        if (!c->removed_ && c->enabled_ && object.activeInHierarchy()) Enable(*c);
    }
    for (GameObject* child : std::vector<GameObject*>(object.childView_))
        if (child->activeSelf_ && object.activeInHierarchy()) OnActivated(*child);
}

void World::OnDeactivated(GameObject& object) {
    for (GameObject* child : std::vector<GameObject*>(object.childView_))
        if (child->activeSelf_) OnDeactivated(*child);
    for (Component* c : object.components()) Disable(*c);
}

void World::OnComponentEnabled(Component& c, bool enabled) {
    if (!c.awoken_ || c.removed_ || !c.object_->activeInHierarchy()) return;
    if (enabled) {
        Enable(c);
        if (!c.started_) pendingStart_.push_back(&c);
    } else {
        Disable(c);
    }
}

void World::RemoveComponent(Component& c) {
    if (c.removed_) return;
    c.removed_ = true;
    auto& slots = c.object_->slots_;
    auto slot = std::find_if(slots.begin(), slots.end(), [&](auto& s) { return s.component == &c; });
    if (slot != slots.end()) slot->classId = GameObject::kRemovedSlot;
    c.EndLifetime();
    if (c.awoken_) {
        Disable(c);
        if (Overrides(c, kCallbackOnDestroy)) Call([&c] { c.OnDestroy(); });
    }
    for (auto& fn : destroyListeners_) fn(c);
    std::replace(live_.begin(), live_.end(), &c, static_cast<Component*>(nullptr));
    ++liveVersion_;
    if (auto* col = ComponentCast<Collider>(&c)) std::erase(colliders_, col);
    std::erase(pendingStart_, &c);
    liveDirty_ = true;
    auto& comps = c.object_->components_;
    auto it = std::find_if(comps.begin(), comps.end(), [&](auto& u) { return u.get() == &c; });
    if (it != comps.end()) {
        deadComponents_.push_back(std::move(*it));
        comps.erase(it);
    }
    std::erase_if(c.object_->slots_, [&](auto& s) { return s.component == &c; });
}

void World::TearDown(GameObject& object, std::vector<Component*>& out) {
    for (auto* child : object.childView_) TearDown(*child, out);
    for (auto& c : object.components_) {
        if (c->removed_) continue;
        Disable(*c);
        out.push_back(c.get());
    }
}

void World::MarkSurvivor(GameObject& object) { object.dontDestroyOnLoad_ = true; }

void World::DestroyAll(bool keepSurvivors) { DestroyAllExcept({}, keepSurvivors); }

void World::Discard(const std::vector<GameObject*>& roots) {
    for (GameObject* r : roots) {
        std::vector<Component*> comps;
        std::function<void(GameObject&)> collect = [&](GameObject& o) {
            for (auto& c : o.components_) comps.push_back(c.get());
            for (auto* ch : o.childView_) collect(*ch);
        };
        collect(*r);
        EndSubtree(*r);
        for (Component* c : comps)
            for (auto& fn : destroyListeners_) fn(*c);
    }
    std::erase_if(live_, [](Component* c) { return c && c->removed_; });
    ++liveVersion_;
    std::erase_if(pendingStart_, [](Component* c) { return c->removed_; });
    std::erase_if(colliders_, [](Collider* c) { return GameObject::isRemoved(*c); });
    for (GameObject* r : roots) {
        auto it = std::find_if(roots_.begin(), roots_.end(), [&](auto& u) { return u.get() == r; });
        if (it == roots_.end()) continue;
        objectCount_ -= SubtreeSize(**it);
        roots_.erase(it);
    }
    NoteLayoutChange();
}

void World::DestroyAllExcept(const std::vector<GameObject*>& keep, bool keepSurvivors) {
    std::vector<std::unique_ptr<GameObject>> doomed;
    std::vector<std::unique_ptr<GameObject>> kept;
    for (auto& r : roots_) {
        if ((keepSurvivors && r->dontDestroyOnLoad_) || std::find(keep.begin(), keep.end(), r.get()) != keep.end())
            kept.push_back(std::move(r));
        else doomed.push_back(std::move(r));
    }
    roots_ = std::move(kept);
    NoteLayoutChange();
    std::vector<Component*> comps;
    for (auto& r : doomed) TearDown(*r, comps);
    for (Component* c : comps)
        if (c->awoken_ && !c->removed_ && Overrides(*c, kCallbackOnDestroy)) Call([c] { c->OnDestroy(); });
    for (auto& r : doomed) EndSubtree(*r);
    Forget(comps);
    for (auto& r : doomed) objectCount_ -= SubtreeSize(*r);
    for (auto& r : doomed) graveyard_.push_back(std::move(r));
    CollectGarbage();
}

void World::CollectGarbage() {
    if (liveDirty_) {
        std::erase(live_, nullptr);
        ++liveVersion_;
        liveDirty_ = false;
    }
    graveyard_.clear();
    deadComponents_.clear();
}

GameObject* World::FindRoot(std::string_view name) const {
    for (auto& r : roots_)
        if (r->name_ == name) return r.get();
    return nullptr;
}

GameObject* World::FindPath(std::string_view path) const {
    size_t slash = path.find('/');
    GameObject* root = FindRoot(path.substr(0, slash));
    if (!root || slash == std::string_view::npos) return root;
    return root->Find(path.substr(slash + 1));
}

}  // namespace tw
