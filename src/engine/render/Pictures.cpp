/*
 * Turns a JSON sprite definition into a small posed scene that can be drawn as a still picture.
 * LoadPictureDefinition checks the document through DefinitionReader and throws a ContentError at
 * the first problem, so a definition that comes back has passed these checks. PictureStage then
 * takes that definition, builds its templates into a World of its own, dims them and runs the
 * particle systems forward by fixed steps. Drawing code reads the result through CollectDrawables,
 * whose pointers refer to components the World owns, so the stage has to outlive them.
 */
#include "engine/render/Pictures.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/content/ContentLoader.h"
#include "engine/core/World.h"
#include "platform/Render.h"

namespace tw {

using nlohmann::json;

namespace {

// Shortens text for an error message to at most n bytes plus the dots. The cut moves back while
// the byte just after it is a UTF-8 continuation byte (10xxxxxx), so a multi-byte character is
// dropped whole rather than split.
std::string Short(std::string_view s, size_t n = 60) {
    if (s.size() <= n) return std::string(s);
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n)) + "...";
}

std::string Range(double lo, double hi) {
    auto text = [](double d) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", d);
        return std::string(buf);
    };
    return text(lo) + " to " + text(hi);
}

// Reads one definition file, each problem a ContentError with the file and the JSON path.
class DefinitionReader {
public:
    explicit DefinitionReader(std::string file) : file_(std::move(file)) {}

    // An empty path means the document's root and is shown as "/". Since this never returns,
    // callers use the value they checked on the next line without an else.
    [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
        throw ContentError(file_ + ": " + (where.empty() ? "/" : where) + ": " + what);
    }
    // Rejects keys that nobody would read, so a misspelt optional key is reported instead of
    // quietly leaving its default in place. Call Object on the value first: this loop doesn't
    // check the type itself.
    void OnlyKeys(const json& j, const std::string& where, std::initializer_list<const char*> known) const {
        for (auto& [k, v] : j.items()) {
            bool ok = false;
            for (const char* n : known) ok = ok || k == n;
            if (!ok) {
                std::string list;
                for (const char* n : known) list += (list.empty() ? "" : ", ") + std::string(n);
                Fail(where, "unknown key \"" + Short(k) + "\" (the keys here are " + list + ")");
            }
            (void)v;
        }
    }
    double Number(const json& j, const std::string& where, double lo, double hi, const char* what) const {
        if (!j.is_number())
            Fail(where, std::string("expected ") + what + " from " + Range(lo, hi) + ", found " +
                            ContentLoader::DescribeValue(j));
        double d = j.get<double>();
        // Written as a negated "inside the range" so that a NaN, which fails both comparisons, is
        // rejected too.
        if (!(d >= lo && d <= hi))
            Fail(where, std::string("expected ") + what + " from " + Range(lo, hi) + ", found " + j.dump());
        return d;
    }
    // Accepts a number by its value, not its spelling: 64 and 64.0 both pass, 64.5 fails. Number
    // has already held it between two int bounds, so the cast cannot overflow.
    int WholeNumber(const json& j, const std::string& where, int lo, int hi, const char* what) const {
        double d = Number(j, where, lo, hi, what);
        if (d != std::floor(d)) Fail(where, std::string("expected ") + what + " (a whole number), found " + j.dump());
        return static_cast<int>(d);
    }
    // Each component is checked against -limit to limit under its own path, so a bad y in the
    // camera's position is reported at /camera/position/1.
    Vec3 Vector(const json& j, const std::string& where, float limit) const {
        if (!j.is_array() || j.size() != 3) Fail(where, "expected [x, y, z], found " + ContentLoader::DescribeValue(j));
        float v[3];
        for (size_t i = 0; i < 3; ++i)
            v[i] = float(Number(j[i], where + "/" + std::to_string(i), -limit, limit, "a number"));
        return {v[0], v[1], v[2]};
    }
    Color Colour(const json& j, const std::string& where) const {
        if (!j.is_array() || j.size() < 3 || j.size() > 4)
            Fail(where, "expected a colour [r, g, b] or [r, g, b, a], found " + ContentLoader::DescribeValue(j));
        // Alpha starts at 1, so a colour of three channels comes out opaque.
        float c[4] = {0, 0, 0, 1};
        for (size_t i = 0; i < j.size(); ++i)
            c[i] = float(Number(j[i], where + "/" + std::to_string(i), 0, 1, "a colour channel"));
        return {c[0], c[1], c[2], c[3]};
    }
    // Hands back the same reference it was given, so the result is valid only as long as the
    // document is.
    const json& Object(const json& j, const std::string& where, const char* what) const {
        if (!j.is_object())
            Fail(where, std::string(what) + " must be a JSON object, found " + ContentLoader::DescribeValue(j));
        return j;
    }

private:
    std::string file_;
};

