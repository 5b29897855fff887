#pragma once
// The component registry: for each component class, its factory, the fields that
// scene and template files may set, the public handlers that buttons may bind, and
// the methods that schedules may call by name.
//
//   void MyController::Register(ComponentRegistry& r) {
//       r.Add<MyController>("MyController")
//           .Field("scoreText", &MyController::scoreText)
//           .Handler("Restart", &MyController::Restart)
//           .Method("Tick", &MyController::Tick);
//   }
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/Audio.h"
#include "platform/Object.h"
#include "platform/UI.h"

namespace tw {
class Collider;

// A content problem: a missing scene, template, component, field or reference.
// The message names the file and the path inside it.
class ContentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A field value as read from a content file.
struct FieldValue {
    enum class Kind { Number, Bool, String, List, Ref, Asset, Null };
    Kind kind = Kind::Null;
    double number = 0;
    bool boolean = false;
    std::string text;          // String, Ref (object path) or Asset (asset path)
    std::vector<double> list;  // vectors and colours
};

// What a field setter may ask of the loader.
class FieldContext {
public:
    virtual ~FieldContext() = default;
    // The object at a scene path; throws ContentError naming the path when there is none.
    virtual GameObject& ResolveObject(const std::string& path) = 0;
    virtual AudioClip LoadClip(const std::string& asset) = 0;
    // Throws a ContentError that names the file and the field being set.
    [[noreturn]] virtual void Fail(const std::string& what) = 0;
};

enum class ArgKind { None, String, Int };

struct ComponentType {
    using Setter = std::function<void(Component&, const FieldValue&, FieldContext&)>;
    using Remap = std::function<void(Component&, const std::function<GameObject*(GameObject*)>&)>;
    struct Handler {
        ArgKind arg = ArgKind::None;
        std::function<void(Component&, const std::variant<std::monostate, std::string, int>&)> call;
    };

