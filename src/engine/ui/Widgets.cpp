// Behaviour of the UI widgets that the game calls directly.
#include <algorithm>
#include <stdexcept>

#include "platform/Registry.h"
#include "platform/UI.h"

namespace tw {

// Resolves each binding at press time: the target object, then the component by type name, then
// the handler by name in that component's type. The first missing piece throws, so earlier
// bindings have already run and later ones don't.
void Button::Press() {
    if (!interactable || !isActiveAndEnabled()) return;
    // Copy: a handler may load a scene or change the bindings.
    auto bindings = onClick;
    for (const auto& b : bindings) {
        GameObject* object = b.target.get();
        Component* target = object ? object->GetComponentByTypeName(b.component) : nullptr;
        // A target object that is gone and one without the component both arrive here as null.
        if (!target)
            throw ContentError("button '" + gameObject().path() + "': no component " + b.component + " to call " +
                               b.handler);
        const ComponentType* type = target->componentType();
        auto h = type->handlers.find(b.handler);
        if (h == type->handlers.end())
            throw ContentError("button '" + gameObject().path() + "': " + b.component + " has no handler " + b.handler);
        h->second.call(*target, b.argument);
    }
}

namespace {
// Counts the bytes that don't start with bits 10, so "é" (C3 A9) counts as 1.
int CodePoints(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
// Keeps only whole, valid UTF-8 sequences and drops control characters.
std::string CleanUtf8(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so 2 bytes. A stray
        // continuation byte such as 0xA9 fits no case and gives 0.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > in.size()) {
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) ok = ok && (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && !(len == 1 && (c < 0x20 || c == 0x7F))) out.append(in, i, len);
        // After a broken sequence only its lead byte is skipped: C3 41 loses C3 but keeps the "A".
        i += ok ? len : 1;
    }
    return out;
}
}  // namespace

void InputField::SetText(std::string t) {
    text_ = CleanUtf8(t);
    // A limit of zero or less means no limit.
    if (characterLimit > 0)
        while (CodePoints(text_) > characterLimit) {
            // Walks back to the last character's lead byte, so the cut never splits a character.
            size_t i = text_.size() - 1;
            while (i > 0 && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) --i;
            text_.erase(i);
        }
    caret_ = static_cast<int>(text_.size());
}

void InputField::Insert(const std::string& utf8) {
    std::string add = CleanUtf8(utf8);
    std::string result;
    size_t at = static_cast<size_t>(std::clamp(caret_, 0, static_cast<int>(text_.size())));
    // Take code points while the limit allows.
    size_t i = 0;
    // With limit 5 and 3 characters present, room is 2, so typing "abcd" adds "ab".
    int room = characterLimit > 0 ? characterLimit - CodePoints(text_) : 1 << 30;
    while (i < add.size() && room > 0) {
        size_t j = i + 1;
        while (j < add.size() && (static_cast<unsigned char>(add[j]) & 0xC0) == 0x80) ++j;
        result.append(add, i, j - i);
        i = j;
        --room;
    }
    text_.insert(at, result);
    caret_ = static_cast<int>(at + result.size());
}

// The caret is a byte offset: in "aé" it goes from 3 to 1, erasing both bytes of "é".
void InputField::Backspace() {
    if (caret_ <= 0) return;
    int i = caret_ - 1;
    while (i > 0 && (static_cast<unsigned char>(text_[static_cast<size_t>(i)]) & 0xC0) == 0x80) --i;
    text_.erase(static_cast<size_t>(i), static_cast<size_t>(caret_ - i));
    caret_ = i;
}

void InputField::Update() {
    if (textComponent) textComponent->text = text_;
    if (placeholder && placeholder->gameObject().activeSelf() != text_.empty())
        placeholder->gameObject().SetActive(text_.empty());
}

// Only the lower end is bounded here.
void ScrollList::SetScroll(float s) { scroll_ = std::max(0.0f, s); }

}  // namespace tw
