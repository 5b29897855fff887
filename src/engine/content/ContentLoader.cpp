#include "engine/content/ContentLoader.h"

#include <fstream>
#include <sstream>

#include "engine/audio/ClipData.h"
#include "engine/core/World.h"

namespace tw {

using nlohmann::json;

struct ContentLoader::Pending {
    Component* component;
    const ComponentType* type;
    const json* node;
    std::string where;
};

namespace {

std::string Describe(const json& j) {
    std::string s = j.dump();
    return s.size() > 60 ? s.substr(0, 57) + "..." : s;
}

Vec3 ReadVec3(const json& j, const std::string& file, const std::string& where) {
    if (!j.is_array() || j.size() != 3 || !j[0].is_number() || !j[1].is_number() || !j[2].is_number())
        throw ContentError(file + ": " + where + ": expected [x, y, z], found " + Describe(j));
    return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
}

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

} // namespace

class ContentLoader::Context : public FieldContext {
public:
    Context(ContentLoader& loader, GameObject* scope, const std::string& file)
        : loader_(loader), scope_(scope), file_(file) {}
    void At(const std::string& where) { where_ = where; }

    GameObject& ResolveObject(const std::string& path) override {
        GameObject* o = nullptr;
        if (scope_) {
            o = (path.empty() || path == ".") ? scope_ : scope_->Find(path);
        } else {
            for (GameObject* r : sceneRoots) {
                size_t slash = path.find('/');
                if (r->name() != path.substr(0, slash)) continue;
                o = slash == std::string::npos ? r : r->Find(path.substr(slash + 1));
                if (o) break;
            }
        }
        if (!o) Fail("no object at path '" + path + "'");
        return *o;
    }
    AudioClip LoadClip(const std::string& asset) override {
        std::string problem;
        try {
            return loader_.LoadClip(asset);
        } catch (const ContentError& e) {
            problem = e.what();
        }
        throw ContentError(file_ + ": " + where_ + ": " + problem);
    }
    [[noreturn]] void Fail(const std::string& what) override { throw ContentError(file_ + ": " + where_ + ": " + what); }

    std::vector<GameObject*> sceneRoots;

private:
    ContentLoader& loader_;
    GameObject* scope_;
    std::string file_;
    std::string where_;
};

ContentLoader::ContentLoader(std::filesystem::path assetDir, const ComponentRegistry& registry)
    : assetDir_(std::move(assetDir)), registry_(registry) {}

bool ContentLoader::IsSafeResourceName(const std::string& name) {
    if (name.empty() || name.size() > 200 || name.front() == '/' || name.back() == '/') return false;
    std::string_view rest = name;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        if (seg.empty() || seg == "." || seg == "..") return false;
        for (char c : seg) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.' || c == ' ';
            if (!ok) return false;
        }
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    return true;
}

const json& ContentLoader::Load(const std::string& kind, const std::string& name, std::filesystem::path& file) {
    std::string shown = kind + "/" + name + ".json";
    if (!IsSafeResourceName(name)) throw ContentError("invalid " + kind + " name '" + name + "'");
    file = assetDir_ / kind / (name + ".json");
    std::string key = kind + ":" + name;
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::string what = kind == "scenes" ? "scene" : kind == "templates" ? "template" : "asset";
        throw ContentError("no " + what + " '" + name + "': " + file.string() + " does not exist");
    }
    std::stringstream buf;
    buf << in.rdbuf();
    try {
        return cache_[key] = json::parse(buf.str());
    } catch (const json::parse_error& e) {
        throw ContentError(file.string() + ": not valid JSON: " + e.what());
    }
}

bool ContentLoader::SceneExists(const std::string& name) const {
    return IsSafeResourceName(name) && std::filesystem::exists(assetDir_ / "scenes" / (name + ".json"));
}
bool ContentLoader::TemplateExists(const std::string& path) const {
    return IsSafeResourceName(path) && std::filesystem::exists(assetDir_ / "templates" / (path + ".json"));
}

GameObject& ContentLoader::BuildObject(World& world, const json& node, GameObject* parent, const std::string& file,
                                       const std::string& where, std::vector<Pending>& pending) {
    auto fail = [&](const std::string& what) -> void { throw ContentError(file + ": " + where + ": " + what); };
    if (!node.is_object()) fail("an object must be a JSON object");
    if (!node.contains("name") || !node["name"].is_string() || node["name"].get<std::string>().empty())
        fail("an object needs a non-empty \"name\"");
    GameObject& obj = world.CreateObject(node["name"].get<std::string>(), parent);
    static const char* known[] = {"name", "tag", "active", "position", "rotation", "scale", "rect", "components", "children"};
    for (auto& [k, v] : node.items()) {
        bool ok = false;
        for (auto* n : known) ok = ok || k == n;
        if (!ok) fail("unknown key \"" + k + "\" on object '" + obj.name() + "'");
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
    if (node.contains("position")) obj.transform().SetLocalPosition(ReadVec3(node["position"], file, where + "/position"));
    if (node.contains("rotation")) obj.transform().SetLocalEulerAngles(ReadVec3(node["rotation"], file, where + "/rotation"));
    if (node.contains("scale")) obj.transform().SetLocalScale(ReadVec3(node["scale"], file, where + "/scale"));
    if (node.contains("rect")) {
        // Shorthand for a RectTransform component.
        const ComponentType* rt = registry_.Find("RectTransform");
        Component& c = world.AddComponent(obj, *rt);
        pending.push_back({&c, rt, &node["rect"], where + "/rect"});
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
            if (!type) throw ContentError(file + ": " + cw + ": unknown component '" + typeName + "'");
            if (type->singleInstancePerObject && obj.GetComponentByTypeName(typeName))
                throw ContentError(file + ": " + cw + ": '" + obj.name() + "' already has a " + typeName);
            Component& c = world.AddComponent(obj, *type);
            pending.push_back({&c, type, &cn, cw});
        }
    }
    if (node.contains("children")) {
        const json& kids = node["children"];
        if (!kids.is_array()) fail("\"children\" must be a list");
        for (size_t i = 0; i < kids.size(); ++i)
            BuildObject(world, kids[i], &obj, file, where + "/children/" + std::to_string(i), pending);
    }
    return obj;
}

