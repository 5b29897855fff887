// The harness itself: how a launch begins (the launch scene), "@Type" paths, calling a
// handler no button is bound to, the pointer moves of a tap, and a data folder that
// cannot be made.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Harness.h"
#include "engine/prefs/SqlitePreferences.h"
#include "engine/test_content_files.h"
#include "platform/Engine.h"
#include "platform/Registry.h"
#include "platform/UI.h"
#include "support/Support.h"

namespace tw {
namespace {

// Marks its object to survive scene loads as it wakes, as the game's managers do.
struct Survivor : Component {
    void Awake() override {
        DontDestroyOnLoad();
        engine().Log("survivor awake");
    }
    void Start() override { engine().Log("survivor start"); }
};

// Handlers of each argument kind, for Call().
struct Counter : Component {
    int count = 0;
    void Bump() { engine().Log("count " + std::to_string(++count)); }
    void Add(int n) { engine().Log("count " + std::to_string(count += n)); }
    void Say(std::string s) { engine().Log("said " + s); }
    void GoTo(std::string scene) { engine().LoadScene(scene); }
    void Boom() { throw std::runtime_error("the counter broke"); }
};

struct Marker : Component {};
struct Other : Component {};

void Register(ComponentRegistry& r) {
    r.Add<Survivor>("Survivor");
    r.Add<Counter>("Counter")
        .Handler("Bump", &Counter::Bump)
        .Handler("Add", &Counter::Add)
        .Handler("Say", &Counter::Say)
        .Handler("GoTo", &Counter::GoTo)
        .Handler("Boom", &Counter::Boom);
    r.Add<Marker>("Marker");
    r.Add<Other>("Other");
}

int Lines(const Harness& h, const std::string& text) {
    int n = 0;
    for (auto& l : h.Log()) n += l == text;
    return n;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (auto& l : lines) s += "\n  " + l;
    return s;
}

std::vector<std::string> RootNames(Harness& h) {
    std::vector<std::string> names;
    for (auto& r : h.runtime().world().roots()) names.push_back(r->name());
    return names;
}

// ---- The launch scene ---------------------------------------------------------------

class LaunchScene : public ::testing::Test {
protected:
    LaunchScene() {
        files.Write("scenes/HomeScene.json",
                    R"({ "objects": [ { "name": "Ads", "components": [ { "type": "Survivor" } ] },
                                      { "name": "HomeOnly" } ] })");
        files.Write("scenes/Play.json", R"({ "objects": [ { "name": "PlayRoot" } ] })");
        files.Write("scenes/Intro.json",
                    R"({ "objects": [ { "name": "IntroRoot", "components": [ { "type": "Survivor" } ] } ] })");
        files.Write("scenes/Broken.json", R"({ "objects": [ { "name": "X", "components": [ { "type": "Nope" } ] } ] })");
    }
    HarnessOptions Options(const std::string& launchScene = "HomeScene") const {
        HarnessOptions o = files.Options(Register);
        o.launchScene = launchScene;
        return o;
    }
    test::ScratchAssets files;
};

