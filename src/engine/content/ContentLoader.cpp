// ContentLoader: scene, template, sprite and clip files into objects.
//
// Contents (each part begins at a "// [SECTION] name" line):
//   The prepared form of a file and the bounds of a load
//   Describing and reading JSON values
//   DocumentBuilder: the SAX reader with the nesting bound
//   Object keys and field values
//   Context: references and assets as fields are set
//   Reading files: safe names, the cache, what exists
//   Building from the document: BuildObject, ApplyField
//   Preparing a file: PrepareObject, PrepareComponent, Prepare
//   Building from the prepared form: BuildPrepared, ApplyPrepared
//   Setting the fields, then the checks of the whole file
//   Scenes, templates and clips

#include "engine/content/ContentLoader.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/audio/ClipData.h"
#include "engine/core/World.h"
#include "platform/Physics.h"
#include "platform/Render.h"
#include "platform/UI.h"

namespace tw {

using nlohmann::json;

// [SECTION] The prepared form of a file and the bounds of a load
struct ContentLoader::Pending {
    // A component already in the world whose fields are still to be set. Setting waits until the
    // whole file is built, so that a reference may name an object that comes later in the file.
    Component* component;
    const ComponentType* type;
    // One of these two pointers is set and the other null; ApplyFields picks its route by
    // prepared. Both point into what the loader keeps between loads, the cached document or its
    // prepared form.
    const json* node;                   // its fields as in the file, or
    const PreparedComponent* prepared;  // as prepared (then `where` is the prepared one's)
    std::string where;
};

// A file as a load needs it: every key, type, component and value checked, every
// component type and field setter looked up and every value converted, so that a
// load creates the objects and calls the setters, and nothing else. What can only
// fail against the built objects (references, a setter's own checks, the bounds of
// the file) is still checked on every load, in the order the document gives.
struct ContentLoader::PreparedField {
    struct Binding {
        std::string where;  // of the binding, as its messages name it
        std::string target, component, handler;
        std::variant<std::monostate, std::string, int> argument;
    };
    std::string where;                              // of the field
    // Points into the component type's own field table, so that table has to outlive the prepared
    // form.
    const ComponentType::Setter* setter = nullptr;  // none for a button's onClick
    FieldValue value;
    std::vector<Binding> bindings;  // a button's onClick
};

struct ContentLoader::PreparedComponent {
    const ComponentType* type = nullptr;
    std::string where;
    std::vector<PreparedField> fields;  // in the file's (sorted) key order
};

struct ContentLoader::PreparedObject {
    std::string name;
    std::string place;  // where the object is, as its messages name it
    bool hasTag = false;
    std::string tag;
    int active = -1;  // -1: not given
    bool hasPosition = false, hasRotation = false, hasScale = false;
    Vec3 position{}, rotation{}, scale{};
    std::vector<PreparedComponent> components;  // the "rect" shorthand first
    std::vector<PreparedObject> children;
};

struct ContentLoader::Prepared {
    // False as long as some node has not passed its checks. A load then builds from the document,
    // which meets the same fault and reports it with its place.
    bool usable = false;
    std::vector<PreparedObject> roots;  // a template has one
};

// What a file has built so far, against its bounds.
struct ContentLoader::Budget {
    const ContentLimits& limits;
    const char* holder;  // "a template", "a scene"
    // One Budget is handed down by reference through the whole recursion, so the counts, and with
    // them the limits, hold for the file and not for one object.
    size_t objects = 0;
    size_t components = 0;
    size_t colliders = 0;
    size_t particleSystems = 0;
};

// [SECTION] Describing and reading JSON values
namespace {

// At most `n` bytes of a name from a file, cut between whole UTF-8 characters.
std::string Cut(const std::string& s, size_t n = 60) {
    // A text of exactly n bytes comes back whole. A longer one gets "..." on top, so the result
    // can be n + 3 bytes long.
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    // n now stands at the start of a character. With n = 60 and a three-byte character in bytes 58
    // to 60, the loop went back over two continuation bytes (10xxxxxx) to 58, and the character is
    // left out whole.
    return s.substr(0, n) + "...";
}

const char* TypeName(const json& j) {
    switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    case json::value_t::binary: return "binary data";
    case json::value_t::discarded: return "nothing";
    default: return "a number";
    }
}

// The start of a value as JSON text, at most about `budget` characters: a value
// is never written out whole, however long or deep it is.
void Preview(const json& j, std::string& out, size_t budget) {
    // The budget is measured against all of out, not this value's share, so nested values stop as
    // soon as the text so far is long enough.
    if (out.size() >= budget) return;
    if (j.is_string()) {
        // The subtraction cannot wrap, since the first line returned if out had reached the
        // budget.
        out += '"' + Cut(j.get_ref<const std::string&>(), budget - out.size()) + '"';
    } else if (j.is_array() || j.is_object()) {
        out += j.is_array() ? '[' : '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            // A list of a thousand 1s stops after 16 of them: the text is then 47 long against a
            // budget of 48, the comma and space make it 49, the next value adds nothing, and the
            // turn after that writes "..." and leaves the bracket open.
            if (out.size() >= budget) {
                out += "...";
                return;
            }
            if (!first) out += ", ";
            first = false;
            if (j.is_object()) out += "\"" + Cut(it.key(), budget) + "\": ";
            Preview(it.value(), out, budget);
        }
        if (out.size() < budget) out += j.is_array() ? ']' : '}';
    } else if (j.is_binary()) {
        out += "<binary>";
    } else {
        out += j.dump();  // a number, a boolean or null: short
    }
}

