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

class ContentLoader {
public:
    ContentLoader(std::filesystem::path assetDir, const ComponentRegistry& registry);

    // Builds the roots of scene `name` into the world. On a content error nothing
    // of the scene is left behind and a ContentError names the file and the path.
    std::vector<GameObject*> BuildScene(World& world, const std::string& name);
    // Builds one instance of template `path` at the top level.
    GameObject& BuildTemplate(World& world, const std::string& path);
    AudioClip LoadClip(const std::string& asset);

    bool SceneExists(const std::string& name) const;
    bool TemplateExists(const std::string& path) const;
    const std::filesystem::path& assetDir() const { return assetDir_; }

    // Resource names come from files and from stored preferences: keep them inside assets/.
    static bool IsSafeResourceName(const std::string& name);

private:
    struct Pending;
    class Context;
    const nlohmann::json& Load(const std::string& kind, const std::string& name, std::filesystem::path& file);
    GameObject& BuildObject(World& world, const nlohmann::json& node, GameObject* parent, const std::string& file,
                            const std::string& where, std::vector<Pending>& pending);
    void ApplyFields(std::vector<Pending>& pending, GameObject* scope, std::vector<GameObject*> sceneRoots,
                     const std::string& file);

    std::filesystem::path assetDir_;
    const ComponentRegistry& registry_;
    std::map<std::string, nlohmann::json> cache_;
    std::map<std::string, AudioClip> clips_;
};

} // namespace tw