TEST_F(LaunchScene, TheFirstLoadOfEachLaunchGoesThroughIt) {
    struct Case {
        const char* what;
        std::string launchScene;
        std::vector<std::string> steps;  // scene names, or "relaunch"
        std::vector<std::string> roots;  // at the end
        int awakes;                      // survivor awakes in the last launch
    };
    const Case cases[] = {
        {"another scene first", "HomeScene", {"Play"}, {"Ads", "PlayRoot"}, 1},
        {"the launch scene itself is built once", "HomeScene", {"HomeScene"}, {"Ads", "HomeOnly"}, 1},
        {"only the first load of a launch", "HomeScene", {"Play", "Intro", "Play"}, {"Ads", "IntroRoot", "PlayRoot"}, 2},
        {"again after a relaunch", "HomeScene", {"Play", "relaunch", "Play"}, {"Ads", "PlayRoot"}, 1},
        {"a relaunch before any load", "HomeScene", {"relaunch", "Play"}, {"Ads", "PlayRoot"}, 1},
        {"empty: no launch scene", "", {"Play"}, {"PlayRoot"}, 0},
        {"another launch scene", "Intro", {"Play"}, {"IntroRoot", "PlayRoot"}, 1},
        {"a launch scene the assets do not have", "Nowhere", {"Play"}, {"PlayRoot"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(Options(c.launchScene));
        for (auto& s : c.steps) {
            if (s == "relaunch") h.Relaunch();
            else h.Load(s);
        }
        EXPECT_EQ(RootNames(h), c.roots);
        EXPECT_EQ(Lines(h, "survivor awake"), c.awakes);
        EXPECT_EQ(h.runtime().activeSceneName(), c.steps.back());
    }
}

TEST_F(LaunchScene, RunsNoFrameInBetweenAndTheSurvivorStartsAtTheNextFrame) {
    Harness h(Options());
    h.Load("Play");
    EXPECT_EQ(h.runtime().time().frameCount, 0);
    EXPECT_EQ(Lines(h, "survivor start"), 0);
    h.Frames(1);
    EXPECT_EQ(Lines(h, "survivor start"), 1);
    h.Load("Play");  // a later load keeps the survivor and does not go through the launch scene
    h.Frames(1);
    EXPECT_EQ(Lines(h, "survivor awake"), 1);
    EXPECT_EQ(Lines(h, "survivor start"), 1);
}

TEST_F(LaunchScene, ABrokenLaunchSceneIsNamedAndNothingOfTheAskedSceneIsBuilt) {
    Harness h(Options("Broken"));
    try {
        h.Load("Play");
        FAIL() << "a broken launch scene loaded";
    } catch (const HarnessError& e) {
        EXPECT_NE(std::string(e.what()).find("the launch scene: "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Broken.json"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(h.Exists("PlayRoot"));
}

TEST(LaunchSceneOfTheGame, IsTheHomeSceneAndIsSkippedForTheEngineTestContent) {
    EXPECT_EQ(HarnessOptions{}.launchScene, "HomeScene");
    Harness game(test::GameAssets());
    game.Load("DemoScene");
    EXPECT_EQ(game.runtime().activeSceneName(), "DemoScene");
    EXPECT_FALSE(game.Exists("Showcase")) << "the home scene's objects do not survive";
    Harness engine(test::TestAssets());
    engine.Load("Empty");  // tests/data/assets has no HomeScene
    EXPECT_TRUE(engine.runtime().world().roots().empty());
}

// ---- "@Type" paths --------------------------------------------------------------------

class ComponentPaths : public ::testing::Test {
protected:
    ComponentPaths() {
        files.Write("scenes/Paths.json", R"({ "objects": [
            { "name": "Root1", "components": [ { "type": "Marker" } ], "children": [
                { "name": "Child", "components": [ { "type": "Marker" } ], "children": [
                    { "name": "Grand", "components": [ { "type": "Marker" } ] } ] },
                { "name": "Off", "active": false, "components": [ { "type": "Marker" } ], "children": [
                    { "name": "Hidden", "components": [ { "type": "Marker" } ] } ] } ] },
            { "name": "Root2", "components": [ { "type": "Other" } ], "children": [
                { "name": "Kid", "components": [ { "type": "Marker" } ], "children": [ { "name": "Leaf" } ] } ] },
            { "name": "Root3", "components": [ { "type": "Marker" } ] } ] })");
        h.Load("Paths");
    }
    test::ScratchAssets files;
    Harness h{files.Options(Register)};
};

TEST_F(ComponentPaths, CountActiveCarriersInHierarchyOrderFromOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"@Marker", "Root1"},
        {"@Marker#1", "Root1"},
        {"@Marker#2", "Root1/Child"},
        {"@Marker#3", "Root1/Child/Grand"},  // parents before children, depth first
        {"@Marker#4", "Root2/Kid"},          // the inactive Off and Hidden are not counted
        {"@Marker#5", "Root3"},
        {"@Other", "Root2"},
        {"@Other/Kid/Leaf", "Root2/Kid/Leaf"},
        {"@Marker#4/Leaf", "Root2/Kid/Leaf"},
        {"Root1/Off/Hidden", "Root1/Off/Hidden"},  // a plain path still finds inactive objects
    };
    for (auto& [path, want] : cases) {
        EXPECT_EQ(h.Object(path).path(), want) << path;
        EXPECT_TRUE(h.Exists(path)) << path;
    }
    h.Object("Root1/Off").SetActive(true);
    EXPECT_EQ(h.Object("@Marker#4").path(), "Root1/Off") << "shown objects count in place";
}

TEST_F(ComponentPaths, SayWhyNothingIsThere) {
    struct Case {
        const char* path;
        bool malformed;  // Exists() throws too
        const char* why;
    };
    const Case cases[] = {
        {"@Marker#6", false, "'@Marker#6': only 5 active objects carry Marker in scene 'Paths'"},
        {"@Survivor", false, "'@Survivor': no active object carries Survivor"},
        {"@Other/Nope", false, "'@Other/Nope': Root2 has no child at 'Nope'"},
        {"Root9", false, "no object at 'Root9' in scene 'Paths' (roots: Root1, Root2, Root3)"},
        {"@Nope", true, "'@Nope': no component 'Nope' is registered"},
        {"@Marker#0", true, "'@Marker#0': objects are counted from 1"},
        {"@Marker#-1", true, "counted from 1"},
        {"@Marker#", true, "'@Marker#': expected a number after '#', found ''"},
        {"@Marker#2x", true, "expected a number after '#', found '2x'"},
        {"@Marker#two", true, "found 'two'"},
        {"@", true, "'@' needs a component name"},
        {"@#2", true, "'@' needs a component name"},
    };
    for (const auto& c : cases) {
        try {
            h.Object(c.path);
            ADD_FAILURE() << c.path << " was found";
        } catch (const HarnessError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.path << ": " << e.what();
        }
        if (c.malformed) {
            EXPECT_THROW(h.Exists(c.path), HarnessError) << c.path;
        } else {
            EXPECT_FALSE(h.Exists(c.path)) << c.path;
            EXPECT_EQ(h.Find(c.path), nullptr) << c.path;
        }
    }
}

// ---- Calling a handler ----------------------------------------------------------------

class CallHandler : public ::testing::Test {
protected:
    CallHandler() {
        files.Write("scenes/Calls.json", R"({ "objects": [
            { "name": "Box", "components": [ { "type": "Counter" } ] },
            { "name": "Plain", "components": [ { "type": "Marker" } ] },
            { "name": "Canvas", "components": [ { "type": "Canvas" } ], "rect": { "anchorMin": [0, 0], "anchorMax": [1, 1] },
              "children": [ { "name": "Go", "rect": { "anchorMin": [0.5, 0.5], "anchorMax": [0.5, 0.5], "size": [400, 150] },
                "components": [ { "type": "Image" }, { "type": "Button",
                  "onClick": [ { "target": "Box", "component": "Counter", "handler": "GoTo", "arg": "Next" } ] } ] } ] } ] })");
        files.Write("scenes/Next.json", R"({ "objects": [ { "name": "NextRoot" } ] })");
        h.Load("Calls");
    }
    test::ScratchAssets files;
    Harness h{files.Options(Register)};
};

