/*
 * Unpacks a JavaValue as the type a caller expects; a mismatch throws JavaError, so a void result
 * read as a string gives "expected a string, found nothing".
 */
#include "platform/Java.h"

namespace tw {

namespace {

std::string Held(const JavaValue& v) {
    // Cases follow the order of JavaValue's alternatives.
    switch (v.index()) {
    case 0: return "nothing";
    case 1: return "a boolean";
    case 2: return "an int";
    case 3: return "a string";
    default: return "an object";
    }
}

}  // namespace

std::string JavaString(const JavaValue& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    throw JavaError("expected a string, found " + Held(v));
}

std::shared_ptr<JavaObject> JavaObjectOf(const JavaValue& v) {
    // A null pointer throws too, so callers never receive one.
    if (auto* o = std::get_if<std::shared_ptr<JavaObject>>(&v); o && *o) return *o;
    throw JavaError("expected an object, found " + Held(v));
}

bool JavaBool(const JavaValue& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b;
    throw JavaError("expected a boolean, found " + Held(v));
}

}  // namespace tw
