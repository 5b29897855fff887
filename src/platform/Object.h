#pragma once
// Scene objects (GameObject), their transforms, the component base class, Ref (a
// reference that knows when its target is gone) and the class numbers by which
// GetComponent<T> and ComponentCast<T> tell a component's class: one dynamic_cast the
// first time a class is asked about, a table after. What is not inline here the engine
// defines (engine/core/Object.cpp).
//
// The world owns the root objects, each object its children and its components. Objects
// go by a scene load (all but the ones marked to survive it), by Engine::Destroy (an
// object with its subtree, not the rest of its scene) or with the world; a component alone
// goes by DestroySelf. What goes during a frame is freed at the frame's end. A plain
// pointer is safe only where its target goes with its holder: between objects of one
// scene that only a scene load removes, or inside one subtree. Whatever can outlive its
// target (a survivor of scene loads and what it points at, the UI's pressed and hovered
// widgets, a button's target, ad-event subscribers, service callbacks, rows that
// Engine::Destroy removes) holds a Ref instead, which reads as null once the target is
// destroyed.
#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/Math.h"

namespace tw {

class Component;
class Engine;
class GameObject;
class World;
struct ComponentType;

enum class Space { Self, World };

// What a Ref watches: objects and components carry one, and it ends when they are
// destroyed (not only when their memory is freed). A copy starts a life of its own.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) {}  // a copy starts a life of its own
    Lifetime& operator=(const Lifetime&) = delete;
    bool alive() const { return !ended_; }

protected:
    ~Lifetime() = default;
    void EndLifetime() {
        ended_ = true;
        alive_.reset();
    }

private:
    template <class>
    friend class Ref;
    // The token a Ref watches, made when the first Ref is taken: most objects and
    // components are never referred to, and a board's 500 rows are made and destroyed
    // at every answer. Empty once the life has ended, so a Ref taken then reads as gone.
    const std::shared_ptr<char>& Token() const {
        if (!alive_ && !ended_) alive_ = std::make_shared<char>();
        return alive_;
    }
    mutable std::shared_ptr<char> alive_;
    bool ended_ = false;
};

// A reference to an object or a component that knows when its target has been
// destroyed: then it reads as null. Dereferencing a gone target throws, which the
// engine reports as an error of the callback instead of touching freed memory.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* target) : target_(target) {
        if (target) alive_ = static_cast<const Lifetime*>(target)->Token();
    }
    Ref(T& target) : Ref(&target) {}
    template <class U>
    requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>) Ref(const Ref<U>& other) : Ref(other.get()) {}

    // The target, or null when there is none or it is gone.
    T* get() const { return alive_.expired() ? nullptr : target_; }
    explicit operator bool() const { return get() != nullptr; }
    T* operator->() const { return &Deref(); }
    T& operator*() const { return Deref(); }
    void reset() { *this = Ref(); }
    // True when both name the same live target, or both are empty or gone.
    friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
    friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }

private:
    T& Deref() const {
        T* p = get();
        if (!p) throw std::logic_error("a reference to a destroyed object was used");
        return *p;
    }
    T* target_ = nullptr;
    std::weak_ptr<char> alive_;
};

// World placement (matrix, rotation, scale) is kept once computed, composed from the
// root down, and forgotten when this transform or one above it changes: a local setter,
// a turn, a new parent. Something forgotten has nothing below it still kept, so a
// change stops at the first part of the subtree already forgotten.
class Transform {
public:
    explicit Transform(GameObject& owner) : owner_(owner) {}

    Vec3 localPosition() const { return localPosition_; }
    Quat localRotation() const { return localRotation_; }
    Vec3 localScale() const { return localScale_; }
    void SetLocalPosition(Vec3 p) {
        localPosition_ = p;
        Moved();
    }
    void SetLocalRotation(Quat q) {
        localRotation_ = q.Normalized();
        Moved();
    }
    void SetLocalScale(Vec3 s) {
        localScale_ = s;
        Moved();
    }
    void SetLocalEulerAngles(Vec3 e) {
        localRotation_ = Quat::Euler(e);
        Moved();
    }
    Vec3 localEulerAngles() const { return localRotation_.EulerAngles(); }

