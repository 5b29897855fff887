// GameObject, Transform and Component: the parts of the object model that the
// game calls directly.
#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/core/World.h"
#include "platform/Charconv.h"
#include "platform/Engine.h"
#include "platform/LayoutValue.h"
#include "platform/Registry.h"

namespace tw {

// ---- Transform -----------------------------------------------------------------

void Transform::Compose(const Transform* parent) const {
    // Composed from the root down: a chain of any depth costs one step per object, whatever
    // is asked of it. The position is the translation of parent matrix x local matrix, the
    // same sums in the same order as the whole product makes it (Matrix), so the two agree
    // to the bit; the local matrix's translation column is (localPosition_, 1).
    if (parent) {
        const Mat4& p = parent->Matrix();
        float t[3];
        for (int r = 0; r < 3; ++r) {
            float v = 0;
            v += p.m[0][r] * localPosition_.x;
            v += p.m[1][r] * localPosition_.y;
            v += p.m[2][r] * localPosition_.z;
            v += p.m[3][r] * 1.0f;
            t[r] = v;
        }
        worldPosition_ = {t[0], t[1], t[2]};
        worldRotation_ = parent->worldRotation_ * localRotation_;
        worldScale_ = Scale(parent->worldScale_, localScale_);
    } else {
        worldPosition_ = localPosition_;
        worldRotation_ = localRotation_;
        worldScale_ = localScale_;
    }
    worldKnown_ = true;
    matrixKnown_ = false;
}

const Mat4& Transform::Matrix() const {
    if (matrixKnown_) return world_;
    // Placed, so every ancestor is too (a change above forgets everything below). Made from
    // the first ancestor whose matrix is kept down, with no recursion at any depth.
    auto make = [](const Transform& t) {
        const Mat4 local = Mat4::TRS(t.localPosition_, t.localRotation_, t.localScale_);
        const GameObject* p = t.owner_.parent_;
        t.world_ = p ? p->transform_.world_ * local : local;
        t.matrixKnown_ = true;
    };
    const GameObject* parent = owner_.parent_;
    if (!parent || parent->transform_.matrixKnown_) {
        make(*this);
        return world_;
    }
    thread_local std::vector<const Transform*> chain;
    chain.clear();
    for (const GameObject* o = &owner_; o && !o->transform_.matrixKnown_; o = o->parent_)
        chain.push_back(&o->transform_);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) make(**it);
    return world_;
}

void Transform::Refresh() const {
    // Mostly only this one is forgotten (a sibling asked first, or the parent was asked).
    const GameObject* parent = owner_.parent_;
    if (!parent || (parent->transform_.worldKnown_ && !parent->destroyed_)) {
        Compose(parent ? &parent->transform_ : nullptr);
        return;
    }
    // What needs computing, from here up to the first ancestor whose placement is kept.
    thread_local std::vector<const Transform*> chain;
    chain.clear();
    for (const GameObject* o = &owner_; o && (!o->transform_.worldKnown_ || o->destroyed_); o = o->parent_)
        chain.push_back(&o->transform_);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const GameObject* p = (*it)->owner_.parent_;
        (*it)->Compose(p ? &p->transform_ : nullptr);
    }
}

void Transform::ForgetWorld() {
    worldKnown_ = matrixKnown_ = false;
    if (owner_.childView_.empty()) return;
    // Below a forgotten transform everything is forgotten already: stop there.
    thread_local std::vector<GameObject*> todo;
    const size_t base = todo.size();
    todo.insert(todo.end(), owner_.childView_.begin(), owner_.childView_.end());
    while (todo.size() > base) {
        GameObject* o = todo.back();
        todo.pop_back();
        if (!o->transform_.worldKnown_) continue;
        o->transform_.worldKnown_ = o->transform_.matrixKnown_ = false;
        todo.insert(todo.end(), o->childView_.begin(), o->childView_.end());
    }
}

void Transform::SetPosition(Vec3 world) {
    if (auto* p = owner_.parent()) {
        // Invert the parent's rotation and scale (scale assumed axis-aligned).
        Transform& pt = p->transform();
        Vec3 rel = pt.rotation().Conjugate() * (world - pt.position());
        Vec3 s = pt.lossyScale();
        localPosition_ = {s.x ? rel.x / s.x : 0, s.y ? rel.y / s.y : 0, s.z ? rel.z / s.z : 0};
    } else {
        localPosition_ = world;
    }
    Moved();
}

void Transform::SetRotation(Quat world) {
    if (auto* p = owner_.parent()) localRotation_ = (p->transform().rotation().Conjugate() * world).Normalized();
    else localRotation_ = world.Normalized();
    Moved();
}

namespace {

// The turn of an Euler rotation, remembered for the last few asked: the rotators ask for the
// same few every frame, and a turn costs three sines, three cosines and three square roots.
// The same angles, bit for bit, give the same turn, so what is remembered is what would be worked out.
Quat EulerTurn(Vec3 e) {
    struct Entry {
        std::array<std::uint32_t, 3> angles;
        Quat turn;
    };
    constexpr size_t kKept = 8;
    thread_local std::array<Entry, kKept> kept{};
    thread_local size_t count = 0;
    const std::array<std::uint32_t, 3> angles{BitCast<std::uint32_t>(e.x), BitCast<std::uint32_t>(e.y),
                                              BitCast<std::uint32_t>(e.z)};
    for (size_t i = 0, n = std::min(count, kKept); i < n; ++i)
        if (kept[i].angles == angles) return kept[i].turn;
    const Quat turn = Quat::Euler(e);
    kept[count++ % kKept] = {angles, turn};
    return turn;
}

}  // namespace

