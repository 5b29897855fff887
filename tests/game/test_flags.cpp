// The process-wide flags and the click sound.
#include <gtest/gtest.h>

#include "game/state/ClickSound.h"
#include "game/state/GameConstantsController.h"
#include "platform/Engine.h"
#include "platform/Registry.h"
#include "support/Support.h"

namespace tw {
namespace {

// A controller with the usual click: its handler plays the click first.
class ClickTester : public Component {
public:
    AudioClip buttonClickClip;
    void Awake() override { musicSource = GetComponent<AudioSource>(); }
    void Press() { PlayClick(musicSource, buttonClickClip); }

private:
    AudioSource* musicSource = nullptr;
};

void Register(ComponentRegistry& r) {
    r.Add<ClickTester>("ClickTester").Field("buttonClickClip", &ClickTester::buttonClickClip);
}

int OneShots(const Harness& h) {
    int n = 0;
    for (auto& e : h.Audio()) n += e.kind == AudioEvent::Kind::OneShot && e.clip == "audio/click";
    return n;
}

// Plays for the object at `path` that were not stopped again.
bool Playing(const Harness& h, const std::string& path) {
    bool on = false;
    for (auto& e : h.Audio())
        if (e.source == path)
            on = e.kind == AudioEvent::Kind::Play ? true : e.kind == AudioEvent::Kind::Stop ? false : on;
    return on;
}

class Flags : public ::testing::Test {
protected:
    Harness h{test::TestAssets(Register)};
};

TEST_F(Flags, StartFromTheirLaunchValuesInEveryProcess) {
    GameConstantsController::IS_AUDIO_ENABLED = true;
    GameConstantsController::RANDOM_NUMBER = 6;
    GameConstantsController::IS_DB_ERROR = true;
    GameConstantsController::IS_DB_DATA_FETCHED = true;
    h.Prefs().SetInt("points", 12);
    h.Relaunch();
    EXPECT_FALSE(GameConstantsController::IS_AUDIO_ENABLED);
    EXPECT_EQ(GameConstantsController::RANDOM_NUMBER, 0);
    EXPECT_FALSE(GameConstantsController::IS_DB_ERROR);
    EXPECT_FALSE(GameConstantsController::IS_DB_DATA_FETCHED);
    EXPECT_EQ(h.Prefs().GetInt("points", 0), 12);  // stored values are not flags
}

TEST_F(Flags, TheClickIsSilentUntilTheSoundFlagIsOnAndOverlapsWhenItIs) {
    h.Load("Clicker");
    auto* c = h.Object("Controller").GetComponent<ClickTester>();
    c->Press();  // before the home scene has ever opened
    EXPECT_EQ(OneShots(h), 0);
    GameConstantsController::IS_AUDIO_ENABLED = true;
    c->Press();
    c->Press();
    EXPECT_EQ(OneShots(h), 2);  // two one-shots on the same source, the second not cutting the first
    // Flag off again: silent again.
    GameConstantsController::IS_AUDIO_ENABLED = false;
    c->Press();
    EXPECT_EQ(OneShots(h), 2);
}

class EffectSound : public ::testing::TestWithParam<const char*> {};

TEST_P(EffectSound, IsSilencedAtCreationOnlyWhileTheFlagIsOff) {
    Harness h(test::TestAssets());
    h.Load("Empty");
    GameObject& quiet = h.runtime().Instantiate(GetParam());
    quiet.SetName("Quiet");
    h.Frames(2);
    EXPECT_FALSE(Playing(h, "Quiet"));

    GameConstantsController::IS_AUDIO_ENABLED = true;
    GameObject& loud = h.runtime().Instantiate(GetParam());
    loud.SetName("Loud");
    h.Frames(2);
    EXPECT_TRUE(Playing(h, "Loud"));
    // The decision is taken once: the flag changing later touches neither.
    GameConstantsController::IS_AUDIO_ENABLED = false;
    h.Frames(2);
    EXPECT_TRUE(Playing(h, "Loud"));
    EXPECT_FALSE(Playing(h, "Quiet"));
}

// The order of the two components on the object does not matter.
INSTANTIATE_TEST_SUITE_P(ComponentOrder, EffectSound, ::testing::Values("SoundyEffect", "SoundyEffectSourceFirst"));

}  // namespace
}  // namespace tw