std::string Describe(const json& j) {
    std::string text;
    Preview(j, text, 48);
    // The budget of 48 is soft, as quotes and keys may overrun it. This second cut gives at most
    // 57 bytes and "...", 60 in all.
    if (text.size() > 60) text = Cut(text, 57);
    return std::string(TypeName(j)) + " " + text;
}

float ReadFloat(const json& j, const std::string& file, const std::string& where) {
    double d = j.get<double>();
    // Casting a double outside the float range is undefined, so 1e39 is refused here, while 1e-60
    // passes and becomes 0. Written with a negation so that a NaN is refused as well.
    if (!(std::fabs(d) <= double(FLT_MAX)))
        throw ContentError(file + ": " + where + ": the number " + detail::ShortNumber(d) + " does not fit a float");
    return static_cast<float>(d);
}

Vec3 ReadVec3(const json& j, const std::string& file, const std::string& where) {
    // The size is tested before the elements are read, because indexing a const list past its end
    // is undefined.
    if (!j.is_array() || j.size() != 3 || !j[0].is_number() || !j[1].is_number() || !j[2].is_number())
        throw ContentError(file + ": " + where + ": expected [x, y, z], found " + Describe(j));
    return {ReadFloat(j[0], file, where + "/0"), ReadFloat(j[1], file, where + "/1"),
            ReadFloat(j[2], file, where + "/2")};
}

// Runs one step of building; any exception but a ContentError (nlohmann's own, a
// setter's) becomes a ContentError that names the file and the place.
template <class F>
void Guarded(const std::string& file, const std::string& where, F&& step) {
    try {
        step();
    } catch (const ContentError&) {
        // Guarded calls nest, one for each object on the way down. The innermost error already
        // names the file and the exact place, so outer calls let it through and add no prefix of
        // their own.
        throw;
    } catch (const std::exception& e) {
        throw ContentError(file + ": " + where + ": " + Cut(e.what(), 300));
    }
}

// [SECTION] DocumentBuilder: the SAX reader with the nesting bound
// Builds a document through nlohmann's SAX interface, which is not recursive, so
// that lists and objects nested deeper than the bound are refused before they
// exist; and so that an error names the JSON path where it happened.
class DocumentBuilder {
public:
    explicit DocumentBuilder(json& root) : root_(root) {}

    bool null() { return Put(json(nullptr)); }
    bool boolean(bool b) { return Put(json(b)); }
    bool number_integer(json::number_integer_t v) { return Put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return Put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return Put(json(v)); }
    bool string(json::string_t& s) { return Put(json(std::move(s))); }
    bool binary(json::binary_t& b) { return Put(json::binary(std::move(b))); }
    bool start_object(std::size_t) { return Open(json::object()); }
    bool start_array(std::size_t) { return Open(json::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(json::string_t& k) {
        // Held until the value for it arrives, when Add uses it. A container that closes leaves an
        // old key behind, which is overwritten in time, as the parser sends a key before each
        // member.
        key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception& ex) {
        error_ = Path() + ": not valid JSON: " + Cut(ex.what(), 300);
        return false;
    }

    // The problem, with its JSON path, once parsing returned false.
    const std::string& error() const { return error_; }

private:
    json* Add(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            // Growing a list can move its elements, yet the pointers in open_ hold: values go to
            // the innermost open container, so a parent does not grow while one of its elements is
            // open.
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[key_];  // a repeated key keeps its last value
        slot = std::move(value);
        return &slot;
    }
    bool Put(json value) {
        Add(std::move(value));
        return true;
    }
    bool Open(json container) {
        // Tested before the container is added, so at the bound the next one is refused. The bound
        // also limits the recursion of Preview, PrepareObject and BuildObject, which follow the
        // document's nesting.
        if (open_.size() >= size_t(kMaxContentNesting)) {
            error_ = Path() + ": lists and objects nested deeper than " + std::to_string(kMaxContentNesting) + " levels";
            return false;
        }
        // Taken before Add, as a list's size is the index of its next element: for the third
        // element it reads "/2", and after Add it would read "/3".
        std::string segment = open_.empty() ? "" : Segment();
        open_.push_back(Add(std::move(container)));
        segments_.push_back(std::move(segment));
        return true;
    }
    bool Close() {
        open_.pop_back();
        segments_.pop_back();
        return true;
    }
    // Where the next value goes inside the innermost open container.
    std::string Segment() const {
        const json& parent = *open_.back();
        return "/" + (parent.is_array() ? std::to_string(parent.size()) : Cut(key_));
    }
    std::string Path() const {
        std::string p;
        // The outermost container has an empty segment, so the sum starts at 1. A fault in the
        // name of a scene's third object gives "/objects" and "/2" from here and "/name" from
        // Segment.
        for (size_t i = 1; i < segments_.size(); ++i) p += segments_[i];
        if (!open_.empty()) p += Segment();
        if (p.size() > 300) p = Cut(p, 100) + p.substr(p.size() - 150);  // deep paths: the start and the end
        return p.empty() ? "/" : p;
    }

    json& root_;
    std::vector<json*> open_;
    std::vector<std::string> segments_;  // how each open container is reached from its parent
    std::string key_;
    std::string error_;
};

// [SECTION] Object keys and field values
// What an object's node may hold.
constexpr const char* kObjectKeys[] = {"name",  "tag",  "active",     "position", "rotation",
                                       "scale", "rect", "components", "children"};

// A template's root is reached by the empty path.
std::string Place(const std::string& where) { return where.empty() ? "/" : where; }

std::string OverLimit(const std::string& what, size_t limit, const char* holder) {
    return "more than " + std::to_string(limit) + " " + what + " (the most " + holder + " may hold)";
}

// Converts without failing: a value with no FieldValue form comes back as Null with boolean set,
// and the callers test for that pair to tell it from a plain JSON null.
FieldValue ToFieldValue(const json& j) {
    FieldValue v;
    if (j.is_null()) {
        v.kind = FieldValue::Kind::Null;
    } else if (j.is_boolean()) {
        v.kind = FieldValue::Kind::Bool;
        v.boolean = j.get<bool>();
    } else if (j.is_number()) {
        v.kind = FieldValue::Kind::Number;
        v.number = j.get<double>();
    } else if (j.is_string()) {
        v.kind = FieldValue::Kind::String;
        v.text = j.get<std::string>();
    } else if (j.is_array()) {
        v.kind = FieldValue::Kind::List;
        // An empty list passes as a List with no numbers. [1, "a"] drops the 1 already taken and
        // comes back marked as unusable.
        for (auto& e : j) {
            if (!e.is_number()) {
                v.kind = FieldValue::Kind::Null;
                v.text = "list";
                v.list.clear();
                v.boolean = true;  // marks "a list that is not all numbers"
                return v;
            }
            v.list.push_back(e.get<double>());
        }
    } else if (j.is_object() && j.size() == 1 && j.contains("ref") && j["ref"].is_string()) {
        // With the size tested too, {"ref": "A", "x": 1} is no reference and falls through to the
        // last branch, so the stray key leads to an error and is not ignored.
        v.kind = FieldValue::Kind::Ref;
        v.text = j["ref"].get<std::string>();
    } else if (j.is_object() && j.size() == 1 && j.contains("asset") && j["asset"].is_string()) {
        v.kind = FieldValue::Kind::Asset;
        v.text = j["asset"].get<std::string>();
    } else {
        v.kind = FieldValue::Kind::Null;
        v.boolean = true;
        v.text = "object";
    }
    return v;
}

}  // namespace

// [SECTION] Context: references and assets as fields are set
class ContentLoader::Context : public FieldContext {
public:
    // scope is a template's root, from which its paths start. For a scene it is null, and
    // sceneRoots must then be filled before the first lookup.
    Context(ContentLoader& loader, GameObject* scope, const std::string& file)
        : loader_(loader), scope_(scope), file_(file) {}
    void At(const std::string& where) {
        own_ = where;
        where_ = &own_;
    }
    // `where` outlives every use of the context until the next At.
    void AtPrepared(const std::string& where) { where_ = &where; }