void Transform::Rotate(Vec3 eulerDeg, Space space) {
    Quat r = EulerTurn(eulerDeg);
    if (space == Space::Self) {
        localRotation_ = (localRotation_ * r).Normalized();
        Moved();
    } else SetRotation(r * rotation());
}

void Transform::Rotate(Vec3 axis, float degrees, Space space) {
    Quat r = Quat::AngleAxis(degrees, axis);
    if (space == Space::Self) {
        localRotation_ = (localRotation_ * r).Normalized();
        Moved();
    } else SetRotation(r * rotation());
}

Transform* Transform::parent() const {
    auto* p = owner_.parent();
    return p ? &p->transform() : nullptr;
}

int Transform::childCount() const { return static_cast<int>(owner_.children().size()); }

Transform& Transform::GetChild(int index) const {
    const auto& c = owner_.children();
    if (index < 0 || index >= static_cast<int>(c.size()))
        throw std::out_of_range("'" + owner_.path() + "' has no child " + std::to_string(index));
    return c[static_cast<size_t>(index)]->transform();
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
    Vec3 wp = position();
    Quat wr = rotation();
    owner_.world().Reparent(owner_, parent ? &parent->gameObject() : nullptr);
    if (worldPositionStays) {
        SetPosition(wp);
        SetRotation(wr);
    }
}

// ---- GameObject ----------------------------------------------------------------

GameObject::GameObject(World& world, std::string name) : world_(world), name_(std::move(name)) {}
GameObject::~GameObject() = default;

void GameObject::LearnActivity() const {
    // Up to the first object whose answer is kept: the answer is false from the highest
    // inactive object on the way down to here, and that object's answer above it.
    const GameObject* known = this;
    const GameObject* highestInactive = nullptr;
    for (; known && !known->activeKnown_; known = known->parent_)
        if (!known->activeSelf_) highestInactive = known;
    const bool above = known ? known->activeChain_ : true;
    bool inactiveAbove = highestInactive != nullptr;
    for (const GameObject* o = this; o != known; o = o->parent_) {
        o->activeChain_ = !inactiveAbove && above;
        o->activeKnown_ = true;
        if (o == highestInactive) inactiveAbove = false;
    }
}

void GameObject::ForgetActivityBelow() {
    activeKnown_ = false;
    if (childView_.empty()) return;
    thread_local std::vector<GameObject*> todo;
    const size_t base = todo.size();
    todo.insert(todo.end(), childView_.begin(), childView_.end());
    while (todo.size() > base) {
        GameObject* o = todo.back();
        todo.pop_back();
        if (!o->activeKnown_) continue;
        o->activeKnown_ = false;
        todo.insert(todo.end(), o->childView_.begin(), o->childView_.end());
    }
}

void GameObject::SetActive(bool active) {
    if (active == activeSelf_) return;
    bool parentActive = !parent_ || parent_->activeInHierarchy();
    activeSelf_ = active;
    NoteLayoutChange();
    ForgetActivity();
    if (!parentActive || destroyed_) return;
    if (active) world_.OnActivated(*this);
    else world_.OnDeactivated(*this);
}

GameObject* GameObject::Find(std::string_view path) const {
    const GameObject* cur = this;
    while (!path.empty() && cur) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        const GameObject* next = nullptr;
        for (auto* c : cur->childView_)
            if (c->name_ == part) {
                next = c;
                break;
            }
        cur = next;
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return const_cast<GameObject*>(cur);
}

std::string GameObject::path() const { return parent_ ? parent_->path() + "/" + name_ : name_; }

std::vector<Component*> GameObject::components() const {
    std::vector<Component*> out;
    for (auto& c : components_)
        if (!c->removed_) out.push_back(c.get());
    return out;
}

Component* GameObject::GetComponentByTypeName(std::string_view typeName) const {
    for (auto& c : components_)
        if (!c->removed_ && c->type_ && c->type_->name == typeName) return c.get();
    return nullptr;
}

// ---- Component -----------------------------------------------------------------

int detail::ComponentClassIdOf(const std::type_info& cls) {
    static std::mutex lock;
    static std::unordered_map<std::type_index, int> ids;
    std::lock_guard<std::mutex> hold(lock);
    return ids.try_emplace(std::type_index(cls), static_cast<int>(ids.size())).first->second;
}

const std::string& Component::typeName() const {
    static const std::string unknown = "(unregistered)";
    return type_ ? type_->name : unknown;
}

void Component::SetEnabled(bool e) {
    if (e == enabled_) return;
    enabled_ = e;
    object_->world().OnComponentEnabled(*this, e);
}

void Component::Invoke(const std::string& method, float delaySeconds) {
    engine_->Schedule(*this, method, delaySeconds, -1.0f);
}
void Component::InvokeRepeating(const std::string& method, float delaySeconds, float periodSeconds) {
    engine_->Schedule(*this, method, delaySeconds, periodSeconds);
}
void Component::CancelInvoke() { engine_->CancelSchedules(*this, nullptr); }
void Component::CancelInvoke(const std::string& method) { engine_->CancelSchedules(*this, &method); }
bool Component::IsInvoking(const std::string& method) const { return engine_->IsScheduled(*this, method); }

void Component::StartCoroutine(Routine routine) { engine_->StartRoutine(*this, std::move(routine)); }
void Component::StopAllCoroutines() { engine_->StopRoutines(*this); }

void Component::DestroySelf() { object_->world().RequestRemoval(*this); }
void Component::DontDestroyOnLoad() {
    GameObject* root = object_;
    while (root->parent()) root = root->parent();
    object_->world().MarkSurvivor(*root);
}

}  // namespace tw
