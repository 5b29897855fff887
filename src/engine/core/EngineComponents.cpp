/*
 * Ties the names that content files use to the members of the engine's components.
 * RegisterEngineComponents adds each type to the registry; Field binds a name directly to a
 * member, while FieldFn runs a handler for values that need parsing, a range or a setter. Those
 * handlers share the number and list checks in detail and the name tables read by ParseEnum, and
 * report a bad value through the context's Fail. They are written on the basis that Fail does not
 * return: code after it uses the value as already checked.
 */
#include "engine/core/EngineComponents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <type_traits>

#include "engine/render/MeshBuild.h"
#include "platform/Camera.h"
#include "platform/Physics.h"
#include "platform/Render.h"

namespace tw {

namespace detail {

// Gives the four channels as whole numbers from 0 to 255, separated by spaces. Values outside 0 to
// 1 are clamped first and halves round up, so (1, 0.5, 0, 1) reads "255 128 0 255".
std::string ColorReading(const Color& c) {
    std::string out;
    for (float v : {c.r, c.g, c.b, c.a}) {
        const long channel = std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f);
        out += (out.empty() ? "" : " ") + std::to_string(channel);
    }
    return out;
}

// Nine significant digits are enough to tell any two floats apart, at the price of showing their
// rounding: the float 0.1 reads 0.100000001. Integers are printed without a fraction or exponent,
// and snprintf cuts a text longer than 39 characters to fit the buffer.
std::string FormatReading(double number, bool isInteger) {
    char buf[40];
    if (isInteger) std::snprintf(buf, sizeof buf, "%.0f", number);
    else std::snprintf(buf, sizeof buf, "%.9g", number);
    return buf;
}

// Six significant digits, for messages: 3600 stays "3600", while 1000000 becomes "1e+06".
std::string ShortNumber(double d) {
    std::ostringstream s;
    s.precision(6);
    s << d;
    return s.str();
}

namespace {
// NaN fails this comparison and infinity exceeds the maximum, so both are refused along with
// finite values such as 1e39. A tiny value passes even if it would round to zero as a float.
bool FitsFloat(double d) { return std::fabs(d) <= double(std::numeric_limits<float>::max()); }
}  // namespace

// The value is handed out as a double, but it is checked against float because callers narrow it
// afterwards, and converting a double beyond float's range is undefined behaviour.
void SetNumberField(const FieldValue& v, FieldContext& ctx, double& out) {
    if (v.kind != FieldValue::Kind::Number) ctx.Fail("expected a number");
    if (!FitsFloat(v.number)) ctx.Fail("the number " + ShortNumber(v.number) + " does not fit a float");
    out = v.number;
}

// Both bounds are inclusive, and callers index the result without looking at its size again, up to
// `min` items. With 3 and 4, a list of two numbers is refused before l[2] could be read past the
// end.
std::vector<double> ListField(const FieldValue& v, FieldContext& ctx, size_t min, size_t max) {
    if (v.kind != FieldValue::Kind::List || v.list.size() < min || v.list.size() > max)
        ctx.Fail(min == max ? "expected a list of " + std::to_string(min) + " numbers"
                            : "expected a list of " + std::to_string(min) + " to " + std::to_string(max) + " numbers");
    // The item number in the message counts from 0: [1, 1e39, 0] is reported as "1e+39 (item 1)".
    for (size_t i = 0; i < v.list.size(); ++i)
        if (!FitsFloat(v.list[i]))
            ctx.Fail("the number " + ShortNumber(v.list[i]) + " (item " + std::to_string(i) + ") does not fit a float");
    return v.list;
}

}  // namespace detail