// Scales the colours of o and everything below it, leaving the alpha of material and particle
// colours alone so that dimming doesn't make them more transparent. The factor multiplies what is
// there, so a second call would dim again. Run it before ParticleSystem::Start, because Emit
// copies startColor into the newborn particles.
void Brighten(GameObject& o, float k) {
    for (Component* c : o.components()) {
        if (auto* m = ComponentCast<MeshRenderer>(c)) {
            m->material.color = {m->material.color.r * k, m->material.color.g * k, m->material.color.b * k,
                                 m->material.color.a};
            m->material.emissive = {m->material.emissive.r * k, m->material.emissive.g * k, m->material.emissive.b * k,
                                    1};
        }
        if (auto* p = ComponentCast<ParticleSystem>(c)) {
            p->startColor = {p->startColor.r * k, p->startColor.g * k, p->startColor.b * k, p->startColor.a};
            p->endColor = {p->endColor.r * k, p->endColor.g * k, p->endColor.b * k, p->endColor.a};
        }
    }
    for (GameObject* ch : o.children()) Brighten(*ch, k);
}

}  // namespace

Quat LookRotation(Vec3 from, Vec3 at) {
    Vec3 f = Normalize(at - from);
    // No direction to look in, as when both points coincide: the default Quat is returned before
    // the zero vector reaches the cross products.
    if (Length(f) == 0) return {};
    Vec3 up{0, 1, 0};
    if (std::fabs(Dot(f, up)) > 0.9999f) up = {0, 0, 1};  // straight up or down: keep +Z at the top
    Vec3 r = Normalize(Cross(up, f));                     // left-handed: right = up x forward
    // Needs no Normalize: f and r are already unit vectors at right angles.
    Vec3 u = Cross(f, r);
    // The rotation whose columns are right, up and forward.
    float m00 = r.x, m01 = u.x, m02 = f.x;
    float m10 = r.y, m11 = u.y, m12 = f.y;
    float m20 = r.z, m21 = u.z, m22 = f.z;
    // The trace equals 4w² - 1, so a positive one means w is large enough to divide by. Otherwise
    // the largest diagonal entry picks the largest of x, y and z, which keeps s away from zero. In
    // each branch s is four times the chosen component. Looking along -Z, the diagonal is -1, 1,
    // -1 and the trace -1: the m11 branch gets s = 4 and q = (0, 1, 0, 0), a half turn about Y.
    float trace = m00 + m11 + m22;
    Quat q;
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return q.Normalized();
}