    std::string name;
    std::function<std::unique_ptr<Component>()> create;
    std::function<std::unique_ptr<Component>(const Component&)> clone;
    std::map<std::string, Setter, std::less<>> fields;
    std::vector<Remap> remaps;                             // retargets object references when a subtree is cloned
    std::map<std::string, Handler, std::less<>> handlers;  // bindable by buttons
    std::map<std::string, std::function<void(Component&)>, std::less<>> methods;  // callable by schedules
    // What tests and scripts may read (expect-field), settable fields and private state
    // alike, as text. A reader of a static gets a null component.
    std::map<std::string, std::function<std::string(const Component*)>, std::less<>> readers;
    std::set<std::string, std::less<>> staticReaders;  // the readers of process-wide values
    bool singleInstancePerObject = false;
    // The class that `create` makes and its number (detail::ComponentClassId), which the
    // engine gives each component it adds so that lookups by class need no cast.
    const std::type_info* classInfo = nullptr;
    int classId = -1;
    // Which of Component's callbacks the class overrides (kCallback* bits), so the engine
    // calls only those: a board of 500 rows has 5,500 components whose engine classes
    // override none. All bits for a class the registry did not see.
    unsigned callbacks = ~0u;
};

inline constexpr unsigned kCallbackAwake = 1u << 0, kCallbackOnEnable = 1u << 1, kCallbackStart = 1u << 2,
                          kCallbackUpdate = 1u << 3, kCallbackFixedUpdate = 1u << 4, kCallbackOnDisable = 1u << 5,
                          kCallbackOnDestroy = 1u << 6, kCallbackOnTriggerEnter = 1u << 7;

// The callbacks T (or a base between it and Component) declares: a callback it only
// inherits from Component names Component's own member.
template <class T>
constexpr unsigned OverriddenCallbacks() {
    using Plain = void (Component::*)();
    unsigned m = 0;
    if constexpr (!std::is_same_v<decltype(&T::Awake), Plain>) m |= kCallbackAwake;
    if constexpr (!std::is_same_v<decltype(&T::OnEnable), Plain>) m |= kCallbackOnEnable;
    if constexpr (!std::is_same_v<decltype(&T::Start), Plain>) m |= kCallbackStart;
    if constexpr (!std::is_same_v<decltype(&T::Update), Plain>) m |= kCallbackUpdate;
    if constexpr (!std::is_same_v<decltype(&T::FixedUpdate), Plain>) m |= kCallbackFixedUpdate;
    if constexpr (!std::is_same_v<decltype(&T::OnDisable), Plain>) m |= kCallbackOnDisable;
    if constexpr (!std::is_same_v<decltype(&T::OnDestroy), Plain>) m |= kCallbackOnDestroy;
    if constexpr (!std::is_same_v<decltype(&T::OnTriggerEnter), void (Component::*)(Collider&)>)
        m |= kCallbackOnTriggerEnter;
    return m;
}

namespace detail {
// Every number a content file sets is a float or an int: a number beyond the range
// of a float is refused here, so no conversion can overflow.
void SetNumberField(const FieldValue& v, FieldContext& ctx, double& out);
// A list of min..max numbers, each within the range of a float.
std::vector<double> ListField(const FieldValue& v, FieldContext& ctx, size_t min, size_t max);
// A number as a message shows it: "3e+09", "0.25".
std::string ShortNumber(double d);
}  // namespace detail

namespace detail {
// A field's value as a reading shows it: numbers in plain decimal (floats with the
// digits that tell them apart), "true"/"false", strings as they are, a Text or an
// input field by what it shows, an object by "shown"/"hidden", a reference or an owned
// object by "present"/"absent"; "none" for an empty text or object reference; a colour by
// its channels in 8 bits.
std::string FormatReading(double number, bool isInteger);
template <class M>
constexpr bool kReadable = std::is_arithmetic_v<M> || std::is_enum_v<M> || std::is_same_v<M, std::string> ||
                           std::is_pointer_v<M>;
// A layout input (LayoutValue.h) reads as the number it holds.
template <class M>
requires requires { typename M::Value; } && std::is_arithmetic_v<typename M::Value>
constexpr bool kReadable<M> = true;
// A colour reads as its four channels in 8 bits, "97 1 244 255", as colours are written.
template <>
inline constexpr bool kReadable<Color> = true;
std::string ColorReading(const Color& c);
template <class M>
std::string Reading(const M& v) {
    if constexpr (requires { typename M::Value; }) {
        return Reading(v.value());
    } else if constexpr (std::is_same_v<M, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_enum_v<M>) {
        return FormatReading(static_cast<double>(static_cast<long long>(v)), true);
    } else if constexpr (std::is_arithmetic_v<M>) {
        return FormatReading(static_cast<double>(v), std::is_integral_v<M>);
    } else if constexpr (std::is_same_v<M, std::string>) {
        return v;
    } else if constexpr (std::is_same_v<M, Color>) {
        return ColorReading(v);
    } else if constexpr (std::is_same_v<M, GameObject*>) {
        return !v ? "none" : v->activeInHierarchy() ? "shown" : "hidden";
    } else if constexpr (std::is_same_v<M, Text*>) {
        return v ? v->text : "none";
    } else if constexpr (std::is_same_v<M, InputField*>) {
        return v ? v->text() : "none";
    } else {
        return v ? "present" : "absent";  // other pointers, Ref<T>, owning pointers
    }
}
}  // namespace detail

template <class T>
class ComponentBuilder {
public:
    explicit ComponentBuilder(ComponentType& t) : type_(t) {}

    // A field that scripts may read but content does not set (private state included).
    template <class M, class B>
    ComponentBuilder& Readable(const std::string& name, M B::*member) {
        static_assert(std::is_base_of_v<B, T>, "the field must belong to the class or a base of it");
        type_.readers[name] = [member](const Component* c) -> std::string {
            if (!c) return "none";
            return detail::Reading(static_cast<const T&>(*c).*member);
        };
        return *this;
    }
    // A process-wide value of the class, read with no component.
    template <class V>
    ComponentBuilder& ReadableStatic(const std::string& name, const V* variable) {
        type_.readers[name] = [variable](const Component*) -> std::string { return detail::Reading(*variable); };
        type_.staticReaders.insert(name);
        return *this;
    }