namespace {

// Names must match exactly, including case and the hyphen. A value that is not a string skips the
// search and gets the same message as an unknown name.
TextAlign ParseAlign(const FieldValue& v, FieldContext& ctx) {
    static const std::pair<const char*, TextAlign> names[] = {
        {"top-left", TextAlign::TopLeft},        {"top", TextAlign::Top},
        {"top-right", TextAlign::TopRight},      {"left", TextAlign::Left},
        {"center", TextAlign::Center},           {"right", TextAlign::Right},
        {"bottom-left", TextAlign::BottomLeft},  {"bottom", TextAlign::Bottom},
        {"bottom-right", TextAlign::BottomRight}};
    if (v.kind == FieldValue::Kind::String)
        for (auto& [n, a] : names)
            if (v.text == n) return a;
    // This list is written out by hand, unlike the one ParseEnum builds, so a new entry in the
    // table above has to be added here as well.
    ctx.Fail(
        "expected an alignment: top-left, top, top-right, left, center, right, bottom-left, bottom or bottom-right");
    return TextAlign::Center;
}

// Looks up a string in a table of names and gives the enumerator beside it. The table's length is
// deduced from the array, so adding an entry extends both the accepted names and the error
// message.
template <class E, size_t N>
E ParseEnum(const FieldValue& v, FieldContext& ctx, const std::pair<const char*, E> (&names)[N]) {
    std::string list;
    for (auto& [n, e] : names) {
        if (v.kind == FieldValue::Kind::String && v.text == n) return e;
        // The names are gathered while searching, so when nothing matches the message lists the
        // whole table, for example "expected one of: polished, brushed, anodised, enamel".
        list += (list.empty() ? "" : ", ") + std::string(n);
    }
    ctx.Fail("expected one of: " + list);
    return names[0].second;
}

// A number field that must lie in [lo, hi] (and be whole for an int field).
template <class C, class T>
auto InRange(T C::*field, double lo, double hi) {
    // The member pointer and bounds are captured by value because the handler is used after
    // InRange has returned.
    return [field, lo, hi](C& o, const FieldValue& v, FieldContext& c) {
        double d = 0;
        detail::SetNumberField(v, c, d);
        // Wholeness is tested on the double, before the cast below could silently drop the
        // fraction. An int field given 2.5 therefore fails here, even when 2.5 lies within its
        // range.
        if (std::is_integral_v<T> && d != std::floor(d)) c.Fail("expected a whole number");
        // Both ends are allowed. With 0 and 1, a value of 2 gives "expected a number from 0 to 1,
        // not 2". NaN would slip through these comparisons, but SetNumberField has already refused
        // it.
        if (d < lo || d > hi)
            c.Fail("expected a number from " + detail::ShortNumber(lo) + " to " + detail::ShortNumber(hi) + ", not " +
                   detail::ShortNumber(d));
        // The cast relies on lo and hi themselves being representable in T, which whoever
        // registers the field has to ensure.
        o.*field = static_cast<T>(d);
    };
}

// These values sit inside the renderer's `material` member, which a pointer to a MeshRenderer
// member cannot reach into, so each one has a handler instead of a plain Field.
void MaterialFields(ComponentBuilder<MeshRenderer>& b) {
    b.FieldFn("color", [](MeshRenderer& m, const FieldValue& v, FieldContext& c) {
        auto l = detail::ListField(v, c, 3, 4);
        // Alpha is optional: [1, 0, 0] is stored as (1, 0, 0, 1).
        m.material.color = {float(l[0]), float(l[1]), float(l[2]), l.size() > 3 ? float(l[3]) : 1.0f};
    });
    b.FieldFn("emissive", [](MeshRenderer& m, const FieldValue& v, FieldContext& c) {
        // A fourth number is accepted, so a colour can be written in the same form as "color", but
        // it is not used: the stored alpha is 1.
        auto l = detail::ListField(v, c, 3, 4);
        m.material.emissive = {float(l[0]), float(l[1]), float(l[2]), 1};
    });
    b.FieldFn("metallic", [](MeshRenderer& m, const FieldValue& v, FieldContext& c) {
        double d;
        // `d` starts without a value; SetNumberField fills it or fails.
        detail::SetNumberField(v, c, d);
        m.material.metallic = float(d);
    });
    b.FieldFn("roughness", [](MeshRenderer& m, const FieldValue& v, FieldContext& c) {
        double d;
        detail::SetNumberField(v, c, d);
        m.material.roughness = float(d);
    });
    b.FieldFn("finish", [](MeshRenderer& m, const FieldValue& v, FieldContext& c) {
        using F = Material::Finish;
        static const std::pair<const char*, F> names[] = {{"polished", F::Polished},
                                                          {"brushed", F::Brushed},
                                                          {"anodised", F::Anodised},
                                                          {"enamel", F::Enamel}};
        m.material.finish = ParseEnum(v, c, names);
    });
}

}  // namespace