// Checks run from the outside in: an object's type, then its keys, then its values. That order
// matters because operator[] on a const json must not be used with a missing key, so a contains
// test or a Fail comes before each lookup. Optional keys that are absent leave the defaults of
// PictureDefinition and PictureObject untouched.
PictureDefinition LoadPictureDefinition(ContentLoader& loader, const std::string& name) {
    PictureDefinition def;
    def.name = name;
    const json& doc = loader.LoadSpriteDocument(name, def.file);
    // Built only after LoadSpriteDocument has been given def.file, because the reader keeps its
    // own copy of the name for its messages.
    DefinitionReader read(def.file);
    read.Object(doc, "", "a sprite definition");
    read.OnlyKeys(doc, "", {"size", "camera", "objects", "simulate", "fade"});

    if (!doc.contains("size")) read.Fail("/size", "a sprite needs a \"size\" [width, height] in pixels");
    const json& size = doc["size"];
    if (!size.is_array() || size.size() != 2)
        read.Fail("/size", "expected [width, height] in pixels, found " + ContentLoader::DescribeValue(size));
    def.width = read.WholeNumber(size[0], "/size/0", kMinPictureSize, kMaxPictureSize, "a width in pixels");
    def.height = read.WholeNumber(size[1], "/size/1", kMinPictureSize, kMaxPictureSize, "a height in pixels");

    if (!doc.contains("camera")) read.Fail("/camera", "a sprite needs a \"camera\"");
    const json& cam = read.Object(doc["camera"], "/camera", "the camera");
    read.OnlyKeys(cam, "/camera", {"position", "lookAt", "rotation", "fieldOfView", "skyTop", "skyBottom"});
    if (!cam.contains("position")) read.Fail("/camera/position", "the camera needs a \"position\"");
    def.camera.position = read.Vector(cam["position"], "/camera/position", kMaxPictureCoordinate);
    // Equal answers mean both keys or neither, and either case is an error.
    if (cam.contains("lookAt") == cam.contains("rotation"))
        read.Fail("/camera", "the camera needs either \"lookAt\" (a point) or \"rotation\" (Euler degrees), not both");
    if (cam.contains("lookAt")) {
        Vec3 at = read.Vector(cam["lookAt"], "/camera/lookAt", kMaxPictureCoordinate);
        // LookRotation needs a usable direction, so points closer than 0.0001 are refused here.
        if (Length(at - def.camera.position) < 1e-4f)
            read.Fail("/camera/lookAt", "the camera cannot look at its own position");
        def.camera.rotation = LookRotation(def.camera.position, at);
    } else {
        def.camera.rotation = Quat::Euler(read.Vector(cam["rotation"], "/camera/rotation", 3600));
    }
    if (cam.contains("fieldOfView"))
        def.camera.fieldOfView = float(
            read.Number(cam["fieldOfView"], "/camera/fieldOfView", 1, 150, "an angle in degrees"));
    if (cam.contains("skyTop")) def.camera.skyTop = read.Colour(cam["skyTop"], "/camera/skyTop");
    if (cam.contains("skyBottom")) def.camera.skyBottom = read.Colour(cam["skyBottom"], "/camera/skyBottom");

    if (!doc.contains("objects")) read.Fail("/objects", "a sprite needs an \"objects\" list of templates");
    const json& objects = doc["objects"];
    if (!objects.is_array() || objects.empty())
        read.Fail("/objects", "expected a list of templates, found " + ContentLoader::DescribeValue(objects));
    // Indices start at 0, so the path names the first object over the limit.
    if (objects.size() > kMaxPictureObjects)
        read.Fail("/objects/" + std::to_string(kMaxPictureObjects),
                  "more than " + std::to_string(kMaxPictureObjects) + " objects (the most a picture may hold)");
    for (size_t i = 0; i < objects.size(); ++i) {
        const std::string where = "/objects/" + std::to_string(i);
        const json& o = read.Object(objects[i], where, "an object");
        read.OnlyKeys(o, where, {"template", "position", "rotation", "scale", "brightness"});
        PictureObject part;
        if (!o.contains("template") || !o["template"].is_string())
            read.Fail(where + "/template", "an object needs a \"template\" path");
        part.templatePath = o["template"].get<std::string>();
        // The name is checked before it is looked up or joined into a file path.
        if (!ContentLoader::IsSafeResourceName(part.templatePath))
            read.Fail(where + "/template", "invalid template name '" + Short(part.templatePath) + "'");
        if (!loader.TemplateExists(part.templatePath))
            read.Fail(where + "/template",
                      "no template '" + Short(part.templatePath) +
                          "': " + (loader.assetDir() / "templates" / (part.templatePath + ".json")).string() +
                          " does not exist");
        if (o.contains("position"))
            part.position = read.Vector(o["position"], where + "/position", kMaxPictureCoordinate);
        if (o.contains("rotation")) part.rotation = read.Vector(o["rotation"], where + "/rotation", 3600);
        if (o.contains("scale")) part.scale = read.Vector(o["scale"], where + "/scale", 100);
        if (o.contains("brightness"))
            part.brightness = float(read.Number(o["brightness"], where + "/brightness", 0, 1, "a brightness"));
        def.objects.push_back(std::move(part));
    }
    if (doc.contains("simulate"))
        def.simulate = float(read.Number(doc["simulate"], "/simulate", 0, kMaxPictureSimulation, "seconds"));
    if (doc.contains("fade")) def.fade = float(read.Number(doc["fade"], "/fade", 0, 1, "a fraction of the half size"));
    return def;
}