    template <class M, class B>
    ComponentBuilder& Field(const std::string& name, M B::*member) {
        static_assert(std::is_base_of_v<B, T>, "the field must belong to the class or a base of it");
        type_.fields[name] = [member](Component& c, const FieldValue& v, FieldContext& ctx) {
            Assign(static_cast<T&>(c).*member, v, ctx);
        };
        if constexpr (detail::kReadable<M>) Readable(name, member);
        if constexpr (std::is_pointer_v<M>) {
            type_.remaps.push_back([member](Component& c, const std::function<GameObject*(GameObject*)>& map) {
                auto& field = static_cast<T&>(c).*member;
                if (!field) return;
                if constexpr (std::is_same_v<M, GameObject*>) {
                    field = map(field);
                } else {
                    GameObject* to = map(&field->gameObject());
                    if (to != &field->gameObject())
                        field = to ? to->template GetComponent<std::remove_pointer_t<M>>() : nullptr;
                }
            });
        }
        return *this;
    }
    // A field with its own conversion, for enums and the like.
    ComponentBuilder& FieldFn(const std::string& name, std::function<void(T&, const FieldValue&, FieldContext&)> fn) {
        type_.fields[name] = [fn](Component& c, const FieldValue& v, FieldContext& ctx) {
            fn(static_cast<T&>(c), v, ctx);
        };
        return *this;
    }
    ComponentBuilder& Handler(const std::string& name, void (T::*fn)()) {
        type_.handlers[name] = {ArgKind::None, [fn](Component& c, const auto&) { (static_cast<T&>(c).*fn)(); }};
        return *this;
    }
    ComponentBuilder& Handler(const std::string& name, void (T::*fn)(std::string)) {
        type_.handlers[name] = {ArgKind::String, [fn](Component& c, const auto& a) {
                                    (static_cast<T&>(c).*fn)(std::get<std::string>(a));
                                }};
        return *this;
    }
    ComponentBuilder& Handler(const std::string& name, void (T::*fn)(int)) {
        type_.handlers[name] = {ArgKind::Int,
                                [fn](Component& c, const auto& a) { (static_cast<T&>(c).*fn)(std::get<int>(a)); }};
        return *this;
    }
    ComponentBuilder& Method(const std::string& name, void (T::*fn)()) {
        type_.methods[name] = [fn](Component& c) { (static_cast<T&>(c).*fn)(); };
        return *this;
    }
    ComponentBuilder& SingleInstancePerObject() {
        type_.singleInstancePerObject = true;
        return *this;
    }

private:
    // A number that is whole and fits N, checked before any conversion.
    template <class N>
    static N WholeNumber(const FieldValue& v, FieldContext& ctx) {
        if (v.kind != FieldValue::Kind::Number) ctx.Fail("expected a number");
        const double d = v.number;
        // [-2^digits, 2^digits) is exactly the range of a signed N, [0, 2^digits) of an unsigned one.
        const double top = std::ldexp(1.0, std::numeric_limits<N>::digits);
        const double bottom = std::numeric_limits<N>::is_signed ? -top : 0.0;
        if (!(d >= bottom && d < top))
            ctx.Fail("the number " + detail::ShortNumber(d) + " does not fit this field (a whole number from " +
                     std::to_string(std::numeric_limits<N>::min()) + " to " +
                     std::to_string(std::numeric_limits<N>::max()) + ")");
        if (d != std::trunc(d)) ctx.Fail("expected a whole number");
        return static_cast<N>(d);
    }