// The quoted names are part of the file format: renaming one here breaks the content files that
// use it, while a C++ member can be renamed freely. Some already differ, such as "pos" for
// anchoredPosition and "size" for sizeDelta.
void RegisterEngineComponents(ComponentRegistry& r) {
    r.Add<RectTransform>("RectTransform")
        .Field("anchorMin", &RectTransform::anchorMin)
        .Field("anchorMax", &RectTransform::anchorMax)
        .Field("pivot", &RectTransform::pivot)
        .Field("pos", &RectTransform::anchoredPosition)
        .Field("size", &RectTransform::sizeDelta)
        .SingleInstancePerObject();
    r.Add<Canvas>("Canvas").Field("sortOrder", &Canvas::sortOrder).Field("modal", &Canvas::modal);
    r.Add<Text>("Text")
        .Field("text", &Text::text)
        .Field("fontSize", &Text::fontSize)
        .Field("color", &Text::color)
        .Field("bold", &Text::bold)
        .Field("bestFit", &Text::bestFit)
        .Field("minSize", &Text::minSize)
        .Field("font", &Text::font)
        .FieldFn("align", [](Text& t, const FieldValue& v, FieldContext& ctx) { t.align = ParseAlign(v, ctx); });
    r.Add<Image>("Image")
        .Field("color", &Image::color)
        .Field("sprite", &Image::sprite)
        .Field("cornerRadius", &Image::cornerRadius)
        .Field("gradientTo", &Image::gradientTo)
        .Field("raycastTarget", &Image::raycastTarget);
    r.Add<Button>("Button")
        .Field("interactable", &Button::interactable)
        .Field("backKey", &Button::backKey)
        .Field("normalColor", &Button::normalColor)
        .Field("hoverColor", &Button::hoverColor)
        .Field("pressedColor", &Button::pressedColor)
        .Field("disabledColor", &Button::disabledColor);
    r.Add<InputField>("InputField")
        .Field("textComponent", &InputField::textComponent)
        .Field("placeholder", &InputField::placeholder)
        .Field("characterLimit", &InputField::characterLimit)
        .Field("interactable", &InputField::interactable)
        .FieldFn("text", [](InputField& f, const FieldValue& v, FieldContext& ctx) {
            // The kind is checked first because `text` holds the value only for a string. The text
            // then goes through SetText rather than straight into a member.
            if (v.kind != FieldValue::Kind::String) ctx.Fail("expected a string");
            f.SetText(v.text);
        });
    r.Add<ScrollList>("ScrollList")
        .Field("content", &ScrollList::content)
        .Field("spacing", &ScrollList::spacing)
        .Field("padding", &ScrollList::padding);
    r.Add<HorizontalLayout>("HorizontalLayout").Field("spacing", &HorizontalLayout::spacing);
    r.Add<Camera>("Camera")
        .Field("fieldOfView", &Camera::fieldOfView)
        .Field("nearClip", &Camera::nearClip)
        .Field("farClip", &Camera::farClip)
        .Field("background", &Camera::background)
        .Field("backgroundTop", &Camera::backgroundTop);
    r.Add<SphereCollider>("SphereCollider")
        .Field("isTrigger", &SphereCollider::isTrigger)
        .Field("center", &SphereCollider::center)
        .Field("radius", &SphereCollider::radius);
    r.Add<BoxCollider>("BoxCollider")
        .Field("isTrigger", &BoxCollider::isTrigger)
        .Field("center", &BoxCollider::center)
        .Field("size", &BoxCollider::size);
    // The builder is kept in a variable so that MaterialFields can add the material's fields to
    // this same registration.
    auto mesh = r.Add<MeshRenderer>("MeshRenderer")
                    .FieldFn("shape",
                             [](MeshRenderer& m, const FieldValue& v, FieldContext& c) {
                                 // IsKnownMeshShape decides what is accepted; the message only
                                 // repeats its names, so the two must be kept in step. The name is
                                 // stored as text, not as an enumerator.
                                 if (v.kind != FieldValue::Kind::String || !IsKnownMeshShape(v.text))
                                     c.Fail(
                                         "expected a shape: disc, ring, torus, bearing, lobe, spinner, box or sphere");
                                 m.shape = v.text;
                             })
                    .Field("holeRadius", &MeshRenderer::holeRadius)
                    .Field("arms", &MeshRenderer::arms)
                    .Field("segments", &MeshRenderer::segments)
                    .Field("radius", &MeshRenderer::radius)
                    .Field("innerRadius", &MeshRenderer::innerRadius)
                    .Field("thickness", &MeshRenderer::thickness)
                    .Field("tube", &MeshRenderer::tube)
                    .Field("bevel", &MeshRenderer::bevel)
                    .Field("lobeRadius", &MeshRenderer::lobeRadius)
                    .Field("lobeDistance", &MeshRenderer::lobeDistance)
                    .Field("neckWidth", &MeshRenderer::neckWidth)
                    .Field("size", &MeshRenderer::size);
    MaterialFields(mesh);
    using PS = ParticleSystem;
    // Fields given through InRange are bounded one by one as they are set. maxParticles has no
    // bound here; ContentLimits limits its sum over a whole file instead.
    r.Add<PS>("ParticleSystem")
        .Field("rate", &PS::rate)
        .Field("burstCount", &PS::burstCount)
        .Field("loop", &PS::loop)
        .Field("maxParticles", &PS::maxParticles)
        .Field("shapeRadius", &PS::shapeRadius)
        .Field("coneAngle", &PS::coneAngle)
        .FieldFn("burstInterval", InRange(&PS::burstInterval, 0, 3600))
        .FieldFn("divisions", InRange(&PS::divisions, 0, 4096))
        .FieldFn("fadeIn", InRange(&PS::fadeIn, 0, 1))
        .FieldFn("flicker", InRange(&PS::flicker, 0, 1))
        .Field("randomRotation", &PS::randomRotation)
        .Field("startRotation", &PS::startRotation)
        .Field("alignToVelocity", &PS::alignToVelocity)
        .Field("orbitSpeed", &PS::orbitSpeed)
        .FieldFn("boundRadius", InRange(&PS::boundRadius, 0, 1e6))
        .Field("lifetime", &PS::lifetime)
        .Field("lifetimeJitter", &PS::lifetimeJitter)
        .Field("speed", &PS::speed)
        .Field("speedJitter", &PS::speedJitter)
        .Field("startSize", &PS::startSize)
        .Field("endSize", &PS::endSize)
        .Field("startColor", &PS::startColor)
        .Field("endColor", &PS::endColor)
        .Field("spin", &PS::spin)
        .Field("gravity", &PS::gravity)
        .Field("drag", &PS::drag)
        .Field("worldSpace", &PS::worldSpace)
        .Field("additive", &PS::additive)
        .Field("flat", &PS::flat)
        .Field("seed", &PS::seed)
        .FieldFn("shape",
                 [](PS& p, const FieldValue& v, FieldContext& c) {
                     static const std::pair<const char*, PS::Shape> names[] = {
                         {"point", PS::Shape::Point}, {"sphere", PS::Shape::Sphere}, {"circle", PS::Shape::Circle},
                         {"cone", PS::Shape::Cone},   {"shell", PS::Shape::Shell},   {"line", PS::Shape::Line}};
                     p.shape = ParseEnum(v, c, names);
                 })
        .FieldFn("sprite", [](PS& p, const FieldValue& v, FieldContext& c) {
            // The file's names need not follow the enumerators: "dot" selects SoftDot. Changing an
            // enumerator's name leaves content files valid, but changing a string does not.
            static const std::pair<const char*, PS::Sprite> names[] = {
                {"dot", PS::Sprite::SoftDot},     {"spark", PS::Sprite::Spark}, {"ring", PS::Sprite::Ring},
                {"hexagon", PS::Sprite::Hexagon}, {"star", PS::Sprite::Star},   {"rune", PS::Sprite::Rune},
                {"bolt", PS::Sprite::Bolt},       {"orb", PS::Sprite::Orb},     {"sigil", PS::Sprite::Sigil},
                {"cross", PS::Sprite::Cross},     {"glyph", PS::Sprite::Glyph}, {"triangle", PS::Sprite::Triangle}};
            p.sprite = ParseEnum(v, c, names);
        });
    r.Add<AudioSource>("AudioSource")
        .Field("clip", &AudioSource::clip)
        .Field("loop", &AudioSource::loop)
        .Field("playOnAwake", &AudioSource::playOnAwake)
        .Field("volume", &AudioSource::volume);
}

}  // namespace tw