// Walks depth first, parents before their children. An inactive object hides its whole subtree,
// while a disabled component drops out alone and its object's children are still visited.
Drawables CollectDrawables(const World& world) {
    Drawables out;
    std::function<void(const GameObject&)> walk = [&](const GameObject& o) {
        if (!o.activeSelf()) return;
        o.ForEachComponent([&](Component& c) {
            if (!c.enabled()) return;
            if (auto* m = ComponentCast<MeshRenderer>(&c)) out.meshes.push_back(m);
            if (auto* p = ComponentCast<ParticleSystem>(&c)) out.particleSystems.push_back(p);
        });
        for (const GameObject* ch : o.children()) walk(*ch);
    };
    for (auto& r : world.roots()) walk(*r);
    return out;
}

// The parameter has been moved from by the time the body runs, so the body reads definition_ only.
PictureStage::PictureStage(Engine& engine, ContentLoader& loader, PictureDefinition definition)
    : definition_(std::move(definition)), world_(std::make_unique<World>(engine)) {
    for (size_t i = 0; i < definition_.objects.size(); ++i) {
        const PictureObject& part = definition_.objects[i];
        // A holder carries the placement, so the template keeps its own offset inside it
        // (an effect floats above the spinner as in the game).
        GameObject& holder = world_->CreateObject("Picture object " + std::to_string(i));
        holder.transform().SetLocalPosition(part.position);
        holder.transform().SetLocalEulerAngles(part.rotation);
        holder.transform().SetLocalScale(part.scale);
        GameObject* root = nullptr;
        std::string problem;
        // A ContentError from the template is caught and thrown again with the picture's file and
        // the object's index, so the message leads to the definition that asked for it. Other
        // exceptions pass through unchanged.
        try {
            root = &loader.BuildTemplate(*world_, part.templatePath);
        } catch (const ContentError& e) {
            problem = e.what();
        }
        if (!root)
            throw ContentError(definition_.file + ": /objects/" + std::to_string(i) + "/template: '" +
                               Short(part.templatePath) + "' cannot be built: " + Short(problem, 400));
        world_->Reparent(*root, &holder);
        // Has to follow Reparent: Brighten starts at the holder and reaches the template only as
        // its child.
        if (part.brightness < 1) Brighten(holder, part.brightness);
    }
    // Only the particle systems run, on the stage's clock: seeded and burst as they
    // would be when shown, then stepped as frames would step them.
    std::vector<ParticleSystem*> systems = CollectDrawables(*world_).particleSystems;
    // Start sets the random state and emits the first burst, so it comes before any step. With
    // simulate at 0 no step follows, and the picture shows just that burst.
    for (ParticleSystem* ps : systems) ps->Start();
    // Rounded rather than cut off, because a float quotient can land just under a whole number:
    // 59.9999 gives 60 steps, not 59.
    const int steps = static_cast<int>(std::lround(definition_.simulate / kPictureStep));
    for (int s = 0; s < steps; ++s)
        for (ParticleSystem* ps : systems) ps->Simulate(kPictureStep);
}

// Defined here, where World.h is included, because unique_ptr needs the complete World type to
// delete it.
PictureStage::~PictureStage() = default;

// Collects afresh on each call, so objects or components switched on or off since the last one are
// taken into account.
Drawables PictureStage::drawables() const { return CollectDrawables(*world_); }

// Counts live particles in active, enabled systems only, since it goes through the same walk as
// drawing.
size_t PictureStage::particleCount() const {
    size_t n = 0;
    for (ParticleSystem* ps : drawables().particleSystems) n += ps->particleCount();
    return n;
}

}  // namespace tw