    // World-space placement.
    Vec3 position() const;
    Quat rotation() const;
    void SetPosition(Vec3 world);
    void SetRotation(Quat world);
    Vec3 lossyScale() const;
    Mat4 localToWorld() const;

    // Turn by Euler angles (Z, then X, then Y), in the object's own space by default.
    void Rotate(Vec3 eulerDeg, Space space = Space::Self);
    void Rotate(Vec3 axis, float degrees, Space space = Space::Self);

    Transform* parent() const;
    int childCount() const;
    Transform& GetChild(int index) const;
    // Re-parent. With worldPositionStays false the local placement is kept as it is.
    void SetParent(Transform* parent, bool worldPositionStays = true);

    GameObject& gameObject() const { return owner_; }

private:
    friend class World;
    void Moved() {
        if (worldKnown_) ForgetWorld();
    }
    // Forgets the world placement of this transform and of everything below it.
    void ForgetWorld();
    // This transform, up to date: computes what is forgotten, from the first kept ancestor
    // down. An object that has been destroyed no longer hears of its old parents' changes,
    // so it is computed afresh every time.
    const Transform& Placed() const;
    void Refresh() const;
    void Compose(const Transform* parent) const;
    // The world matrix of a placed transform, made when first asked for: most objects are
    // only ever asked where they are (a collider every physics step), which needs the
    // parent's matrix but not their own.
    const Mat4& Matrix() const;

    GameObject& owner_;
    Vec3 localPosition_{};
    Quat localRotation_{};
    Vec3 localScale_{1, 1, 1};
    mutable bool worldKnown_ = false;   // worldPosition_, worldRotation_ and worldScale_ hold
    mutable bool matrixKnown_ = false;  // world_ holds too
    mutable Vec3 worldPosition_{};
    mutable Quat worldRotation_{};
    mutable Vec3 worldScale_{1, 1, 1};
    mutable Mat4 world_{};
};

class GameObject : public Lifetime {
public:
    ~GameObject();
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    const std::string& name() const { return name_; }
    void SetName(std::string n) { name_ = std::move(n); }
    const std::string& tag() const { return tag_; }
    void SetTag(std::string t) { tag_ = std::move(t); }
    bool CompareTag(std::string_view t) const { return tag_ == t; }

    bool activeSelf() const { return activeSelf_; }
    // Kept once known, and forgotten for the subtree when an active flag or a parent changes.
    bool activeInHierarchy() const {
        if (!activeKnown_) LearnActivity();
        return activeChain_ && !destroyed_;
    }
    void SetActive(bool active);

    Transform& transform() { return transform_; }
    const Transform& transform() const { return transform_; }
    GameObject* parent() const { return parent_; }
    const std::vector<GameObject*>& children() const { return childView_; }

    // Finds a descendant by a path of child names, "Panel/Button".
    GameObject* Find(std::string_view path) const;
    // The path from the scene root, "Canvas/Panel/Button".
    std::string path() const;

    // Components by class: a BoxCollider is found as a Collider and as a Component. No
    // cast and no name is compared: each component knows its class's number.
    template <class T>
    T* GetComponent() const;
    template <class T>
    T* GetComponentInChildren() const;
    template <class T>
    std::vector<T*> GetComponents() const;
    // Calls fn(Component&) for every component not removed, in the order they were added,
    // without making a list. fn must not add or remove components.
    template <class Fn>
    void ForEachComponent(Fn&& fn) const;
    std::vector<Component*> components() const;
    Component* GetComponentByTypeName(std::string_view typeName) const;

    World& world() const { return world_; }

private:
    friend class World;
    friend class Transform;
    GameObject(World& world, std::string name);
    static bool isRemoved(const Component& c);
    void setActiveFlagOnly(bool a) {
        activeSelf_ = a;
        ForgetActivity();
    }
    void ForgetActivity() {
        if (activeKnown_) ForgetActivityBelow();
    }
    void ForgetActivityBelow();
    void LearnActivity() const;