TEST_F(CallHandler, CallsWithEachKindOfArgumentAndRunsOneFrame) {
    const auto frame = h.runtime().time().frameCount;
    h.Call("Box", "Counter", "Bump");
    h.Call("@Counter", "Counter", "Add", 41);
    h.Call("Box", "Counter", "Say", std::string("hello there"));
    EXPECT_EQ(h.runtime().time().frameCount, frame + 3);
    EXPECT_EQ(Lines(h, "count 1"), 1);
    EXPECT_EQ(Lines(h, "count 42"), 1);
    EXPECT_EQ(Lines(h, "said hello there"), 1);
}

TEST_F(CallHandler, ASceneLoadItAsksForIsDoneByTheSameFrameAsAPressWouldDoIt) {
    Harness pressed(files.Options(Register));
    pressed.Load("Calls");
    pressed.Press("Canvas/Go");
    h.Call("Box", "Counter", "GoTo", std::string("Next"));
    EXPECT_EQ(h.runtime().activeSceneName(), "Next");
    EXPECT_EQ(pressed.runtime().activeSceneName(), "Next");
    EXPECT_EQ(h.runtime().time().frameCount, pressed.runtime().time().frameCount);
}

TEST_F(CallHandler, RefusesWhatNoButtonCouldBind) {
    using Arg = Harness::HandlerArg;
    struct Case {
        const char* path;
        const char* component;
        const char* handler;
        Arg arg;
        const char* why;
    };
    const Case cases[] = {
        {"Box", "Nope", "Bump", {}, "no component 'Nope' is registered"},
        {"Plain", "Counter", "Bump", {}, "'Plain' has no Counter (it has: Marker)"},
        {"Box", "Counter", "Jump", {}, "Counter has no public handler 'Jump' (it has: Add, Boom, Bump, GoTo, Say)"},
        {"Box", "Marker", "Bump", {}, "'Box' has no Marker"},
        {"Box", "Counter", "Bump", Arg(3), "Counter.Bump takes no argument"},
        {"Box", "Counter", "Add", {}, "Counter.Add takes a whole-number argument"},
        {"Box", "Counter", "Add", Arg(std::string("3")), "Counter.Add takes a whole-number argument"},
        {"Box", "Counter", "Say", Arg(3), "Counter.Say takes a text argument"},
        {"Nowhere", "Counter", "Bump", {}, "no object at 'Nowhere'"},
    };
    const auto frame = h.runtime().time().frameCount;
    for (const auto& c : cases) {
        try {
            h.Call(c.path, c.component, c.handler, c.arg);
            ADD_FAILURE() << c.component << "." << c.handler << " was called";
        } catch (const HarnessError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(h.runtime().time().frameCount, frame) << "a refused call runs no frame";
}

TEST_F(CallHandler, WhatTheHandlerThrowsIsACallbackError) {
    try {
        h.Call("Box", "Counter", "Boom");
        FAIL() << "the error was not reported";
    } catch (const HarnessError& e) {
        EXPECT_STREQ(e.what(), "the counter broke");
    }
    EXPECT_EQ(h.Errors(), std::vector<std::string>{"error: the counter broke"});
}

// ---- The pointer of a tap -------------------------------------------------------------

TEST(HarnessPointer, ATapMovesThePointerToItsPointFirstAsAMouseDoes) {
    test::ScratchAssets files;
    files.Write("scenes/Two.json", R"({ "objects": [ { "name": "Box", "components": [ { "type": "Counter" } ] },
        { "name": "Canvas", "components": [ { "type": "Canvas" } ], "rect": { "anchorMin": [0, 0], "anchorMax": [1, 1] }, "children": [
          { "name": "A", "rect": { "anchorMin": [0.5, 0.5], "anchorMax": [0.5, 0.5], "pos": [0, -300], "size": [400, 150] },
            "components": [ { "type": "Image" }, { "type": "Button" } ] },
          { "name": "B", "rect": { "anchorMin": [0.5, 0.5], "anchorMax": [0.5, 0.5], "pos": [0, 300], "size": [400, 150] },
            "components": [ { "type": "Image" }, { "type": "Button",
              "onClick": [ { "target": "Box", "component": "Counter", "handler": "Bump" } ] } ] } ] } ] })");
    for (bool press : {false, true}) {
        SCOPED_TRACE(press ? "Press" : "Tap");
        Harness h(files.Options(Register));
        h.Load("Two");
        auto look = [&](const char* path) { return h.Object(path).GetComponent<Button>()->look(); };
        h.PointerMove(h.RectOf("Canvas/A").Center());
        h.Frames(1);
        ASSERT_EQ(look("Canvas/A"), Button::Look::Hover);
        if (press) h.Press("Canvas/B");
        else h.Tap(h.RectOf("Canvas/B").Center());
        EXPECT_EQ(look("Canvas/A"), Button::Look::Normal) << "the pointer never left A";
        EXPECT_EQ(Lines(h, "count 1"), 1);
    }
}

