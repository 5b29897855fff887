#include "engine/core/EngineComponents.h"

#include "platform/Camera.h"
#include "platform/Physics.h"

namespace tw {

namespace detail {

void SetNumberField(const FieldValue& v, FieldContext& ctx, double& out) {
    if (v.kind != FieldValue::Kind::Number) ctx.Fail("expected a number");
    out = v.number;
}

std::vector<double> ListField(const FieldValue& v, FieldContext& ctx, size_t min, size_t max) {
    if (v.kind != FieldValue::Kind::List || v.list.size() < min || v.list.size() > max)
        ctx.Fail(min == max ? "expected a list of " + std::to_string(min) + " numbers"
                            : "expected a list of " + std::to_string(min) + " to " + std::to_string(max) + " numbers");
    return v.list;
}

} // namespace detail

namespace {

TextAlign ParseAlign(const FieldValue& v, FieldContext& ctx) {
    static const std::pair<const char*, TextAlign> names[] = {
        {"top-left", TextAlign::TopLeft}, {"top", TextAlign::Top},       {"top-right", TextAlign::TopRight},
        {"left", TextAlign::Left},        {"center", TextAlign::Center}, {"right", TextAlign::Right},
        {"bottom-left", TextAlign::BottomLeft}, {"bottom", TextAlign::Bottom}, {"bottom-right", TextAlign::BottomRight}};
    if (v.kind == FieldValue::Kind::String)
        for (auto& [n, a] : names)
            if (v.text == n) return a;
    ctx.Fail("expected an alignment: top-left, top, top-right, left, center, right, bottom-left, bottom or bottom-right");
    return TextAlign::Center;
}

} // namespace

void RegisterEngineComponents(ComponentRegistry& r) {
    r.Add<RectTransform>("RectTransform")
        .Field("anchorMin", &RectTransform::anchorMin)
        .Field("anchorMax", &RectTransform::anchorMax)
        .Field("pivot", &RectTransform::pivot)
        .Field("pos", &RectTransform::anchoredPosition)
        .Field("size", &RectTransform::sizeDelta)
        .SingleInstancePerObject();
    r.Add<Canvas>("Canvas").Field("sortOrder", &Canvas::sortOrder);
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
            if (v.kind != FieldValue::Kind::String) ctx.Fail("expected a string");
            f.SetText(v.text);
        });
    r.Add<ScrollList>("ScrollList")
        .Field("content", &ScrollList::content)
        .Field("spacing", &ScrollList::spacing)
        .Field("padding", &ScrollList::padding);
    r.Add<Camera>("Camera")
        .Field("fieldOfView", &Camera::fieldOfView)
        .Field("nearClip", &Camera::nearClip)
        .Field("farClip", &Camera::farClip)
        .Field("background", &Camera::background);
    r.Add<SphereCollider>("SphereCollider")
        .Field("isTrigger", &SphereCollider::isTrigger)
        .Field("center", &SphereCollider::center)
        .Field("radius", &SphereCollider::radius);
    r.Add<BoxCollider>("BoxCollider")
        .Field("isTrigger", &BoxCollider::isTrigger)
        .Field("center", &BoxCollider::center)
        .Field("size", &BoxCollider::size);
    r.Add<AudioSource>("AudioSource")
        .Field("clip", &AudioSource::clip)
        .Field("loop", &AudioSource::loop)
        .Field("playOnAwake", &AudioSource::playOnAwake)
        .Field("volume", &AudioSource::volume);
}

} // namespace tw