    GameObject& ResolveObject(const std::string& path) override {
        GameObject* o = nullptr;
        if (scope_) {
            o = (path.empty() || path == ".") ? scope_ : scope_->Find(path);
        } else {
            for (GameObject* r : sceneRoots) {
                // "Canvas/Menu" is split at the first slash: the root must be called "Canvas", and
                // Find looks for "Menu" below it.
                size_t slash = path.find('/');
                if (r->name() != path.substr(0, slash)) continue;
                o = slash == std::string::npos ? r : r->Find(path.substr(slash + 1));
                // Roots may share a name, so one that lacks the rest of the path does not end the
                // search.
                if (o) break;
            }
        }
        if (!o) Fail("no object at path '" + Cut(path, 200) + "'");
        return *o;
    }
    AudioClip LoadClip(const std::string& asset) override {
        std::string problem;
        try {
            return loader_.LoadClip(asset);
        } catch (const ContentError& e) {
            problem = e.what();
        }
        // Puts the asking field in front of the clip's own error, so that the message names both
        // this file and the audio file.
        throw ContentError(file_ + ": " + *where_ + ": " + problem);
    }
    [[noreturn]] void Fail(const std::string& what) override {
        throw ContentError(file_ + ": " + *where_ + ": " + what);
    }

    std::vector<GameObject*> sceneRoots;

private:
    ContentLoader& loader_;
    GameObject* scope_;
    std::string file_;
    std::string own_;
    // Points at own_ or at a string of the prepared form. After At, a copied Context would still
    // point into the one it was copied from.
    const std::string* where_ = &own_;
};

// [SECTION] Reading files: safe names, the cache, what exists
ContentLoader::ContentLoader(std::filesystem::path assetDir, const ComponentRegistry& registry)
    : assetDir_(std::move(assetDir)), registry_(registry) {}

ContentLoader::~ContentLoader() = default;

// Tells whether a name may become part of a path under the asset folder. "cards/ace" passes;
// "../ace", "/ace", "cards//ace" and "c:ace" do not. Load and the Exists methods ask this before
// they build a path.
bool ContentLoader::IsSafeResourceName(const std::string& name) {
    // A slash at the end has to be caught here: after "cards/" the loop is left with an empty rest
    // and stops, without seeing the empty last segment.
    if (name.empty() || name.size() > 200 || name.front() == '/' || name.back() == '/') return false;
    std::string_view rest = name;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        if (seg.empty() || seg == "." || seg == "..") return false;
        for (char c : seg) {
            // Plain ranges, as isalnum depends on the locale. Backslashes, colons and bytes
            // outside ASCII fail here.
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.' || c == ' ';
            if (!ok) return false;
        }
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    return true;
}

// Gives the parsed document, from the cache or else from the file. The path is set before the
// cache is asked, so the caller has it either way. Callers hold on to the reference and Prepare
// uses its address as a key, so a cached document must stay where it is.
const json& ContentLoader::Load(const std::string& kind, const std::string& name, std::filesystem::path& file) {
    if (!IsSafeResourceName(name)) throw ContentError("invalid " + kind + " name '" + Cut(name) + "'");
    file = assetDir_ / kind / (name + ".json");
    // The kind is part of the key, so a scene and a template of the same name stay apart; a name
    // cannot contain the colon.
    std::string key = kind + ":" + name;
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::string what = kind == "scenes"      ? "scene"
                           : kind == "templates" ? "template"
                           : kind == "sprites"   ? "sprite"
                                                 : "asset";
        throw ContentError("no " + what + " '" + name + "': " + file.string() + " does not exist");
    }
    std::error_code ec;
    // Asking for the size first refuses a large file unread. If the size cannot be had, the loop
    // below still enforces the bound.
    auto bytes = std::filesystem::file_size(file, ec);
    if (!ec && bytes > kMaxContentFileBytes)
        throw ContentError(file.string() + ": " + std::to_string(bytes) + " bytes, more than the " +
                           std::to_string(kMaxContentFileBytes) + " a content file may have");
    std::string text;
    char chunk[1 << 16];
    // The last read comes up short and reports failure, but gcount still counts its bytes: a file
    // of 70000 bytes arrives as 65536 and then 4464.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, size_t(in.gcount()));
        if (text.size() > kMaxContentFileBytes)  // a file that is still growing, or whose size was not known
            throw ContentError(file.string() + ": more than the " + std::to_string(kMaxContentFileBytes) +
                               " bytes a content file may have");
    }
    json doc;
    DocumentBuilder builder(doc);
    bool ok = false;
    try {
        ok = json::sax_parse(text, &builder);
    } catch (const json::exception& e) {
        throw ContentError(file.string() + ": not valid JSON: " + Cut(e.what(), 300));
    }
    // False means that the builder stopped the parse, for bad JSON or for nesting, and has left
    // the message.
    if (!ok) throw ContentError(file.string() + ": " + builder.error());
    // Reached only after a full parse, so a file that failed is read again on the next call.
    return cache_[key] = std::move(doc);
}

