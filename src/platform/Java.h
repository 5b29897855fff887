#pragma once
// The Java bridge: Android's Java classes reached by name, as the game calls them through
// the engine. A class gives its static fields and static methods and makes new objects;
// an object takes calls by method name with a list of arguments. On Android this is JNI;
// the desktop has a small in-process model of the classes the game uses.
//
// Calls are not guarded: a call that fails on the Java side throws JavaError, which stops
// the game's operation at that call and reaches the engine's console.
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tw {

class JavaObject;

// A value passed to or returned from Java: nothing (void), a boolean, an int, a string
// or an object.
using JavaValue = std::variant<std::monostate, bool, int, std::string, std::shared_ptr<JavaObject>>;

class JavaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JavaObject {
public:
    virtual ~JavaObject() = default;
    virtual std::string className() const = 0;
    // Calls an instance method; a void method gives std::monostate.
    virtual JavaValue Call(const std::string& method, const std::vector<JavaValue>& args = {}) = 0;
};

class JavaClass {
public:
    virtual ~JavaClass() = default;
    virtual std::string name() const = 0;
    virtual JavaValue GetStatic(const std::string& field) = 0;
    virtual JavaValue CallStatic(const std::string& method, const std::vector<JavaValue>& args = {}) = 0;
    // Constructs an object of this class.
    virtual std::shared_ptr<JavaObject> New(const std::vector<JavaValue>& args = {}) = 0;
};

class JavaBridge {
public:
    virtual ~JavaBridge() = default;
    // Throws JavaError for a class that does not exist.
    virtual std::shared_ptr<JavaClass> GetClass(const std::string& name) = 0;
    // The running activity ("currentActivity").
    virtual std::shared_ptr<JavaObject> CurrentActivity() = 0;
};

// The string in a value, or JavaError naming what it held instead.
std::string JavaString(const JavaValue& v);
std::shared_ptr<JavaObject> JavaObjectOf(const JavaValue& v);
bool JavaBool(const JavaValue& v);

}  // namespace tw
