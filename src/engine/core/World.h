#pragma once
// Owns the scene objects and drives their components' callbacks in the order the
// frame needs them. Knows nothing of files, windows or time.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/LayoutValue.h"
#include "platform/Object.h"
#include "platform/Registry.h"

namespace tw {

class Collider;

class World {
public:
    explicit World(Engine& engine);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Creation. New objects and components are not awake until Awaken() runs on them.
    GameObject& CreateObject(std::string name, GameObject* parent = nullptr);
    Component& AddComponent(GameObject& object, const ComponentType& type);
    // Copies an object, its children and its components (not yet awake); object
    // references that pointed into the original subtree point into the copy.
    GameObject& CloneObject(const GameObject& original, GameObject* parent);

    // Moves an object under another parent (or to the top level), as its last child.
    void Reparent(GameObject& object, GameObject* newParent);

    // Runs Awake and OnEnable on every component of the subtree that is active in
    // the hierarchy and not yet awake, parents before children.
    void Awaken(GameObject& root);
    // Start for every component that is awake, enabled and active and has not started.
    void RunPendingStarts();
    void RunUpdate();
    void RunFixedUpdate();

    // Activation changes, called by GameObject::SetActive and Component::SetEnabled.
    void OnActivated(GameObject& object);
    void OnDeactivated(GameObject& object);
    void OnComponentEnabled(Component& c, bool enabled);

    // Removes a single component now (callbacks) and frees it at the next collection.
    void RemoveComponent(Component& c);
    // Component::DestroySelf: removes the component once the callback that is running
    // returns, or at once when none is.
    void RequestRemoval(Component& c);
    // Runs game code as a callback: exceptions go to the error handler, and removals
    // it requests take effect when it returns.
    void Callback(const std::function<void()>& fn) { Call(fn); }
    // Destroys one object and its subtree: at once outside callbacks, else as the outermost
    // callback returns (in the order asked for).
    void DestroyObject(GameObject& object);
    // Destroys every object, except those marked to survive scene loads when asked.
    void DestroyAll(bool keepSurvivors);
    void MarkSurvivor(GameObject& object);
    // Destroys every root except `keep` (and the survivors when asked).
    void DestroyAllExcept(const std::vector<GameObject*>& keep, bool keepSurvivors);
    // Frees objects that were built but never woken, without any callback.
    void Discard(const std::vector<GameObject*>& roots);
    // Sets the active flag of an object that is not awake yet, without callbacks.
    void SetActiveQuietly(GameObject& object, bool active) {
        object.setActiveFlagOnly(active);
        NoteLayoutChange();
    }
    void CollectGarbage();

    const std::vector<std::unique_ptr<GameObject>>& roots() const { return roots_; }
    GameObject* FindRoot(std::string_view name) const;
    // "Canvas/Panel/Button": a root by name, then children by name. Inactive objects count.
    GameObject* FindPath(std::string_view path) const;
    const std::vector<Collider*>& colliders() const { return colliders_; }
    size_t objectCount() const { return objectCount_; }

    // Told of every component as it goes, so schedules, routines and physics can drop it.
    void AddDestroyListener(std::function<void(Component&)> fn) { destroyListeners_.push_back(std::move(fn)); }
    // Exceptions thrown by callbacks go here, and the frame goes on; without a handler,
    // or for what is not a std::exception, they propagate.
    void SetErrorHandler(std::function<void(const std::exception&)> handler) { onError_ = std::move(handler); }
    // Whether the component's class overrides a callback (kCallback* bits): the engine calls
    // only those. A class the registry did not see: yes.
    static bool Overrides(const Component& c, unsigned callback) {
        const ComponentType* t = c.componentType();
        return !t || (t->callbacks & callback) != 0;
    }

    Engine& engine() const { return engine_; }

private:
    // A callback is called straight, not through a std::function: the components' every-frame
    // calls are most of the callbacks there are.
    template <class Fn>
    void Call(Fn&& fn) {
        const size_t mark = pendingRemovals_.size();
        {
            struct Depth {
                int& d;
                explicit Depth(int& depth) : d(depth) { ++d; }
                ~Depth() { --d; }
            } depth(callDepth_);
            if (onError_) {
                try {
                    fn();
                } catch (const std::exception& e) {
                    onError_(e);
                }
            } else {
                fn();
            }
        }
        if (pendingRemovals_.size() > mark || (callDepth_ == 0 && !pendingDestroys_.empty())) Settle(mark);
    }
    // After a callback: the removals it asked for, then, outside every callback, the destroys.
    void Settle(size_t mark);
    // The components whose class has one callback, in creation order, as live_ was at `version`.
    struct CallbackList {
        std::uint64_t version = ~std::uint64_t{0};
        std::vector<Component*> at;
    };
    template <class Fn>
    void RunEvery(unsigned callback, CallbackList& list, Fn call);
    // Binds a new component or a clone to its object and numbers its class.
    void Place(Component& c, GameObject& object, const ComponentType& type);
    void Enable(Component& c);
    void Disable(Component& c);
    void EndSubtree(GameObject& object);
    static size_t SubtreeSize(const GameObject& o);
    static size_t LiveSubtreeSize(const GameObject& o);
    void Detach(GameObject& object);
    void DestroyBatch(const std::vector<GameObject*>& objects);
    void Forget(const std::vector<Component*>& comps);
    void TearDown(GameObject& object, std::vector<Component*>& out);
    GameObject& CloneInto(const GameObject& src, GameObject* parent,
                          std::vector<std::pair<const GameObject*, GameObject*>>& map);

    Engine& engine_;
    std::vector<std::unique_ptr<GameObject>> roots_;
    std::vector<std::unique_ptr<GameObject>> graveyard_;
    std::vector<Component*> live_;  // every component that has not been removed, in creation order
    std::vector<Component*> pendingStart_;
    std::vector<Collider*> colliders_;
    std::vector<std::unique_ptr<Component>> deadComponents_;
    std::vector<std::function<void(Component&)>> destroyListeners_;
    std::function<void(const std::exception&)> onError_;
    std::vector<Ref<Component>> pendingRemovals_;
    std::vector<Ref<GameObject>> pendingDestroys_;
    int callDepth_ = 0;
    size_t objectCount_ = 0;
    bool liveDirty_ = false;
    std::uint64_t liveVersion_ = 0;  // moves on every change of live_
    CallbackList updaters_, fixedUpdaters_;
};

}  // namespace tw
