// The sound device opens on a thread of its own: no frame waits for it, what is asked for
// meanwhile is played (or dropped when too old) once it opens, and a machine with no sound
// device plays silently and says so once. SDL's disk driver stands in for a sound card: it
// writes what plays to a file, at a real device's pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/WindowApp.h"
#include "backends/sdl/SdlHost.h"
#include "engine/audio/ClipData.h"
#include "engine/core/Runtime.h"
#include "platform/UI.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Holds the device's opening back until released (or 10 s, so a broken test cannot hang).
class Gate {
public:
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, 10s, [this] { return released_; });
    }
    SdlAudio::Opener Opener(std::string problem = {}) {
        return [this, problem] {
            if (!Wait()) return AudioDevice{};
            AudioDevice d = OpenMixerDevice();
            if (!problem.empty()) d.problem = problem;
            return d;
        };
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

// A clip of one constant level, so the disk file shows which clip played.
AudioClip Level(const std::string& name, float level, float seconds) {
    auto d = std::make_shared<ClipData>();
    d->name = name;
    d->samples.assign(static_cast<size_t>(seconds * float(d->sampleRate)), level);
    return {name, d};
}

// The level a clip of `level` has in the file (the mixer writes level * 32000).
int LevelInFile(float level) { return static_cast<int>(level * 32000.0f); }

class AudioOpening : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("twirlaxy-audio-open-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        file_ = dir_ / "out.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    }
    void TearDown() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
        std::filesystem::remove_all(dir_);
    }
    // The left channel of what the disk driver wrote (16-bit stereo).
    std::vector<int> FileSamples() const {
        std::ifstream in(file_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<int> left;
        for (size_t i = 0; i + 3 < bytes.size(); i += 4)
            left.push_back(int16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
        return left;
    }
    // How many samples from `from` on are within 200 of `level`.
    static int CountNear(const std::vector<int>& samples, int level, size_t from = 0) {
        int n = 0;
        for (size_t i = from; i < samples.size(); ++i) n += std::abs(samples[i] - level) < 200;
        return n;
    }
    std::filesystem::path dir_, file_;
};

struct WaitingCase {
    const char* name;
    std::chrono::milliseconds lateLimit;
    bool deferred;  // the opening starts 100 ms after the sounds were asked for
    std::function<void(SdlAudio&, const AudioSource&a, const AudioSource&b)> beforeOpen, afterOpen;
    int shotHeard;  // samples of the one-shot level expected at least (0: none at all)
    int loopLater;  // samples of the loop level expected after the first 0.25 s (0: none at all)
};

TEST_F(AudioOpening, SoundsAskedForWhileTheDeviceOpensArePlayedOrDroppedAsTheirKindWants) {
    const AudioClip shot = Level("shot", 0.25f, 0.05f), loop = Level("loop", 0.5f, 0.05f),
                    other = Level("other", 0.75f, 0.05f);
    const int shotLevel = LevelInFile(0.25f), loopLevel = LevelInFile(0.5f), otherLevel = LevelInFile(0.75f);
    const WaitingCase cases[] = {
        {"a one-shot asked for before is heard",
         10s,
         false,
         [&](SdlAudio& au, auto& a, auto&) { au.PlayOneShot(a, shot, 1); },
         {},
         1000,
         0},
        {"a one-shot older than the late limit is dropped",
         0ms,
         false,
         [&](SdlAudio& au, auto& a, auto&) { au.PlayOneShot(a, shot, 1); },
         {},
         0,
         0},
        {"a loop asked for before plays on, however late",
         0ms,
         false,
         [&](SdlAudio& au, auto& a, auto&) { au.Play(a, loop, true, 1); },
         {},
         0,
         2000},
        {"a loop stopped before the device opened stays silent",
         10s,
         false,
         [&](SdlAudio& au, auto& a, auto&) {
             au.Play(a, loop, true, 1);
             au.Stop(a);
         },
         {},
         0,
         0},
        {"stopping one waiting source leaves the others",
         10s,
         false,
         [&](SdlAudio& au, auto& a, auto& b) {
             au.Play(a, loop, true, 1);
             au.Play(b, other, true, 1);
             au.Stop(b);
         },
         {},
         0,
         2000},
        {"a source asked to play again plays only its last clip",
         10s,
         false,
         [&](SdlAudio& au, auto& a, auto&) {
             au.Play(a, other, true, 1);
             au.Play(a, loop, true, 1);
         },
         {},
         0,
         2000},
        {"a one-shot asked for before a deferred opening counts from its start",
         50ms,
         true,
         [&](SdlAudio& au, auto& a, auto&) { au.PlayOneShot(a, shot, 1); },
         {},
         1000,
         0},
        {"a one-shot after the opening plays at once",
         0ms,
         false,
         {},
         [&](SdlAudio& au, auto& a, auto&) { au.PlayOneShot(a, shot, 1); },
         1000,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file_);
        {
            Gate gate;
            SdlAudio audio(SdlAudio::Options{gate.Opener(), c.lateLimit, c.deferred});
            AudioSource a, b;  // never attached: the mixer only needs their identity
            if (c.beforeOpen) c.beforeOpen(audio, a, b);
            std::this_thread::sleep_for(c.deferred ? 100ms : 5ms);  // older than the late limit
            EXPECT_FALSE(audio.ready());
            EXPECT_EQ(audio.started(), !c.deferred);
            if (c.deferred) audio.StartOpening();
            gate.Release();
            ASSERT_TRUE(audio.open());
            ASSERT_EQ(audio.driver(), "disk");
            if (c.afterOpen) c.afterOpen(audio, a, b);
            std::this_thread::sleep_for(450ms);
        }
        const std::vector<int> out = FileSamples();
        ASSERT_GT(out.size(), 44100u / 4) << "the disk driver wrote too little to judge";
        if (c.shotHeard) EXPECT_GE(CountNear(out, shotLevel), c.shotHeard);
        else EXPECT_EQ(CountNear(out, shotLevel), 0);
        if (c.loopLater) EXPECT_GE(CountNear(out, loopLevel, 44100 / 4), c.loopLater);
        else EXPECT_EQ(CountNear(out, loopLevel), 0);
        EXPECT_EQ(CountNear(out, otherLevel), 0) << "a stopped or replaced sound was heard";
    }
}

TEST_F(AudioOpening, AtMostAFixedNumberOfOneShotsWaitTheOldestGoFirst) {
    Gate gate;
    SdlAudio audio(SdlAudio::Options{gate.Opener(), 10s});
    AudioSource a;
    // The first shot is the oldest: it is pushed out by the kMaxWaitingSounds after it.
    audio.PlayOneShot(a, Level("first", 0.75f, 0.02f), 1);
    for (size_t i = 0; i < SdlAudio::kMaxWaitingSounds; ++i) audio.PlayOneShot(a, Level("quiet", 0.0f, 0.02f), 1);
    gate.Release();
    ASSERT_TRUE(audio.open());
    std::this_thread::sleep_for(300ms);
    audio.Stop(a);
    EXPECT_EQ(CountNear(FileSamples(), LevelInFile(0.75f)), 0) << "more sounds waited than kMaxWaitingSounds";
}

struct NoDevice {
    const char* name;
    const char* driver;   // SDL_AUDIODRIVER
    bool unwritableFile;  // the disk driver's file in a folder that does not exist
};

// Without a sound device the mixer plays on SDL's dummy driver, and the console is told once.
// Picking the dummy driver must not stick: a later opening reads SDL_AUDIODRIVER again.
TEST_F(AudioOpening, WithoutASoundDeviceTheGamePlaysSilentlyAndSaysSoOnce) {
    const NoDevice cases[] = {
        {"a driver that finds no device", "disk", true},
        {"no driver that starts at all", "no-such-driver", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        const auto target = c.unwritableFile ? dir_ / "missing" / "out.raw" : file_;
        setenv("SDL_DISKAUDIOFILE", target.c_str(), 1);
        {
            std::string report;
            SdlAudio audio(&report);
            audio.Wait();
            EXPECT_TRUE(audio.open());
            EXPECT_EQ(audio.driver(), "dummy");
            auto line = audio.TakeReport();
            ASSERT_TRUE(line.has_value());
            EXPECT_EQ(line->rfind("no sound device (", 0), 0u) << *line;
            EXPECT_NE(line->find("); playing silently"), std::string::npos) << *line;
            EXPECT_EQ(report, *line);
            EXPECT_FALSE(audio.TakeReport().has_value()) << "said twice";
            AudioSource s;
            audio.PlayOneShot(s, Level("shot", 0.25f, 0.05f), 1);  // plays on nothing, harmlessly
            audio.Play(s, Level("loop", 0.5f, 0.05f), true, 1);
            audio.Stop(s);
        }
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
        SdlAudio next;
        EXPECT_EQ(next.driver(), "disk");
        EXPECT_FALSE(next.TakeReport().has_value());
    }
}

// The window opens the sound device once its first frame is shown; the frames go on while
// it is still opening, a tap's click then waits and is heard once it opens, and the console
// gets its line at the next frame.
TEST_F(AudioOpening, TheWindowsFramesNeverWaitForTheDevice) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Gate gate;
    WindowOptions o;
    o.hidden = true;
    o.scene = "DemoScene";
    o.echoLog = false;
    o.dataDir = (dir_ / "data").string();
    o.audio = {gate.Opener("test: no card"), 60s};  // a busy machine may draw slowly meanwhile
    std::unique_ptr<WindowGame> game;
    try {
        game = std::make_unique<WindowGame>(o);
    } catch (const WindowUnavailable& e) {
        gate.Release();
        GTEST_SKIP() << "no GLES 3 context here: " << e.what();
    }
    Runtime& rt = game->runtime();
    auto audioLines = [&rt] {
        int n = 0;
        for (const auto& l : rt.logLines()) n += l.rfind("audio: ", 0) == 0;
        return n;
    };
    EXPECT_FALSE(game->audio().started()) << "the opening began before the first frame";
    game->Frame(1.0f / 60, {});
    EXPECT_FALSE(game->audio().started()) << "the opening began before the first frame was shown";
    game->Present();
    EXPECT_TRUE(game->audio().started());
    Rect open = rt.world().FindPath("Canvas/OpenPopup")->GetComponent<RectTransform>()->rect();
    Vec2 px = rt.ui().CanvasToScreen(open.Center());
    game->Frame(1.0f / 60, {InputEvent::Pointer(InputEvent::Type::PointerDown, px),
                            InputEvent::Pointer(InputEvent::Type::PointerUp, px)});
    ASSERT_TRUE(rt.world().FindPath("Canvas/Popup")->activeSelf()) << "the tap did not land";
    EXPECT_FALSE(game->audio().ready());
    EXPECT_EQ(audioLines(), 0);
    gate.Release();
    game->audio().Wait();
    game->Frame(1.0f / 60, {});
    EXPECT_EQ(audioLines(), 1);
    EXPECT_NE(std::find(rt.logLines().begin(), rt.logLines().end(),
                        "audio: no sound device (test: no card); playing silently"),
              rt.logLines().end());
    std::this_thread::sleep_for(300ms);
    game.reset();
    int loud = 0;
    for (int v : FileSamples()) loud += std::abs(v) > 2000;
    EXPECT_GT(loud, 100) << "the click asked for while the device opened was not heard";
}

}  // namespace
}  // namespace tw