void ContentLoader::ApplyFields(std::vector<Pending>& pending, GameObject* scope,
                                std::vector<GameObject*> sceneRoots, const std::string& file) {
    Context ctx(*this, scope, file);
    ctx.sceneRoots = std::move(sceneRoots);
    for (auto& p : pending) {
        for (auto& [key, value] : p.node->items()) {
            if (key == "type") continue;
            ctx.At(p.where + "/" + key);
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
                    const ComponentType* t = registry_.Find(bind.component);
                    if (!t) ctx.Fail("unknown component '" + bind.component + "'");
                    if (!bind.target->GetComponentByTypeName(bind.component))
                        ctx.Fail("'" + b["target"].get<std::string>() + "' has no component '" + bind.component + "'");
                    auto h = t->handlers.find(bind.handler);
                    if (h == t->handlers.end()) ctx.Fail(bind.component + " has no public handler '" + bind.handler + "'");
                    bool hasArg = b.contains("arg");
                    if (h->second.arg == ArgKind::None && hasArg) ctx.Fail(bind.handler + " takes no argument");
                    if (h->second.arg == ArgKind::String) {
                        if (!hasArg || !b["arg"].is_string()) ctx.Fail(bind.handler + " takes one string argument");
                        bind.argument = b["arg"].get<std::string>();
                    }
                    if (h->second.arg == ArgKind::Int) {
                        if (!hasArg || !b["arg"].is_number_integer()) ctx.Fail(bind.handler + " takes one int argument");
                        bind.argument = b["arg"].get<int>();
                    }
                    button.onClick.push_back(std::move(bind));
                }
                continue;
            }
            auto f = p.type->fields.find(key);
            if (f == p.type->fields.end()) ctx.Fail(p.type->name + " has no field '" + key + "'");
            FieldValue v = ToFieldValue(value);
            if (v.kind == FieldValue::Kind::Null && v.boolean)
                ctx.Fail("unsupported value " + Describe(value) + " (numbers, strings, booleans, lists of numbers, "
                         "{\"ref\": path} or {\"asset\": path})");
            f->second(*p.component, v, ctx);
        }
    }
}

namespace {
std::vector<GameObject*> RootsSince(World& world, size_t before) {
    std::vector<GameObject*> out;
    for (size_t i = before; i < world.roots().size(); ++i) out.push_back(world.roots()[i].get());
    return out;
}
} // namespace

std::vector<GameObject*> ContentLoader::BuildScene(World& world, const std::string& name) {
    std::filesystem::path path;
    const json& doc = Load("scenes", name, path);
    std::string file = path.string();
    if (!doc.is_object() || !doc.contains("objects") || !doc["objects"].is_array())
        throw ContentError(file + ": a scene file needs an \"objects\" list");
    std::vector<Pending> pending;
    size_t before = world.roots().size();
    try {
        const json& objs = doc["objects"];
        for (size_t i = 0; i < objs.size(); ++i)
            BuildObject(world, objs[i], nullptr, file, "/objects/" + std::to_string(i), pending);
        ApplyFields(pending, nullptr, RootsSince(world, before), file);
    } catch (...) {
        world.Discard(RootsSince(world, before));
        throw;
    }
    return RootsSince(world, before);
}

GameObject& ContentLoader::BuildTemplate(World& world, const std::string& templatePath) {
    std::filesystem::path path;
    const json& doc = Load("templates", templatePath, path);
    std::string file = path.string();
    std::vector<Pending> pending;
    size_t before = world.roots().size();
    try {
        GameObject& root = BuildObject(world, doc, nullptr, file, "", pending);
        ApplyFields(pending, &root, {}, file);
        return root;
    } catch (...) {
        world.Discard(RootsSince(world, before));
        throw;
    }
}

AudioClip ContentLoader::LoadClip(const std::string& asset) {
    if (auto it = clips_.find(asset); it != clips_.end()) return it->second;
    std::filesystem::path path;
    const json& doc = Load("audio", asset.rfind("audio/", 0) == 0 ? asset.substr(6) : asset, path);
    try {
        auto data = std::make_shared<ClipData>(SynthesizeClip(asset, doc));
        return clips_[asset] = AudioClip{asset, data};
    } catch (const std::invalid_argument& e) {
        throw ContentError(path.string() + ": " + e.what());
    }
}

} // namespace tw