// ---- A data folder that cannot be made ------------------------------------------------

class UnusableFolder : public ::testing::Test {
protected:
    UnusableFolder() {
        root = std::filesystem::temp_directory_path() / ("tw-harness-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        std::ofstream(root / "file") << "not a folder";
    }
    ~UnusableFolder() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
};

TEST_F(UnusableFolder, TheGameRunsFromMemoryWithOneWarning) {
    // Under a regular file no folder can be made, not even by root.
    const std::filesystem::path bad = root / "file" / "sub";
    HarnessOptions o = test::GameAssets();
    o.dataDir = bad;
    Harness h(o);
    ASSERT_EQ(h.Warnings().size(), 1u) << Joined(h.Warnings());
    const std::string w = h.Warnings()[0];
    for (const std::string& part : {"warning: the player data folder " + bad.string() + " cannot be used (",
                                    std::string("nothing will be saved this session")})
        EXPECT_NE(w.find(part), std::string::npos) << w;
    EXPECT_FALSE(h.Store().persistent());
    // A whole short flow: a scene, a press, stored values read back.
    h.Load("DemoScene");
    h.Press("Canvas/OpenPopup");
    EXPECT_TRUE(h.Visible("Canvas/Popup"));
    h.Prefs().SetString("player-prefs", "fidget3");
    EXPECT_EQ(h.Prefs().GetString("player-prefs", ""), "fidget3");
    EXPECT_TRUE(h.Errors().empty());
    h.Relaunch();  // nothing was saved, and the next launch says so again
    EXPECT_EQ(h.Prefs().GetString("player-prefs", "none"), "none");
    EXPECT_EQ(h.Warnings().size(), 1u) << Joined(h.Warnings());
    EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST_F(UnusableFolder, ACacheFolderThatCannotBeMadeIsAWarningAndTheStoreStillSaves) {
    std::filesystem::create_directories(root / "data");
    std::ofstream(root / "data" / "cache") << "in the way";
    HarnessOptions o = test::TestAssets();
    o.dataDir = root / "data";
    {
        Harness h(o);
        ASSERT_EQ(h.Warnings().size(), 1u) << Joined(h.Warnings());
        EXPECT_NE(h.Warnings()[0].find("the cache folder " + (root / "data" / "cache").string() + " cannot be used"),
                  std::string::npos)
            << h.Warnings()[0];
        EXPECT_TRUE(h.Store().persistent());
        h.Prefs().SetInt("points", 7);
    }
    Harness again(o);
    EXPECT_EQ(again.Prefs().GetInt("points", 0), 7);
}

TEST_F(UnusableFolder, AUsableFolderGivesNoWarning) {
    HarnessOptions o = test::TestAssets();
    o.dataDir = root / "fresh" / "nested";
    Harness h(o);
    EXPECT_TRUE(h.Warnings().empty()) << Joined(h.Warnings());
    EXPECT_TRUE(std::filesystem::is_directory(root / "fresh" / "nested" / "cache"));
}

}  // namespace
}  // namespace tw