    template <class M>
    static void Assign(M& out, const FieldValue& v, FieldContext& ctx) {
        if constexpr (std::is_same_v<M, bool>) {
            if (v.kind != FieldValue::Kind::Bool) ctx.Fail("expected true or false");
            out = v.boolean;
        } else if constexpr (std::is_integral_v<M>) {
            out = WholeNumber<M>(v, ctx);
        } else if constexpr (std::is_floating_point_v<M>) {
            double d;
            detail::SetNumberField(v, ctx, d);
            out = static_cast<M>(d);
        } else if constexpr (std::is_enum_v<M>) {
            out = static_cast<M>(WholeNumber<int>(v, ctx));
        } else if constexpr (std::is_same_v<M, std::string>) {
            if (v.kind != FieldValue::Kind::String) ctx.Fail("expected a string");
            out = v.text;
        } else if constexpr (std::is_same_v<M, Vec2>) {
            auto l = detail::ListField(v, ctx, 2, 2);
            out = {float(l[0]), float(l[1])};
        } else if constexpr (std::is_same_v<M, Vec3>) {
            auto l = detail::ListField(v, ctx, 3, 3);
            out = {float(l[0]), float(l[1]), float(l[2])};
        } else if constexpr (std::is_same_v<M, Color>) {
            auto l = detail::ListField(v, ctx, 3, 4);
            out = {float(l[0]), float(l[1]), float(l[2]), l.size() > 3 ? float(l[3]) : 1.0f};
        } else if constexpr (std::is_same_v<M, AudioClip>) {
            if (v.kind != FieldValue::Kind::Asset) ctx.Fail("expected an asset reference {\"asset\": \"...\"}");
            out = ctx.LoadClip(v.text);
        } else if constexpr (std::is_same_v<M, GameObject*>) {
            if (v.kind == FieldValue::Kind::Null) {
                out = nullptr;
                return;
            }
            if (v.kind != FieldValue::Kind::Ref) ctx.Fail("expected an object reference {\"ref\": \"path\"}");
            out = &ctx.ResolveObject(v.text);
        } else if constexpr (std::is_pointer_v<M> && std::is_base_of_v<Component, std::remove_pointer_t<M>>) {
            if (v.kind == FieldValue::Kind::Null) {
                out = nullptr;
                return;
            }
            if (v.kind != FieldValue::Kind::Ref) ctx.Fail("expected an object reference {\"ref\": \"path\"}");
            GameObject& o = ctx.ResolveObject(v.text);
            out = o.GetComponent<std::remove_pointer_t<M>>();
            if (!out) ctx.Fail("object '" + v.text + "' has no component of the field's type");
        } else if constexpr (requires { typename M::Value; }) {
            // A value that tells a cache when it changes (a layout input): set as the value it holds.
            typename M::Value held{};
            Assign(held, v, ctx);
            out = held;
        } else {
            static_assert(sizeof(M) == 0, "unsupported field type; use FieldFn");
        }
    }

    ComponentType& type_;
};

// How many components every registry has made (created or cloned) so far. A cache of
// which components objects carry (the UI layout's) holds while this has not moved and
// none has been removed.
inline std::atomic<std::uint64_t> componentsMade{0};

class ComponentRegistry {
public:
    template <class T>
    ComponentBuilder<T> Add(const std::string& name) {
        auto& t = types_[name];
        t = ComponentType{};
        t.name = name;
        t.create = [] {
            componentsMade.fetch_add(1, std::memory_order_relaxed);
            return std::make_unique<T>();
        };
        t.clone = [](const Component& c) -> std::unique_ptr<Component> {
            componentsMade.fetch_add(1, std::memory_order_relaxed);
            return std::make_unique<T>(static_cast<const T&>(c));
        };
        t.callbacks = OverriddenCallbacks<T>();
        t.classInfo = &typeid(T);
        t.classId = detail::ComponentClassId<T>();
        return ComponentBuilder<T>(t);
    }
    // Extends an already registered class, for a subclass that inherits its fields.
    template <class T>
    ComponentBuilder<T> Extend(const std::string& name) {
        auto& t = types_.at(name);
        t.callbacks |= OverriddenCallbacks<T>();
        return ComponentBuilder<T>(t);
    }

    const ComponentType* Find(std::string_view name) const {
        auto it = types_.find(name);
        return it == types_.end() ? nullptr : &it->second;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (auto& [k, v] : types_) n.push_back(k);
        return n;
    }

private:
    std::map<std::string, ComponentType, std::less<>> types_;
};

}  // namespace tw
