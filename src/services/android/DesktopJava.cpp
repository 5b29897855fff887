/*
 * Models the few Java classes a share on Android needs (Intent, Uri, File, an Activity) and turns
 * a started send intent into a ShareContent for the share handler. The game gets a class from
 * GetClass, reads constants and makes objects through it, fills an Intent by named calls and hands
 * it to the activity's startActivity. Methods and constructors go through Invoke, which picks an
 * overload by the arguments' types, runs it and logs it; what cannot be found ends as a JavaError
 * that starts with the Java exception's name. One Core, shared by the bridge, its classes and its
 * objects, holds the log, the handler and the activity.
 */
#include "services/android/DesktopJava.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

namespace tw {

struct DesktopJava::Core {
    ShareHandler share;
    // An entry is added when a call's result or JavaError is known, not when it starts. A share
    // handler that uses the bridge itself during startActivity is therefore logged ahead of that
    // startActivity.
    std::vector<std::string> calls;
    // Texts of the file: streams that were shared, in order and with repeats; ClearCalls leaves
    // them alone.
    std::vector<std::string> exposed;
    // Made by the first CurrentActivity and kept, so later calls answer with the same object. It
    // holds this Core in turn, a cycle that the bridge's destructor breaks.
    std::shared_ptr<JavaObject> activity;
};

namespace {

using Args = std::vector<JavaValue>;

// A parameter of a modelled method: its Java type, and whether a string there is free text
// (quoted in the log) rather than a name (bare).
struct Param {
    // Compared as text with what TypeOf gives, so it must be spelled just so: "String", "Intent",
    // "Uri", "File".
    const char* type;
    bool text = false;
};

// The first overload that matches is the one run, so `run` may take its arguments by position and
// type without checking either again.
struct Overload {
    std::vector<Param> params;
    std::function<JavaValue(const Args&)> run;
};

using Methods = std::map<std::string, std::vector<Overload>>;

// Every object of the model: the log shows it by Describe().
class ModelObject : public JavaObject, public std::enable_shared_from_this<ModelObject> {
public:
    // The type as a signature shows it ("Intent").
    virtual std::string simpleName() const = 0;
    virtual std::string Describe() const = 0;
};

// Relies on the order of JavaValue's alternatives: nothing, bool, int, string, then the object
// pointer. Another alternative needs its own case here and in Show, or std::get below throws. A
// null object pointer counts as "null", the same as no value.
std::string TypeOf(const JavaValue& v) {
    switch (v.index()) {
    case 0: return "null";
    case 1: return "boolean";
    case 2: return "int";
    case 3: return "String";
    default: break;
    }
    const auto& o = std::get<std::shared_ptr<JavaObject>>(v);
    if (!o) return "null";
    if (auto* m = dynamic_cast<ModelObject*>(o.get())) return m->simpleName();
    return o->className();  // someone else's object: never one of ours
}

// Only strings heed `text`: an empty one shows as a pair of quotes with it and as nothing at all
// without.
std::string Show(const JavaValue& v, bool text) {
    switch (v.index()) {
    case 0: return "null";
    case 1: return std::get<bool>(v) ? "true" : "false";
    case 2: return std::to_string(std::get<int>(v));
    case 3: return text ? "\"" + std::get<std::string>(v) + "\"" : std::get<std::string>(v);
    default: break;
    }
    const auto& o = std::get<std::shared_ptr<JavaObject>>(v);
    if (!o) return "null";
    if (auto* m = dynamic_cast<ModelObject*>(o.get())) return m->Describe();
    return o->className();
}

// With `params`, it must be at least as long as `args`; Invoke passes it only after Matches has
// compared the sizes. Without it every string is quoted.
std::string ShowArgs(const Args& args, const std::vector<Param>* params) {
    std::string s;
    for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + Show(args[i], params ? (*params)[i].text : true);
    return s;
}

std::string Types(const Args& args) {
    std::string s;
    for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + TypeOf(args[i]);
    return s;
}

std::string Signature(const std::vector<Param>& params) {
    std::string s;
    for (size_t i = 0; i < params.size(); ++i) s += std::string(i ? ", " : "") + params[i].type;
    return "(" + s + ")";
}

// Types must be equal by name; nothing is converted. A null argument has the type "null", which no
// modelled parameter declares, so setAction(null) finds no overload.
bool Matches(const Args& args, const std::vector<Param>& params) {
    if (args.size() != params.size()) return false;
    for (size_t i = 0; i < args.size(); ++i)
        if (TypeOf(args[i]) != params[i].type) return false;
    return true;
}

bool IsExposedUri(const JavaValue& v);

// One call through the bridge: logged (with its result or its exception), then answered.
// `what` is the call as the log starts it ("android.content.Intent.setAction", "new
// java.io.File"); `kind` and `name` say in an error what was not found ("method",
// "android.content.Intent.setAction"); `overloads` is null for a name with none.
JavaValue Invoke(DesktopJava::Core& core, const std::string& what, const std::string& kind, const std::string& name,
                 const std::vector<Overload>* overloads, const Args& args) {
    if (overloads)
        for (const Overload& o : *overloads) {
            if (!Matches(args, o.params)) continue;
            // Built before the call runs, so the log shows the arguments as they were handed in,
            // whatever the call then changes.
            const std::string entry = what + "(" + ShowArgs(args, &o.params) + ")";
            JavaValue result;
            try {
                result = o.run(args);
            } catch (const JavaError& e) {
                core.calls.push_back(entry + " threw " + e.what());
                throw;
            }
            std::string suffix;
            // A boolean, int or String result is logged by value, as in "java.io.File.exists() =
            // true". An object or an empty result adds nothing, except that a file: Uri is marked
            // " exposed".
            if (result.index() >= 1 && result.index() <= 3) suffix = " = " + Show(result, false);
            else if (IsExposedUri(result)) suffix = " exposed";
            core.calls.push_back(entry + suffix);
            return result;
        }
    // For putExtra with a String and an int this ends as "no method
    // android.content.Intent.putExtra(String, int); it takes (String, String) or (String, Uri)".
    std::string message = "java.lang.NoSuchMethodError: no " + kind + " " + name + "(" + Types(args) + ")";
    if (overloads) {
        std::string takes;
        for (size_t i = 0; i < overloads->size(); ++i)
            takes += (i == 0 ? "" : i + 1 == overloads->size() ? " or " : ", ") + Signature((*overloads)[i].params);
        message += "; it takes " + takes;
    }
    // No overload was chosen, so nothing tells names from free text here and all strings are
    // quoted.
    core.calls.push_back(what + "(" + ShowArgs(args, nullptr) + ") threw " + message);
    throw JavaError(message);
}

JavaValue InvokeMethod(DesktopJava::Core& core, const std::string& owner, const std::string& method,
                       const Methods& methods, const Args& args, bool isStatic) {
    // A name missing from the table goes on as null overloads, and the error then has no "it
    // takes" part; a known name with the wrong arguments lists what it accepts.
    auto it = methods.find(method);
    return Invoke(core, owner + "." + method, isStatic ? "static method" : "method", owner + "." + method,
                  it == methods.end() ? nullptr : &it->second, args);
}

// --- the objects ---------------------------------------------------------------------------

class UriObject final : public ModelObject {
public:
    UriObject(std::shared_ptr<DesktopJava::Core> core, std::string text)
        : core_(std::move(core)), text_(std::move(text)) {
        const size_t colon = text_.find(':');
        std::string scheme = colon == std::string::npos ? "" : text_.substr(0, colon);
        for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
        exposed_ = scheme == "file";
    }
    std::string className() const override { return DesktopJava::kUri; }
    std::string simpleName() const override { return "Uri"; }
    std::string Describe() const override { return "Uri " + text_; }
    // The method table is empty, so any name ends in Invoke's NoSuchMethodError, logged like other
    // failed calls.
    JavaValue Call(const std::string& method, const Args& args) override {
        // The game reads nothing back from a Uri.
        return InvokeMethod(*core_, className(), method, {}, args, false);
    }
    const std::string& text() const { return text_; }
    bool exposed() const { return exposed_; }

private:
    std::shared_ptr<DesktopJava::Core> core_;
    std::string text_;
    bool exposed_ = false;
};

// False for a null object and for every value that is not a UriObject, so Invoke can ask it about
// any result.
bool IsExposedUri(const JavaValue& v) {
    const auto* o = std::get_if<std::shared_ptr<JavaObject>>(&v);
    const auto* uri = o ? dynamic_cast<UriObject*>(o->get()) : nullptr;
    return uri && uri->exposed();
}

// java.io.File keeps its path as given, with repeated and trailing separators removed.
std::string NormalizedPath(const std::string& path) {
    // "//a//b/" becomes "/a/b". Repeats are dropped as the text is copied, so at most one
    // separator is left at the end to remove, and the size check keeps the root "/" from becoming
    // empty.
    std::string out;
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

class FileObject final : public ModelObject {
public:
    // The handlers capture `this` and live in the object's own table, so they are valid as long as
    // it is; a copied object would carry handlers that still answer for the first one.
    FileObject(std::shared_ptr<DesktopJava::Core> core, const std::string& path)
        : core_(std::move(core)), path_(NormalizedPath(path)) {
        methods_["exists"] = {{{}, [this](const Args&) -> JavaValue {
                                   // The error_code form keeps a path that cannot be examined from
                                   // throwing a C++ exception through the bridge; such a path
                                   // counts as not existing.
                                   std::error_code ec;
                                   return std::filesystem::exists(path_, ec) && !ec;
                               }}};
        methods_["getAbsolutePath"] = {{{}, [this](const Args&) -> JavaValue { return absolutePath(); }}};
    }
    std::string className() const override { return DesktopJava::kFile; }
    std::string simpleName() const override { return "File"; }
    std::string Describe() const override { return "File " + path_; }
    JavaValue Call(const std::string& method, const Args& args) override {
        return InvokeMethod(*core_, className(), method, methods_, args, false);
    }
    // A relative path is resolved against the working directory at the time of the call, not when
    // the File was made. With "/data" as that directory "a.png" gives "/data/a.png"; at the root
    // "/" no second separator is added. An empty path gives the directory itself.
    std::string absolutePath() const {
        if (!path_.empty() && path_[0] == '/') return path_;
        std::error_code ec;
        std::string cwd = std::filesystem::current_path(ec).string();
        if (path_.empty()) return cwd;
        return cwd + (cwd.ends_with('/') ? "" : "/") + path_;
    }

private:
    std::shared_ptr<DesktopJava::Core> core_;
    std::string path_;
    Methods methods_;
};

class IntentObject final : public ModelObject {
public:
    explicit IntentObject(std::shared_ptr<DesktopJava::Core> core) : core_(std::move(core)) {
        // Setters return the intent itself so that calls can be chained. shared_from_this waits
        // until the call because no shared_ptr owns the object during its constructor, and
        // capturing an owning pointer instead would make the intent keep itself alive.
        auto self = [this] { return JavaValue(std::shared_ptr<JavaObject>(shared_from_this())); };
        methods_["setAction"] = {{{{"String"}}, [this, self](const Args& a) {
                                      action = std::get<std::string>(a[0]);
                                      return self();
                                  }}};
        methods_["setType"] = {{{{"String"}}, [this, self](const Args& a) {
                                    type = std::get<std::string>(a[0]);
                                    return self();
                                }}};
        // One handler serves both overloads, since extras store the value whatever its type.
        // Putting a key again replaces the earlier value, even a String by a Uri.
        auto put = [this, self](const Args& a) {
            extras[std::get<std::string>(a[0])] = a[1];
            return self();
        };
        methods_["putExtra"] = {{{{"String"}, {"String", true}}, put}, {{{"String"}, {"Uri"}}, put}};
    }
    std::string className() const override { return DesktopJava::kIntent; }
    std::string simpleName() const override { return "Intent"; }
    std::string Describe() const override {
        return action == DesktopJava::kActionChooser ? "Intent chooser \"" + title + "\"" : "Intent";
    }
    JavaValue Call(const std::string& method, const Args& args) override {
        return InvokeMethod(*core_, className(), method, methods_, args, false);
    }

    // An extra as a string, or empty when it is missing or no string.
    std::string StringExtra(const std::string& key) const {
        auto it = extras.find(key);
        const auto* s = it == extras.end() ? nullptr : std::get_if<std::string>(&it->second);
        return s ? *s : "";
    }
    // Null when the extra is missing, is a string or is an object of another kind. The pointer is
    // borrowed from `extras`, so it holds only while that entry stays.
    const UriObject* UriExtra(const std::string& key) const {
        auto it = extras.find(key);
        if (it == extras.end()) return nullptr;
        const auto* o = std::get_if<std::shared_ptr<JavaObject>>(&it->second);
        return o ? dynamic_cast<const UriObject*>(o->get()) : nullptr;
    }
    // Android's Intent.toShortString, as its exceptions show an intent.
    std::string ShortString() const {
        // With action A, type image/png and an extra this gives "Intent { act=A typ=image/png (has
        // extras) }", and with nothing set "Intent { }". A chooser's target counts as an extra
        // because Android carries it as one.
        std::string s;
        if (!action.empty()) s += "act=" + action;
        if (!type.empty()) s += std::string(s.empty() ? "" : " ") + "typ=" + type;
        if (!extras.empty() || target) s += std::string(s.empty() ? "" : " ") + "(has extras)";
        return "Intent { " + s + (s.empty() ? "" : " ") + "}";
    }

    std::string action, type;
    std::map<std::string, JavaValue> extras;
    std::shared_ptr<IntentObject> target;  // a chooser's
    std::string title;                     // a chooser's

private:
    std::shared_ptr<DesktopJava::Core> core_;
    Methods methods_;
};

class ActivityObject final : public ModelObject {
public:
    explicit ActivityObject(std::shared_ptr<DesktopJava::Core> core) : core_(std::move(core)) {
        methods_["startActivity"] = {
            {{{"Intent"}}, [this](const Args& a) {
                 // The static cast rests on Matches having let through only an argument whose type
                 // is "Intent". A JavaError from Start passes through Invoke, which logs it and
                 // throws it on to the game.
                 Start(*std::static_pointer_cast<IntentObject>(std::get<std::shared_ptr<JavaObject>>(a[0])));
                 return JavaValue{};
             }}};
    }
    std::string className() const override { return DesktopJava::kActivity; }
    std::string simpleName() const override { return "Activity"; }
    std::string Describe() const override { return "Activity"; }
    JavaValue Call(const std::string& method, const Args& args) override {
        return InvokeMethod(*core_, className(), method, methods_, args, false);
    }

private:
    // `intent` is the one handed to startActivity, so the message names that one even when the
    // trouble lies in a chooser's target.
    [[noreturn]] static void NoActivity(const IntentObject& intent, const std::string& why = "") {
        throw JavaError("android.content.ActivityNotFoundException: No Activity found to handle " +
                        intent.ShortString() + why);
    }

    // The ACTION_SEND intent that `intent` leads to (itself, or a chooser's target), and the
    // title it is shown with.
    static const IntentObject& Send(const IntentObject& intent, std::string& title) {
        const IntentObject* at = &intent;
        std::string chooserTitle;
        // Choosers may be nested. The walk ends because only createChooser sets a target, on a new
        // intent and to one that already exists, so targets cannot form a ring.
        while (at->action == DesktopJava::kActionChooser) {
            // An intent that was given the chooser action through setAction has no target and ends
            // here.
            if (!at->target) NoActivity(intent, ": the chooser has no target");
            // The outermost title that is not empty wins: a chooser titled "" around one titled
            // "Send to" is shown as "Send to".
            if (chooserTitle.empty()) chooserTitle = at->title;
            at = at->target.get();
        }
        if (at->action != DesktopJava::kActionSend)
            NoActivity(intent, at == &intent ? "" : ": no app takes its target " + at->ShortString());
        // Without any chooser title, the send intent's own title extra is used, which may be empty
        // too.
        title = chooserTitle.empty() ? at->StringExtra(DesktopJava::kExtraTitle) : chooserTitle;
        return *at;
    }

    // Send comes first because it throws for an intent that cannot be shared: a failed start then
    // records no exposed Uri and never reaches the handler.
    void Start(const IntentObject& intent) {
        ShareContent c;
        const IntentObject& send = Send(intent, c.title);
        c.subject = send.StringExtra(DesktopJava::kExtraSubject);
        c.text = send.StringExtra(DesktopJava::kExtraText);
        c.mimeType = send.type;
        if (const UriObject* stream = send.UriExtra(DesktopJava::kExtraStream)) {
            // The path is taken from a Uri of any scheme, while only file: ones are recorded as
            // exposed.
            c.file = DesktopJava::UriPath(stream->text());
            if (stream->exposed()) core_->exposed.push_back(stream->text());
        }
        // The handler runs inside startActivity, before it returns. With no handler set, or once
        // the bridge is gone, the start still succeeds and nothing is handed on.
        if (core_->share) core_->share(c);
    }

    std::shared_ptr<DesktopJava::Core> core_;
    Methods methods_;
};

// --- the classes ---------------------------------------------------------------------------

class ModelClass final : public JavaClass {
public:
    ModelClass(std::shared_ptr<DesktopJava::Core> core, std::string name)
        : core_(std::move(core)), name_(std::move(name)) {}

    std::string name() const override { return name_; }
    // Logs the field's name but not its value; an unknown field is logged and thrown as
    // NoSuchFieldError.
    JavaValue GetStatic(const std::string& field) override {
        const std::string entry = "GetStatic " + name_ + "." + field;
        auto it = fields.find(field);
        if (it == fields.end()) {
            const std::string message = "java.lang.NoSuchFieldError: no static field " + field + " in class " + name_;
            core_->calls.push_back(entry + " threw " + message);
            throw JavaError(message);
        }
        core_->calls.push_back(entry);
        return it->second;
    }
    JavaValue CallStatic(const std::string& method, const Args& args) override {
        return InvokeMethod(*core_, name_, method, statics, args, true);
    }
    std::shared_ptr<JavaObject> New(const Args& args) override {
        const std::string what = "new " + name_;
        if (!abstractWhy.empty()) {
            const std::string message = "java.lang.InstantiationException: " + name_ + " " + abstractWhy;
            core_->calls.push_back(what + "(" + ShowArgs(args, nullptr) + ") threw " + message);
            throw JavaError(message);
        }
        return JavaObjectOf(Invoke(*core_, what, "constructor", name_, &constructors, args));
    }

    std::map<std::string, JavaValue> fields;
    Methods statics;
    std::vector<Overload> constructors;
    // Goes into the exception right after the class name, so it must read on from there, as "is
    // abstract: ..." does.
    std::string abstractWhy;  // non-empty: no object of it can be made

private:
    std::shared_ptr<DesktopJava::Core> core_;
    std::string name_;
};

}  // namespace

// --- the bridge ----------------------------------------------------------------------------

DesktopJava::DesktopJava(ShareHandler share) : core_(std::make_shared<Core>()) { core_->share = std::move(share); }

DesktopJava::~DesktopJava() {
    // Objects the game still holds keep the log, but hand nothing on any more.
    core_->share = nullptr;
    // The activity holds the Core and the Core holds the activity; without this reset neither
    // would ever be freed.
    core_->activity.reset();
}

// Reaches activities the game already holds, since they read the handler from the Core at each
// start.
void DesktopJava::SetShareHandler(ShareHandler share) { core_->share = std::move(share); }

// Refers to the live log: later calls append to it and ClearCalls empties it, so a caller that
// wants to compare must copy it.
const std::vector<std::string>& DesktopJava::calls() const { return core_->calls; }
void DesktopJava::ClearCalls() { core_->calls.clear(); }
const std::vector<std::string>& DesktopJava::exposedUris() const { return core_->exposed; }

std::shared_ptr<JavaObject> DesktopJava::CurrentActivity() {
    core_->calls.push_back("CurrentActivity");
    if (!core_->activity) core_->activity = std::make_shared<ActivityObject>(core_);
    return core_->activity;
}

// Each call builds a new class object, but the state that matters is in the Core, so two objects
// for the same name behave alike. An unknown name is logged and thrown as ClassNotFoundException.
std::shared_ptr<JavaClass> DesktopJava::GetClass(const std::string& name) {
    const std::string entry = "GetClass " + name;
    auto cls = std::make_shared<ModelClass>(core_, name);
    // The handlers below capture this copy and not the bridge, so a class the game keeps can still
    // make objects after the bridge is destroyed.
    auto core = core_;
    if (name == kIntent) {
        // The constants are stored as strings so that TypeOf calls them "String" and they fit
        // setAction and putExtra as they are.
        cls->fields["ACTION_SEND"] = std::string(kActionSend);
        cls->fields["ACTION_CHOOSER"] = std::string(kActionChooser);
        cls->fields["EXTRA_STREAM"] = std::string(kExtraStream);
        cls->fields["EXTRA_TEXT"] = std::string(kExtraText);
        cls->fields["EXTRA_SUBJECT"] = std::string(kExtraSubject);
        cls->fields["EXTRA_TITLE"] = std::string(kExtraTitle);
        cls->constructors.push_back({{}, [core](const Args&) -> JavaValue {
                                         return std::shared_ptr<JavaObject>(std::make_shared<IntentObject>(core));
                                     }});
        cls->statics["createChooser"] = {{{{"Intent"}, {"String", true}}, [core](const Args& a) -> JavaValue {
                                              auto chooser = std::make_shared<IntentObject>(core);
                                              chooser->action = kActionChooser;
                                              // The target is shared, not copied: what the game
                                              // sets on it after createChooser still counts when
                                              // the chooser is started.
                                              chooser->target = std::static_pointer_cast<IntentObject>(
                                                  std::get<std::shared_ptr<JavaObject>>(a[0]));
                                              chooser->title = std::get<std::string>(a[1]);
                                              return std::shared_ptr<JavaObject>(chooser);
                                          }}};
    } else if (name == kUri) {
        cls->abstractWhy = "is abstract: make one with Uri.parse or Uri.fromFile";
        cls->statics["parse"] = {{{{"String"}}, [core](const Args& a) -> JavaValue {
                                      return std::shared_ptr<JavaObject>(
                                          std::make_shared<UriObject>(core, std::get<std::string>(a[0])));
                                  }}};
        cls->statics["fromFile"] = {
            {{{"File"}}, [core](const Args& a) -> JavaValue {
                 const auto& f = static_cast<const FileObject&>(*std::get<std::shared_ptr<JavaObject>>(a[0]));
                 return std::shared_ptr<JavaObject>(
                     std::make_shared<UriObject>(core, "file://" + UriEncode(f.absolutePath(), "/")));
             }}};
    } else if (name == kFile) {
        cls->constructors.push_back({{{"String"}}, [core](const Args& a) -> JavaValue {
                                         return std::shared_ptr<JavaObject>(
                                             std::make_shared<FileObject>(core, std::get<std::string>(a[0])));
                                     }});
    } else {
        const std::string message = "java.lang.ClassNotFoundException: " + name;
        core_->calls.push_back(entry + " threw " + message);
        throw JavaError(message);
    }
    core_->calls.push_back(entry);
    return cls;
}

// Works byte by byte, so a UTF-8 character becomes one escape for each of its bytes: "é" gives
// "%C3%A9". Letters, digits, the marks listed below and the characters in `allow` stay as they
// are.
std::string DesktopJava::UriEncode(const std::string& s, const std::string& allow) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: isalnum needs a value that is not negative, and the shift below
    // must give an index from 0 to 15.
    for (unsigned char c : s) {
        if (std::isalnum(c) || std::string("_-!.~'()*").find(char(c)) != std::string::npos ||
            allow.find(char(c)) != std::string::npos) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string DesktopJava::UriPath(const std::string& uri) {
    // scheme ":" ["//" authority] path ["?" query] ["#" fragment]
    std::string rest = uri;
    const size_t colon = rest.find(':');
    // A colon ends a scheme only when it comes before any "/", "?" or "#"; in "/a:b" it belongs to
    // the path and stays.
    const size_t stop = rest.find_first_of("/?#");
    if (colon != std::string::npos && (stop == std::string::npos || colon < stop)) rest = rest.substr(colon + 1);
    if (rest.starts_with("//")) {
        const size_t end = rest.find_first_of("/?#", 2);
        rest = end == std::string::npos ? "" : rest.substr(end);
    }
    // The query and fragment are cut before decoding, so a "%23" in a file name becomes "#"
    // without ending the path there. This lets UriPath give back the path that fromFile encoded.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string out;
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < rest.size(); ++i) {
        // A "%" that two hex digits do not follow is kept as it is: "50%" stays "50%", while "%20"
        // becomes a space.
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
            out += char(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

}  // namespace tw
