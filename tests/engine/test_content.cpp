// A broken content file is a clear error that names the file and the place in it.
#include <gtest/gtest.h>

#include "engine/content/ContentLoader.h"
#include "platform/Engine.h"
#include "support/Support.h"

namespace tw {
namespace {

struct BadFile {
    const char* scene;
    std::vector<const char*> mustMention;
};

class BadSceneFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadSceneFile, FailsWithAClearMessageAndKeepsTheCurrentScene) {
    const BadFile& c = GetParam();
    Harness h(test::TestAssets());
    h.Load("Empty");
    try {
        h.Load(c.scene);
        FAIL() << c.scene << " loaded";
    } catch (const HarnessError& e) {
        std::string msg = e.what();
        for (const char* part : c.mustMention) EXPECT_NE(msg.find(part), std::string::npos) << "message: " << msg << "\nlacks: " << part;
    }
    EXPECT_EQ(h.runtime().activeSceneName(), "Empty");
    EXPECT_TRUE(h.runtime().world().roots().empty()) << "a half-built scene was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSceneFile,
    ::testing::Values(
        BadFile{"BadRef", {"BadRef.json", "/objects/0/components/0/textComponent", "no object at path 'Nowhere/Thing'"}},
        BadFile{"BadComponent", {"BadComponent.json", "/objects/0/children/0/components/0", "unknown component 'Spinnr'"}},
        BadFile{"BadField", {"BadField.json", "/objects/0/components/0/colour", "Text has no field 'colour'"}},
        BadFile{"BadType", {"BadType.json", "/objects/0/components/0/fontSize", "expected a number"}},
        BadFile{"BadJson", {"BadJson.json", "not valid JSON"}},
        BadFile{"BadHandler", {"BadHandler.json", "/objects/0/components/1/onClick/0", "Text has no public handler 'Explode'"}},
        BadFile{"BadWrongComponentRef", {"BadWrongComponentRef.json", "object 'Plain' has no component of the field's type"}},
        BadFile{"BadTwoRects", {"BadTwoRects.json", "/objects/0/components/0", "'Panel' already has a RectTransform"}},
        BadFile{"NoSuchScene", {"no scene 'NoSuchScene'", "NoSuchScene.json does not exist"}},
        BadFile{"../../etc/passwd", {"invalid scenes name"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ResourceNames, StayInsideTheAssetFolder) {
    for (const char* ok : {"fidget1", "fidget3_3D", "Effects/Effect1/RotateCirclePS1", "Main Scene"})
        EXPECT_TRUE(ContentLoader::IsSafeResourceName(ok)) << ok;
    for (const char* bad : {"", "../x", "a/../../b", "/etc/passwd", "a//b", "a/", "C:\\x", "a\\..\\b", "x\n"})
        EXPECT_FALSE(ContentLoader::IsSafeResourceName(bad)) << bad;
}

class Spawner : public Component {
public:
    std::string path;
    int updates = 0;
    void Start() override { engine().Instantiate(path); }
    void Update() override { ++updates; }
};

TEST(MissingTemplate, InACallbackIsReportedAndTheGameGoesOn) {
    HarnessOptions o = test::TestAssets([](ComponentRegistry& r) { r.Add<Spawner>("Spawner"); });
    o.failOnError = false;
    Harness h(o);
    h.Load("Empty");
    World& w = h.runtime().world();
    GameObject& a = w.CreateObject("A");
    auto& spawner = static_cast<Spawner&>(w.AddComponent(a, *h.runtime().registry().Find("Spawner")));
    spawner.path = "fidget99";
    w.Awaken(a);
    h.Frames(3);
    ASSERT_EQ(h.runtime().errors().size(), 1u);
    EXPECT_NE(h.runtime().errors()[0].find("no template 'fidget99'"), std::string::npos) << h.runtime().errors()[0];
    EXPECT_EQ(h.Log().back().rfind("error: ", 0), 0u);
    EXPECT_EQ(spawner.updates, 3);
}

} // namespace
} // namespace tw
