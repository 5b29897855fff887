#pragma once
// Turns scene and template files (JSON under assets/) into objects.
//
// Building happens in two passes: first every object and component of the file
// is created, then every field is set, so a field may refer to any object of the
// same file. Nothing is woken here; the caller decides when Awake runs.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Audio.h"
#include "platform/Registry.h"

namespace tw {

class World;

// What one content file may hold. Content comes from files that anyone can edit,
// so a file past a bound is refused with a ContentError naming the file and the
// bound, before it can exhaust the stack or make every frame slow. The game's own
// files stay below: its spinners and effects hold at most 10 objects, 6 colliders,
// 2 particle systems and 160 particles; the largest template, the house banner ad,
// 128 objects and 250 components; its largest scene about 80 objects; no file nests
// deeper than 18 levels or exceeds 64 KB.
struct ContentLimits {
    size_t objects;
    size_t components;  // the "rect" shorthand counts as one
    size_t colliders;
    size_t particleSystems;
    long long particles;  // maxParticles added up over the particle systems
};
inline constexpr ContentLimits kTemplateLimits{200, 400, 32, 16, 4000};
inline constexpr ContentLimits kSceneLimits{2000, 8000, 256, 64, 20000};
// Lists and objects inside one another, counted over the whole file.
inline constexpr int kMaxContentNesting = 64;
inline constexpr size_t kMaxContentFileBytes = size_t(4) << 20;

class ContentLoader {
public:
    ContentLoader(std::filesystem::path assetDir, const ComponentRegistry& registry);
    ~ContentLoader();

    // Builds the roots of scene `name` into the world. On a content error nothing
    // of the scene is left behind and a ContentError names the file and the path.
    std::vector<GameObject*> BuildScene(World& world, const std::string& name);
    // Builds one instance of template `path` at the top level.
    GameObject& BuildTemplate(World& world, const std::string& path);
    AudioClip LoadClip(const std::string& asset);

    // The document of sprite definition `name` (assets/sprites/<name>.json), read and
    // parsed under the same rules as every content file; `file` gets its path. What the
    // document means is checked by LoadPictureDefinition (engine/render/Pictures.h).
    const nlohmann::json& LoadSpriteDocument(const std::string& name, std::string& file);

    bool SceneExists(const std::string& name) const;
    bool TemplateExists(const std::string& path) const;
    // Whether `name` is a safe resource name with a definition under assets/sprites.
    bool SpriteExists(const std::string& name) const;
    // Every sprite definition under assets/sprites, by name, sorted.
    std::vector<std::string> SpriteNames() const;
    const std::filesystem::path& assetDir() const { return assetDir_; }

    // Resource names come from files and from stored preferences: keep them inside assets/.
    static bool IsSafeResourceName(const std::string& name);
    // A value from a file as a message shows it: its type and a short start, never all of it.
    static std::string DescribeValue(const nlohmann::json& value);

private:
    struct Pending;
    struct Budget;
    class Context;
    struct PreparedField;
    struct PreparedComponent;
    struct PreparedObject;
    struct Prepared;
    const nlohmann::json& Load(const std::string& kind, const std::string& name, std::filesystem::path& file);
    GameObject& BuildObject(World& world, const nlohmann::json& node, GameObject* parent, const std::string& file,
                            const std::string& where, std::vector<Pending>& pending, Budget& budget);
    // The prepared form of a scene's "objects" (scene) or of a template's root, made on
    // its first load. A file with any problem that does not depend on what is built
    // has no prepared form, and every load of it goes through the document.
    const Prepared& Prepare(const nlohmann::json& doc, bool scene);
    bool PrepareObject(const nlohmann::json& node, const std::string& where, PreparedObject& out) const;
    bool PrepareComponent(const ComponentType& type, const nlohmann::json& node, const std::string& where,
                          PreparedComponent& out) const;
    GameObject& BuildPrepared(World& world, const PreparedObject& node, GameObject* parent, const std::string& file,
                              std::vector<Pending>& pending, Budget& budget);
    void ApplyPrepared(const Pending& p, Context& ctx);
    // Adds a component of `type` to `obj`, counted against the file's bounds (`where` names it).
    static Component& AddCounted(World& world, GameObject& obj, const ComponentType& type, const std::string& file,
                                 const std::string& where, Budget& budget);
    void ApplyField(const Pending& p, const std::string& key, const nlohmann::json& value, Context& ctx);
    void CheckParticles(const std::vector<Pending>& pending, const Budget& budget, const std::string& file) const;
    void CheckSprites(const std::vector<Pending>& pending, const std::string& file) const;
    void ApplyFields(std::vector<Pending>& pending, GameObject* scope, std::vector<GameObject*> sceneRoots,
                     const std::string& file);

    std::filesystem::path assetDir_;
    const ComponentRegistry& registry_;
    std::map<std::string, nlohmann::json> cache_;
    std::map<const nlohmann::json*, std::unique_ptr<Prepared>> prepared_;  // by document in cache_
    std::map<std::string, AudioClip> clips_;
};

}  // namespace tw