    World& world_;
    std::string name_;
    std::string tag_ = "Untagged";
    bool activeSelf_ = true;
    bool dontDestroyOnLoad_ = false;
    bool destroyed_ = false;
    mutable bool activeKnown_ = false;  // activeChain_ is up to date
    mutable bool activeChain_ = false;  // this object and every ancestor are activeSelf
    GameObject* parent_ = nullptr;
    std::vector<std::unique_ptr<GameObject>> children_;
    std::vector<GameObject*> childView_;
    std::vector<std::unique_ptr<Component>> components_;
    // Beside components_, in the same order: each component's class number (kRemovedSlot
    // once it is removed), so a lookup by class reads one small list and no component.
    struct ComponentSlot {
        int classId;
        Component* component;
    };
    static constexpr int kRemovedSlot = -2;
    std::vector<ComponentSlot> slots_;
    template <class T>
    static bool SlotIs(const ComponentSlot& s);
    Transform transform_{*this};
};

// The base class of every component, the engine's own and the game's.
class Component : public Lifetime {
public:
    Component() = default;
    Component(const Component&) = default;  // clones copy the fields; the engine rebinds the owner
    Component& operator=(const Component&) = delete;
    virtual ~Component() = default;

    GameObject& gameObject() const { return *object_; }
    Transform& transform() const { return object_->transform(); }
    Engine& engine() const { return *engine_; }
    const std::string& typeName() const;
    const ComponentType* componentType() const { return type_; }
    // The number of this component's class (detail::ComponentClassId), set as the engine
    // adds it to an object; -1 before that, and for a copy until the engine places it.
    int classId() const { return classId_.id; }

    bool enabled() const { return enabled_; }
    void SetEnabled(bool e);
    bool isActiveAndEnabled() const { return enabled_ && !removed_ && object_->activeInHierarchy(); }

    template <class T>
    T* GetComponent() const {
        return object_->GetComponent<T>();
    }

    // Callbacks; override what the component needs.
    virtual void Awake() {}  // creation
    virtual void OnEnable() {}
    virtual void Start() {}        // once, before the first frame
    virtual void Update() {}       // every frame
    virtual void FixedUpdate() {}  // every physics step
    virtual void OnTriggerEnter(class Collider&) {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}

    // Schedules: call a registered method of this component by name.
    void Invoke(const std::string& method, float delaySeconds);
    void InvokeRepeating(const std::string& method, float delaySeconds, float periodSeconds);
    void CancelInvoke();
    void CancelInvoke(const std::string& method);
    bool IsInvoking(const std::string& method) const;

    // Routines: coroutines owned by this component.
    void StartCoroutine(class Routine routine);
    void StopAllCoroutines();

    // Removes this component from its object once the current callback returns (at
    // once when no callback is running): OnDisable if it was enabled, then OnDestroy.
    // The rest of the callback still runs; no other callback of it runs after this one.
    void DestroySelf();
    // Marks this component's object to survive scene loads.
    void DontDestroyOnLoad();

private:
    friend class World;
    friend class GameObject;
    GameObject* object_ = nullptr;
    Engine* engine_ = nullptr;
    const ComponentType* type_ = nullptr;
    struct ClassSlot {
        int id = -1;
        ClassSlot() = default;
        ClassSlot(const ClassSlot&) {}  // a copy (a clone, or a slice) is numbered when it is placed
        ClassSlot& operator=(const ClassSlot&) = delete;
    } classId_;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool removed_ = false;
    bool removalPending_ = false;
    bool enableDelivered_ = false;  // OnEnable ran and OnDisable has not run since
};