std::string ContentLoader::DescribeValue(const json& value) { return Describe(value); }

const json& ContentLoader::LoadSpriteDocument(const std::string& name, std::string& file) {
    const std::string folder = (assetDir_ / "sprites").string();
    if (!IsSafeResourceName(name)) {
        // Set before the throw, so that the caller has a place to name in its message.
        file = folder;
        throw ContentError(folder + ": invalid sprite name '" + Cut(name) + "' (a sprite is a file inside this folder)");
    }
    std::filesystem::path path;
    const json& doc = Load("sprites", name, path);
    file = path.string();
    return doc;
}

bool ContentLoader::SceneExists(const std::string& name) const {
    return IsSafeResourceName(name) && std::filesystem::exists(assetDir_ / "scenes" / (name + ".json"));
}
bool ContentLoader::TemplateExists(const std::string& path) const {
    return IsSafeResourceName(path) && std::filesystem::exists(assetDir_ / "templates" / (path + ".json"));
}

bool ContentLoader::SpriteExists(const std::string& name) const {
    return IsSafeResourceName(name) && std::filesystem::exists(assetDir_ / "sprites" / (name + ".json"));
}

std::vector<std::string> ContentLoader::SpriteNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    const std::filesystem::path root = assetDir_ / "sprites";
    // Error codes replace exceptions here: a missing folder gives an empty list, and a step that
    // fails ends the walk with the names found so far.
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".json") continue;
        // sprites/cards/ace.json becomes "cards/ace", with forward slashes on any platform, which
        // is the form Load takes.
        std::string name = std::filesystem::relative(it->path(), root, ec).replace_extension().generic_string();
        if (!ec && IsSafeResourceName(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// [SECTION] Building from the document: BuildObject, ApplyField
Component& ContentLoader::AddCounted(World& world, GameObject& obj, const ComponentType& type, const std::string& file,
                                     const std::string& where, Budget& budget) {
    auto over = [&](const std::string& what, size_t limit) {
        throw ContentError(file + ": " + where + ": " + OverLimit(what, limit, budget.holder));
    };
    // This count is tested before the component is made. Whether it is a collider or a particle
    // system shows only once it exists, so those may go one over before the throw, and the scene
    // or template build then discards everything.
    if (++budget.components > budget.limits.components) over("components", budget.limits.components);
    Component& c = world.AddComponent(obj, type);
    if (ComponentCast<Collider>(&c) && ++budget.colliders > budget.limits.colliders)
        over("colliders", budget.limits.colliders);
    if (ComponentCast<ParticleSystem>(&c) && ++budget.particleSystems > budget.limits.particleSystems)
        over("particle systems", budget.limits.particleSystems);
    return c;
}

GameObject& ContentLoader::BuildObject(World& world, const json& node, GameObject* parent, const std::string& file,
                                       const std::string& where, std::vector<Pending>& pending, Budget& budget) {
    auto fail = [&](const std::string& what) -> void { throw ContentError(file + ": " + Place(where) + ": " + what); };
    if (!node.is_object()) fail("an object must be a JSON object, found " + Describe(node));
    if (!node.contains("name") || !node["name"].is_string() || node["name"].get<std::string>().empty())
        fail("an object needs a non-empty \"name\"");
    // Counted before the object is created, so with a limit of 100 the 101st is refused and not
    // made.
    if (++budget.objects > budget.limits.objects) fail(OverLimit("objects", budget.limits.objects, budget.holder));
    GameObject& obj = world.CreateObject(node["name"].get<std::string>(), parent);
    auto addComponent = [&](const ComponentType& type, const json& fields, const std::string& cw) {
        // For a listed component, fields is its whole node with "type" included, which ApplyFields
        // skips. Nothing is set yet.
        pending.push_back({&AddCounted(world, obj, type, file, cw, budget), &type, &fields, nullptr, cw});
    };
    Guarded(file, Place(where), [&] {
        // All keys are checked before one is applied, so a misspelt "scael" is an error and not an
        // object silently left at its default size.
        for (auto& [k, v] : node.items()) {
            bool ok = false;
            for (auto* n : kObjectKeys) ok = ok || k == n;
            if (!ok) fail("unknown key \"" + Cut(k) + "\" on object '" + Cut(obj.name()) + "'");
            (void)v;
        }
        if (node.contains("tag")) {
            if (!node["tag"].is_string()) fail("\"tag\" must be a string");
            obj.SetTag(node["tag"].get<std::string>());
        }
        if (node.contains("active")) {
            if (!node["active"].is_boolean()) fail("\"active\" must be true or false");
            world.SetActiveQuietly(obj, node["active"].get<bool>());
        }
        if (node.contains("position"))
            obj.transform().SetLocalPosition(ReadVec3(node["position"], file, where + "/position"));
        if (node.contains("rotation"))
            obj.transform().SetLocalEulerAngles(ReadVec3(node["rotation"], file, where + "/rotation"));
        if (node.contains("scale")) obj.transform().SetLocalScale(ReadVec3(node["scale"], file, where + "/scale"));
        if (node.contains("rect")) {
            // Shorthand for a RectTransform component.
            addComponent(*registry_.Find("RectTransform"), node["rect"], where + "/rect");
        }
        if (node.contains("components")) {
            const json& comps = node["components"];
            if (!comps.is_array()) fail("\"components\" must be a list");
            for (size_t i = 0; i < comps.size(); ++i) {
                std::string cw = where + "/components/" + std::to_string(i);
                const json& cn = comps[i];
                if (!cn.is_object() || !cn.contains("type") || !cn["type"].is_string())
                    throw ContentError(file + ": " + cw + ": a component needs a \"type\"");
                std::string typeName = cn["type"].get<std::string>();
                const ComponentType* type = registry_.Find(typeName);
                if (!type) throw ContentError(file + ": " + cw + ": unknown component '" + Cut(typeName) + "'");
                // Asks the object itself, so a component that came from "rect" counts as well.
                if (type->singleInstancePerObject && obj.GetComponentByTypeName(typeName))
                    throw ContentError(file + ": " + cw + ": '" + Cut(obj.name()) + "' already has a " + typeName);
                addComponent(*type, cn, cw);
            }
        }
        // Children follow the parent's own components into the same pending list, so fields are
        // later set parent first.
        if (node.contains("children")) {
            const json& kids = node["children"];
            if (!kids.is_array()) fail("\"children\" must be a list");
            for (size_t i = 0; i < kids.size(); ++i)
                BuildObject(world, kids[i], &obj, file, where + "/children/" + std::to_string(i), pending, budget);
        }
    });
    return obj;
}

void ContentLoader::ApplyField(const Pending& p, const std::string& key, const json& value, Context& ctx) {
    // A FieldValue has no form for a list of bindings, so a button's onClick is handled here,
    // ahead of the field table.
    if (key == "onClick" && p.type->name == "Button") {
        auto& button = static_cast<Button&>(*p.component);
        if (!value.is_array()) ctx.Fail("expected a list of bindings");
        for (size_t i = 0; i < value.size(); ++i) {
            ctx.At(p.where + "/onClick/" + std::to_string(i));
            const json& b = value[i];
            if (!b.is_object() || !b.contains("target") || !b["target"].is_string() || !b.contains("handler") ||
                !b["handler"].is_string() || !b.contains("component") || !b["component"].is_string())
                ctx.Fail("a binding needs \"target\", \"component\" and \"handler\" strings");
            ButtonBinding bind;
            bind.target = &ctx.ResolveObject(b["target"].get<std::string>());
            bind.component = b["component"].get<std::string>();
            bind.handler = b["handler"].get<std::string>();
            // Two separate questions: whether such a component type exists at all, and whether the
            // target carries one. Answering both now turns a dead button into a load error.
            const ComponentType* t = registry_.Find(bind.component);
            if (!t) ctx.Fail("unknown component '" + Cut(bind.component) + "'");
            if (!bind.target->GetComponentByTypeName(bind.component))
                ctx.Fail("'" + Cut(b["target"].get<std::string>()) + "' has no component '" + bind.component + "'");
            auto h = t->handlers.find(bind.handler);
            if (h == t->handlers.end()) ctx.Fail(bind.component + " has no public handler '" + Cut(bind.handler) + "'");
            bool hasArg = b.contains("arg");
            // The argument has to fit the handler both ways: a spare one is refused just like a
            // missing one.
            if (h->second.arg == ArgKind::None && hasArg) ctx.Fail(bind.handler + " takes no argument");
            if (h->second.arg == ArgKind::String) {
                if (!hasArg || !b["arg"].is_string()) ctx.Fail(bind.handler + " takes one string argument");
                bind.argument = b["arg"].get<std::string>();
            }
            if (h->second.arg == ArgKind::Int) {
                // A missing argument becomes a JSON null, which is no integer and so gets the same
                // message as one of the wrong type.
                const json& arg = hasArg ? b["arg"] : json();
                if (!arg.is_number_integer()) ctx.Fail(bind.handler + " takes one int argument");
                // The parser stores non-negative integers as unsigned, up to 2^64 - 1, and reading
                // such a value as signed could wrap. Each form is therefore compared in its own
                // type: 2147483648 is refused, -2147483648 passes.
                bool fits = arg.is_number_unsigned()
                                ? arg.get<std::uint64_t>() <= std::uint64_t(INT_MAX)
                                : arg.get<std::int64_t>() >= INT_MIN && arg.get<std::int64_t>() <= INT_MAX;
                if (!fits)
                    ctx.Fail(bind.handler + " takes an int argument, and " + arg.dump() + " does not fit an int");
                bind.argument = arg.get<int>();
            }
            button.onClick.push_back(std::move(bind));
        }
        return;
    }
    auto f = p.type->fields.find(key);
    if (f == p.type->fields.end()) ctx.Fail(p.type->name + " has no field '" + Cut(key) + "'");
    FieldValue v = ToFieldValue(value);
    if (v.kind == FieldValue::Kind::Null && v.boolean)
        ctx.Fail("unsupported value " + Describe(value) +
                 " (numbers, strings, booleans, lists of numbers, "
                 "{\"ref\": path} or {\"asset\": path})");
    f->second(*p.component, v, ctx);
}

// [SECTION] Preparing a file: PrepareObject, PrepareComponent, Prepare
// The same checks as BuildObject and ApplyField make of the document, in any order:
// false for a node that one of them would refuse.
bool ContentLoader::PrepareObject(const json& node, const std::string& where, PreparedObject& out) const {
    // These checks must refuse whatever BuildObject refuses. One missing here would let a bad file
    // load by the prepared route, as BuildPrepared does not check the document again.
    if (!node.is_object()) return false;
    auto name = node.find("name");
    if (name == node.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) return false;
    for (auto it = node.begin(); it != node.end(); ++it) {
        bool ok = false;
        for (auto* n : kObjectKeys) ok = ok || it.key() == n;
        if (!ok) return false;
    }
    out.name = name->get<std::string>();
    out.place = Place(where);
    if (auto tag = node.find("tag"); tag != node.end()) {
        if (!tag->is_string()) return false;
        out.hasTag = true;
        out.tag = tag->get<std::string>();
    }
    if (auto active = node.find("active"); active != node.end()) {
        if (!active->is_boolean()) return false;
        out.active = active->get<bool>() ? 1 : 0;
    }
    auto vec3 = [&](const char* key, bool& has, Vec3& v) {
        auto it = node.find(key);
        if (it == node.end()) return true;
        try {
            v = ReadVec3(*it, "", where + "/" + key);
        } catch (const ContentError&) {
            return false;
        }
        has = true;
        return true;
    };
    if (!vec3("position", out.hasPosition, out.position) || !vec3("rotation", out.hasRotation, out.rotation) ||
        !vec3("scale", out.hasScale, out.scale))
        return false;
    if (auto rect = node.find("rect"); rect != node.end()) {
        const ComponentType* type = registry_.Find("RectTransform");
        if (!type || !rect->is_object()) return false;
        // Prepared ahead of the list below, in BuildObject's order, which the check for a second
        // instance relies on.
        if (!PrepareComponent(*type, *rect, where + "/rect", out.components.emplace_back())) return false;
    }
    if (auto comps = node.find("components"); comps != node.end()) {
        if (!comps->is_array()) return false;
        for (size_t i = 0; i < comps->size(); ++i) {
            const json& cn = (*comps)[i];
            if (!cn.is_object()) return false;
            auto typeName = cn.find("type");
            if (typeName == cn.end() || !typeName->is_string()) return false;
            const ComponentType* type = registry_.Find(typeName->get_ref<const std::string&>());
            if (!type) return false;
            // No object exists yet that could be asked, so the entries prepared so far take its
            // place, with the one from "rect" among them.
            if (type->singleInstancePerObject)
                for (const PreparedComponent& earlier : out.components)
                    if (earlier.type->name == type->name) return false;
            PreparedComponent& pc = out.components.emplace_back();
            if (!PrepareComponent(*type, cn, where + "/components/" + std::to_string(i), pc)) return false;
        }
    }
    if (auto kids = node.find("children"); kids != node.end()) {
        if (!kids->is_array()) return false;
        out.children.resize(kids->size());
        for (size_t i = 0; i < kids->size(); ++i)
            if (!PrepareObject((*kids)[i], where + "/children/" + std::to_string(i), out.children[i])) return false;
    }
    return true;
}

// Looks up each setter and converts each value ahead of time. Whether a reference leads anywhere,
// or a button's target has the named component, needs the built objects and is left to
// ApplyPrepared.
bool ContentLoader::PrepareComponent(const ComponentType& type, const json& node, const std::string& where,
                                     PreparedComponent& out) const {
    out.type = &type;
    out.where = where;
    for (auto it = node.begin(); it != node.end(); ++it) {
        const std::string& key = it.key();
        if (key == "type") continue;
        const json& value = it.value();
        PreparedField& f = out.fields.emplace_back();
        f.where = where + "/" + Cut(key);
        if (key == "onClick" && type.name == "Button") {
            if (!value.is_array()) return false;
            for (size_t i = 0; i < value.size(); ++i) {
                const json& b = value[i];
                if (!b.is_object() || !b.contains("target") || !b["target"].is_string() || !b.contains("handler") ||
                    !b["handler"].is_string() || !b.contains("component") || !b["component"].is_string())
                    return false;
                PreparedField::Binding& bind = f.bindings.emplace_back();
                bind.where = where + "/onClick/" + std::to_string(i);
                bind.target = b["target"].get<std::string>();
                bind.component = b["component"].get<std::string>();
                bind.handler = b["handler"].get<std::string>();
                const ComponentType* t = registry_.Find(bind.component);
                if (!t) return false;
                auto h = t->handlers.find(bind.handler);
                if (h == t->handlers.end()) return false;
                bool hasArg = b.contains("arg");
                if (h->second.arg == ArgKind::None && hasArg) return false;
                if (h->second.arg == ArgKind::String) {
                    if (!hasArg || !b["arg"].is_string()) return false;
                    bind.argument = b["arg"].get<std::string>();
                }
                if (h->second.arg == ArgKind::Int) {
                    if (!hasArg || !b["arg"].is_number_integer()) return false;
                    const json& arg = b["arg"];
                    bool fits = arg.is_number_unsigned()
                                    ? arg.get<std::uint64_t>() <= std::uint64_t(INT_MAX)
                                    : arg.get<std::int64_t>() >= INT_MIN && arg.get<std::int64_t>() <= INT_MAX;
                    if (!fits) return false;
                    bind.argument = arg.get<int>();
                }
            }
            // setter stays null here, and by that ApplyPrepared tells bindings from an ordinary
            // field.
            continue;
        }
        auto setter = type.fields.find(key);
        if (setter == type.fields.end()) return false;
        f.value = ToFieldValue(value);
        if (f.value.kind == FieldValue::Kind::Null && f.value.boolean) return false;
        f.setter = &setter->second;
    }
    return true;
}

// Prepares a document on its first load and returns the stored result afterwards. A failed attempt
// is stored too, so a file that does not pass is not tried again and goes by the document each
// time.
const ContentLoader::Prepared& ContentLoader::Prepare(const json& doc, bool scene) {
    std::unique_ptr<Prepared>& slot = prepared_[&doc];
    if (slot) return *slot;
    slot = std::make_unique<Prepared>();
    Prepared& p = *slot;
    try {
        bool ok = true;
        if (scene) {
            // BuildScene has already made sure that "objects" is a list, without which this lookup
            // would be undefined.
            const json& objs = doc["objects"];
            p.roots.resize(objs.size());
            for (size_t i = 0; ok && i < objs.size(); ++i)
                ok = PrepareObject(objs[i], "/objects/" + std::to_string(i), p.roots[i]);
        } else {
            ok = PrepareObject(doc, "", p.roots.emplace_back());
        }
        p.usable = ok;
    } catch (const std::exception&) {
        p.usable = false;  // the document path reports it
    }
    if (!p.usable) p.roots.clear();
    return p;
}

// [SECTION] Building from the prepared form: BuildPrepared, ApplyPrepared
// BuildObject for a prepared node: the same steps in the same order, the bounds of
// the file checked as they are reached.
GameObject& ContentLoader::BuildPrepared(World& world, const PreparedObject& node, GameObject* parent,
                                         const std::string& file, std::vector<Pending>& pending, Budget& budget) {
    if (++budget.objects > budget.limits.objects)
        throw ContentError(file + ": " + node.place + ": " + OverLimit("objects", budget.limits.objects, budget.holder));
    GameObject& obj = world.CreateObject(node.name, parent);
    Guarded(file, node.place, [&] {
        if (node.hasTag) obj.SetTag(node.tag);
        // -1 means that the file does not say, and the object keeps the state it was created with.
        if (node.active >= 0) world.SetActiveQuietly(obj, node.active != 0);
        if (node.hasPosition) obj.transform().SetLocalPosition(node.position);
        if (node.hasRotation) obj.transform().SetLocalEulerAngles(node.rotation);
        if (node.hasScale) obj.transform().SetLocalScale(node.scale);
        // where stays empty, because a prepared component carries its own. The address of pc stays
        // good: the prepared form is kept in prepared_ and is not changed after Prepare.
        for (const PreparedComponent& pc : node.components)
            pending.push_back(
                {&AddCounted(world, obj, *pc.type, file, pc.where, budget), pc.type, nullptr, &pc, std::string()});
        for (const PreparedObject& child : node.children) BuildPrepared(world, child, &obj, file, pending, budget);
    });
    return obj;
}

// ApplyField for each field of a prepared component: what is left is what depends on
// the objects built.
void ContentLoader::ApplyPrepared(const Pending& p, Context& ctx) {
    for (const PreparedField& f : p.prepared->fields) {
        // Points to a stored string, so setting prepared fields without errors builds no paths.
        ctx.AtPrepared(f.where);
        try {
            if (f.setter) {
                (*f.setter)(*p.component, f.value, ctx);
                continue;
            }
            auto& button = static_cast<Button&>(*p.component);
            for (const PreparedField::Binding& b : f.bindings) {
                ctx.AtPrepared(b.where);
                ButtonBinding bind;
                bind.target = &ctx.ResolveObject(b.target);
                bind.component = b.component;
                bind.handler = b.handler;
                // The handler's name and argument were checked against the type when prepared.
                // Which object the path leads to is known only now.
                if (!bind.target->GetComponentByTypeName(bind.component))
                    ctx.Fail("'" + Cut(b.target) + "' has no component '" + bind.component + "'");
                bind.argument = b.argument;
                button.onClick.push_back(std::move(bind));
            }
        } catch (const ContentError&) {
            throw;
        } catch (const std::exception& e) {
            ctx.Fail(Cut(e.what(), 300));
        }
    }
}

// [SECTION] Setting the fields, then the checks of the whole file
void ContentLoader::ApplyFields(std::vector<Pending>& pending, GameObject* scope, std::vector<GameObject*> sceneRoots,
                                const std::string& file) {
    // All objects and components of the file exist by now, so a reference may point forward as
    // well as back. One context serves them all and is told the place before each field is set.
    Context ctx(*this, scope, file);
    ctx.sceneRoots = std::move(sceneRoots);
    for (auto& p : pending) {
        if (p.prepared) {
            ApplyPrepared(p, ctx);
            continue;
        }
        for (auto& [key, value] : p.node->items()) {
            if (key == "type") continue;
            ctx.At(p.where + "/" + Cut(key));
            try {
                ApplyField(p, key, value, ctx);
            } catch (const ContentError&) {
                throw;
            } catch (const std::exception& e) {
                ctx.Fail(Cut(e.what(), 300));  // nlohmann's own or a setter's: still a content error, with its place
            }
        }
    }
}

void ContentLoader::CheckParticles(const std::vector<Pending>& pending, const Budget& budget,
                                   const std::string& file) const {
    // Summed in 64 bits, as a few large int values could overflow an int. A negative maxParticles
    // counts as 0 and makes no room for others: 5000 and -3000 give 5000. This has to run after
    // ApplyFields, which sets maxParticles.
    long long particles = 0;
    for (const Pending& p : pending)
        if (auto* ps = ComponentCast<ParticleSystem>(p.component)) particles += std::max(0, ps->maxParticles);
    if (particles > budget.limits.particles)
        throw ContentError(file + ": its particle systems hold up to " + std::to_string(particles) +
                           " particles (maxParticles added up), more than the " +
                           std::to_string(budget.limits.particles) + " " + budget.holder + " may hold");
}

// An image that names a sprite names one that has a definition, as a template must
// exist: a mistyped picture is found when the file is loaded, not as a blank card.
void ContentLoader::CheckSprites(const std::vector<Pending>& pending, const std::string& file) const {
    for (const Pending& p : pending) {
        auto* image = ComponentCast<Image>(p.component);
        // An image without a sprite name is fine. SpriteExists is false for a refused name as well
        // as for a missing file, so the two cases are told apart below.
        if (!image || image->sprite.empty() || SpriteExists(image->sprite)) continue;
        std::string where = (p.prepared ? p.prepared->where : p.where) + "/sprite";
        if (!IsSafeResourceName(image->sprite))
            throw ContentError(file + ": " + where + ": invalid sprite name '" + Cut(image->sprite) + "'");
        throw ContentError(file + ": " + where + ": no sprite '" + Cut(image->sprite) +
                           "': " + (assetDir_ / "sprites" / (image->sprite + ".json")).string() + " does not exist");
    }
}

// [SECTION] Scenes, templates and clips
namespace {
// Gives the roots added since the count in before was taken. This relies on new roots going to the
// end of the list and on none being removed in between.
std::vector<GameObject*> RootsSince(World& world, size_t before) {
    std::vector<GameObject*> out;
    for (size_t i = before; i < world.roots().size(); ++i) out.push_back(world.roots()[i].get());
    return out;
}
}  // namespace

// Builds a scene in three passes: create the objects, set their fields, then check totals and
// sprites, which need the fields. If any of them throws, the roots made so far are discarded and
// the error goes on, so the caller gets the whole scene or none of it.
std::vector<GameObject*> ContentLoader::BuildScene(World& world, const std::string& name) {
    std::filesystem::path path;
    const json& doc = Load("scenes", name, path);
    std::string file = path.string();
    if (!doc.is_object() || !doc.contains("objects") || !doc["objects"].is_array())
        throw ContentError(file + ": a scene file needs an \"objects\" list");
    std::vector<Pending> pending;
    Budget budget{kSceneLimits, "a scene"};
    const Prepared& prepared = Prepare(doc, /*scene=*/true);
    // Counted just before building, so that a rollback takes the roots of this load and leaves
    // those of others.
    size_t before = world.roots().size();
    try {
        if (prepared.usable) {
            for (const PreparedObject& root : prepared.roots)
                BuildPrepared(world, root, nullptr, file, pending, budget);
        } else {
            const json& objs = doc["objects"];
            for (size_t i = 0; i < objs.size(); ++i)
                BuildObject(world, objs[i], nullptr, file, "/objects/" + std::to_string(i), pending, budget);
        }
        // A null scope makes paths start with the name of a root, and only roots of this scene are
        // searched.
        ApplyFields(pending, nullptr, RootsSince(world, before), file);
        CheckParticles(pending, budget, file);
        CheckSprites(pending, file);
    } catch (...) {
        world.Discard(RootsSince(world, before));
        throw;
    }
    return RootsSince(world, before);
}

// Works like BuildScene with one root and the limits of a template. The root is also the scope, so
// in two copies of a template each reference finds the object of its own copy.
GameObject& ContentLoader::BuildTemplate(World& world, const std::string& templatePath) {
    std::filesystem::path path;
    const json& doc = Load("templates", templatePath, path);
    std::string file = path.string();
    std::vector<Pending> pending;
    Budget budget{kTemplateLimits, "a template"};
    const Prepared& prepared = Prepare(doc, /*scene=*/false);
    size_t before = world.roots().size();
    try {
        // A usable result has one root, so front() is valid. The empty place passed to BuildObject
        // stands for the root and shows as "/" in messages.
        GameObject& root = prepared.usable ? BuildPrepared(world, prepared.roots.front(), nullptr, file, pending, budget)
                                           : BuildObject(world, doc, nullptr, file, "", pending, budget);
        ApplyFields(pending, &root, {}, file);
        CheckParticles(pending, budget, file);
        CheckSprites(pending, file);
        return root;
    } catch (...) {
        world.Discard(RootsSince(world, before));
        throw;
    }
}

// Synthesises a clip once and afterwards returns the stored AudioClip, which was made with a
// shared_ptr to the samples.
AudioClip ContentLoader::LoadClip(const std::string& asset) {
    if (auto it = clips_.find(asset); it != clips_.end()) return it->second;
    std::filesystem::path path;
    // "audio/click" and "click" lead to the same file, 6 being the length of "audio/". Each
    // spelling gets its own entry in clips_. Load stays outside the try, as its errors already
    // name the file.
    const json& doc = Load("audio", asset.rfind("audio/", 0) == 0 ? asset.substr(6) : asset, path);
    try {
        auto data = std::make_shared<ClipData>(SynthesizeClip(asset, doc));
        return clips_[asset] = AudioClip{asset, data};
    } catch (const std::exception& e) {
        // Bad parameters (their message starts with the JSON path), or nlohmann's own errors.
        throw ContentError(path.string() + ": " + Cut(e.what(), 300));
    }
}

}  // namespace tw
