// A broken content file is a clear error that names the file and the place in it.
#include <gtest/gtest.h>

#include "engine/content/ContentLoader.h"
#include "engine/core/World.h"
#include "engine/test_content_files.h"
#include "platform/Engine.h"
#include "support/Support.h"

namespace tw {
namespace {

// Loads scenes through the Harness or a ContentLoader and checks what is built, or what is said
// when nothing can be. Each BadFile pairs a scene with the pieces its error must contain; the two
// parameterised tests load it over the scene "Empty", once for the message and what stays behind,
// and twice for equal messages. The remaining tests build one good scene twice in the same world,
// sort resource names into accepted and refused, and let a missing template fail inside a
// component's Start.
struct BadFile {
    const char* scene;
    std::vector<const char*> mustMention;
};

// Every TEST_P on this class runs once for each BadFile listed in the instantiation below.
class BadSceneFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadSceneFile, FailsWithAClearMessageAndKeepsTheCurrentScene) {
    const BadFile& c = GetParam();
    Harness h(test::TestAssets());
    // "Empty" has no root objects, so any root found after the failed load came from the broken
    // scene.
    h.Load("Empty");
    try {
        h.Load(c.scene);
        FAIL() << c.scene << " loaded";
    } catch (const HarnessError& e) {
        std::string msg = e.what();
        // Looks for each piece separately, so the wording between them may change without breaking
        // the test.
        for (const char* part : c.mustMention)
            EXPECT_NE(msg.find(part), std::string::npos) << "message: " << msg << "\nlacks: " << part;
    }
    EXPECT_EQ(h.runtime().activeSceneName(), "Empty");
    EXPECT_TRUE(h.runtime().world().roots().empty()) << "a half-built scene was left behind";
}

// The loader keeps what it learnt of a file: a broken one is refused the same way on
// every load, and a later load of the good scene is not disturbed by it.
TEST_P(BadSceneFile, IsRefusedTheSameWayOnEveryLoad) {
    const BadFile& c = GetParam();
    Harness h(test::TestAssets());
    std::vector<std::string> messages;
    for (int load = 0; load < 2; ++load) {
        // Puts the same scene back before each try, so both loads start from the same state.
        h.Load("Empty");
        try {
            h.Load(c.scene);
            FAIL() << c.scene << " loaded";
        } catch (const HarnessError& e) {
            messages.push_back(e.what());
        }
        EXPECT_TRUE(h.runtime().world().roots().empty()) << "a half-built scene was left behind";
    }
    // Both entries exist here: FAIL leaves the test as soon as a load succeeds, so each round that
    // gets this far added one message.
    EXPECT_EQ(messages[0], messages[1]);
}

// Most cases want the file name, the place as a JSON pointer and the reason:
// /objects/0/children/0/components/0 is the first component of the first child of the first
// object. The last two have no place to give, since one file is missing and the other name is
// refused. Tests are named by index because a test name may hold only letters, digits and
// underscores, which "../../etc/passwd" does not; a case inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(
    Files, BadSceneFile,
    ::testing::Values(
        BadFile{"BadRef", {"BadRef.json", "/objects/0/components/0/textComponent", "no object at path 'Nowhere/Thing'"}},
        BadFile{"BadComponent",
                {"BadComponent.json", "/objects/0/children/0/components/0", "unknown component 'Spinnr'"}},
        BadFile{"BadField", {"BadField.json", "/objects/0/components/0/colour", "Text has no field 'colour'"}},
        BadFile{"BadType", {"BadType.json", "/objects/0/components/0/fontSize", "expected a number"}},
        BadFile{"BadJson", {"BadJson.json", "not valid JSON"}},
        BadFile{"BadHandler",
                {"BadHandler.json", "/objects/0/components/1/onClick/0", "Text has no public handler 'Explode'"}},
        BadFile{"BadWrongComponentRef",
                {"BadWrongComponentRef.json", "object 'Plain' has no component of the field's type"}},
        BadFile{"BadTwoRects", {"BadTwoRects.json", "/objects/0/components/0", "'Panel' already has a RectTransform"}},
        BadFile{"NoSuchScene", {"no scene 'NoSuchScene'", "NoSuchScene.json does not exist"}},
        BadFile{"../../etc/passwd", {"invalid scenes name"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Points at other objects of its scene, by a field and from a button.
class Pointer : public Component {
public:
    GameObject* target = nullptr;
    // The scene refers to the object "Label", but the field's type makes the loader store that
    // object's Text.
    Text* label = nullptr;
    float speed = 0;
    // Empty because the test checks only that the button is bound to it, and never clicks.
    void Poke(int) {}
};

TEST(SceneLoadedTwice, GivesTwoTreesOfTheirOwnWithTheSameValues) {
    test::ScratchAssets files;
    // Root refers to its child and to "Label", both of which come later in the file than the
    // reference.
    files.Write("scenes/Twice.json", R"({"objects": [
        {"name": "Root", "tag": "Player", "position": [1, 2, 3], "scale": [2, 2, 2],
         "components": [{"type": "Pointer", "target": {"ref": "Root/Child"}, "label": {"ref": "Label"}, "speed": 2.5}],
         "children": [{"name": "Child", "active": false, "rect": {"anchorMin": [0, 0]}}]},
        {"name": "Label", "components": [{"type": "Text", "text": "a caption long enough to live on the heap", "color": [1, 0, 0]},
            {"type": "Button", "onClick": [{"target": "Root", "component": "Pointer", "handler": "Poke", "arg": 7}]}]}]})");
    // The type, its fields and its handler are registered under the names the JSON uses; an
    // unknown one is refused, as the cases above show.
    Harness h(files.Options([](ComponentRegistry& r) {
        r.Add<Pointer>("Pointer")
            .Field("target", &Pointer::target)
            .Field("label", &Pointer::label)
            .Field("speed", &Pointer::speed)
            .Handler("Poke", &Pointer::Poke);
    }));
    ContentLoader loader(files.dir(), h.runtime().registry());
    World& w = h.runtime().world();
    // One loader builds both, so the second build may use what the first one kept. Both trees then
    // live in the same world with the same names, where a search by name alone could find the
    // wrong one.
    const std::vector<GameObject*> trees[] = {loader.BuildScene(w, "Twice"), loader.BuildScene(w, "Twice")};
    for (const auto& roots : trees) {
        ASSERT_EQ(roots.size(), 2u);
        GameObject& root = *roots[0];
        GameObject& label = *roots[1];
        EXPECT_EQ(root.tag(), "Player");
        EXPECT_EQ(root.transform().localPosition(), Vec3(1, 2, 3));
        EXPECT_EQ(root.transform().localScale(), Vec3(2, 2, 2));
        ASSERT_EQ(root.children().size(), 1u);
        GameObject& child = *root.children()[0];
        EXPECT_FALSE(child.activeSelf());
        // The child lists no components; its "rect" entry is what gives it a RectTransform.
        ASSERT_NE(child.GetComponent<RectTransform>(), nullptr);
        auto* pointer = root.GetComponent<Pointer>();
        ASSERT_NE(pointer, nullptr);
        // Compares addresses, since both trees have a "Root/Child" with equal values.
        EXPECT_EQ(pointer->target, &child) << "a reference points into the other load's tree";
        EXPECT_EQ(pointer->label, label.GetComponent<Text>());
        EXPECT_EQ(pointer->speed, 2.5f);
        ASSERT_NE(label.GetComponent<Text>(), nullptr);
        EXPECT_EQ(label.GetComponent<Text>()->text, "a caption long enough to live on the heap");
        auto* button = label.GetComponent<Button>();
        ASSERT_NE(button, nullptr);
        ASSERT_EQ(button->onClick.size(), 1u);
        EXPECT_EQ(button->onClick[0].target.get(), &root);
        // std::get throws if the argument is held as another type, so this also checks that the
        // JSON 7 was stored as an int.
        EXPECT_EQ(std::get<int>(button->onClick[0].argument), 7);
    }
    EXPECT_NE(trees[0][0], trees[1][0]);
    EXPECT_NE(trees[0][1], trees[1][1]);
}

TEST(ResourceNames, StayInsideTheAssetFolder) {
    // Slashes between folders and spaces within a name are allowed, and names carry no extension.
    for (const char* ok : {"fidget1", "fidget3_3D", "Effects/Effect1/RotateCirclePS1", "Main Scene"})
        EXPECT_TRUE(ContentLoader::IsSafeResourceName(ok)) << ok;
    // Besides climbing out and absolute paths, this refuses empty parts ("a//b", "a/"),
    // backslashes, drive letters and control characters.
    for (const char* bad : {"", "../x", "a/../../b", "/etc/passwd", "a//b", "a/", "C:\\x", "a\\..\\b", "x\n"})
        EXPECT_FALSE(ContentLoader::IsSafeResourceName(bad)) << bad;
}

// Asks for a template in Start, where a missing one fails inside a callback, and counts its
// updates to show whether it still runs afterwards.
class Spawner : public Component {
public:
    std::string path;
    int updates = 0;
    void Start() override { engine().Instantiate(path); }
    void Update() override { ++updates; }
};

TEST(MissingTemplate, InACallbackIsReportedAndTheGameGoesOn) {
    HarnessOptions o = test::TestAssets([](ComponentRegistry& r) { r.Add<Spawner>("Spawner"); });
    // Lets the frames run on after an error, which the test then reads from errors().
    o.failOnError = false;
    Harness h(o);
    h.Load("Empty");
    World& w = h.runtime().world();
    GameObject& a = w.CreateObject("A");
    // AddComponent returns the base type; the cast holds because the registry entry "Spawner" was
    // added for this class.
    auto& spawner = static_cast<Spawner&>(w.AddComponent(a, *h.runtime().registry().Find("Spawner")));
    // Set before the object is awakened and the frames run, because Start reads it.
    spawner.path = "fidget99";
    w.Awaken(a);
    h.Frames(3);
    // One error over three frames: the failed Start is not tried again.
    ASSERT_EQ(h.runtime().errors().size(), 1u);
    EXPECT_NE(h.runtime().errors()[0].find("no template 'fidget99'"), std::string::npos) << h.runtime().errors()[0];
    // rfind from position 0 can match only at the start, so this asks whether the last log line
    // begins with "error: ".
    EXPECT_EQ(h.Log().back().rfind("error: ", 0), 0u);
    // Three updates in three frames, so the frame in which Start failed still updated the
    // component.
    EXPECT_EQ(spawner.updates, 3);
}

}  // namespace
}  // namespace tw