namespace detail {
// Every component class gets a small number the first time it is asked for; the
// registry asks as it registers a class, so a lookup by class needs no name.
int ComponentClassIdOf(const std::type_info& cls);
template <class T>
int ComponentClassId() {
    static const int id = ComponentClassIdOf(typeid(T));
    return id;
}

// For each class T that components are looked up by, whether the class numbered i is a
// T (T itself or derived from it): learnt with one cast the first time a component of
// that class is asked about, then a table lookup. Classes past the table are cast.
inline constexpr int kKnownComponentClasses = 1024;
template <class T>
struct ComponentKinship {
    static inline std::atomic<unsigned char> known[kKnownComponentClasses]{};  // 0 not yet, 1 is a T, 2 is not
};
template <class T>
[[gnu::noinline]] bool LearnComponentKinship(const Component& c) {
    const bool is = dynamic_cast<const T*>(&c) != nullptr;
    const int id = c.classId();
    if (id >= 0 && id < kKnownComponentClasses)
        ComponentKinship<T>::known[id].store(is ? 1 : 2, std::memory_order_relaxed);
    return is;
}
template <class T>
bool IsComponentOf(const Component& c) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, Component>) {
        return true;
    } else {
        const auto id = static_cast<unsigned>(c.classId());
        if (id < static_cast<unsigned>(kKnownComponentClasses))
            if (unsigned char k = ComponentKinship<U>::known[id].load(std::memory_order_relaxed)) return k == 1;
        return LearnComponentKinship<U>(c);
    }
}
// c, known to be a T, as a T.
template <class T, class C>
T* AsKnownComponent(C* c) {
    if constexpr (requires { static_cast<T*>(c); }) return static_cast<T*>(c);
    else return dynamic_cast<T*>(c);  // a class beside Component (an interface) or a virtual base
}
}  // namespace detail

// The component as a T, or null when it is not one (or is null): dynamic_cast's answer,
// from a table instead of a walk over the class hierarchy.
template <class T>
T* ComponentCast(Component* c) {
    return c && detail::IsComponentOf<T>(*c) ? detail::AsKnownComponent<T>(c) : nullptr;
}
template <class T>
const T* ComponentCast(const Component* c) {
    return c && detail::IsComponentOf<T>(*c) ? detail::AsKnownComponent<const T>(c) : nullptr;
}

inline bool GameObject::isRemoved(const Component& c) { return c.removed_; }

template <class T>
bool GameObject::SlotIs(const ComponentSlot& s) {
    using U = std::remove_cv_t<T>;
    if (s.classId == kRemovedSlot) return false;
    if constexpr (std::is_same_v<U, Component>) {
        return true;
    } else {
        const auto id = static_cast<unsigned>(s.classId);
        if (id < static_cast<unsigned>(detail::kKnownComponentClasses))
            if (unsigned char k = detail::ComponentKinship<U>::known[id].load(std::memory_order_relaxed)) return k == 1;
        return detail::LearnComponentKinship<U>(*s.component);
    }
}

template <class T>
T* GameObject::GetComponent() const {
    for (const ComponentSlot& s : slots_)
        if (SlotIs<T>(s)) return detail::AsKnownComponent<T>(s.component);
    return nullptr;
}
template <class T>
T* GameObject::GetComponentInChildren() const {
    if (auto* t = GetComponent<T>()) return t;
    for (auto* child : childView_)
        if (auto* t = child->GetComponentInChildren<T>()) return t;
    return nullptr;
}
template <class T>
std::vector<T*> GameObject::GetComponents() const {
    std::vector<T*> out;
    for (const ComponentSlot& s : slots_)
        if (SlotIs<T>(s)) out.push_back(detail::AsKnownComponent<T>(s.component));
    return out;
}
template <class Fn>
void GameObject::ForEachComponent(Fn&& fn) const {
    for (const ComponentSlot& s : slots_)
        if (s.classId != kRemovedSlot) fn(*s.component);
}

inline const Transform& Transform::Placed() const {
    if (!worldKnown_ || owner_.destroyed_) Refresh();
    return *this;
}
inline Vec3 Transform::position() const { return Placed().worldPosition_; }
inline Quat Transform::rotation() const { return Placed().worldRotation_; }
inline Vec3 Transform::lossyScale() const { return Placed().worldScale_; }
inline Mat4 Transform::localToWorld() const { return Placed().Matrix(); }

}  // namespace tw
