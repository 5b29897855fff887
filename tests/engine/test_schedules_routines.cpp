// Method calls by name on schedules, and routines across frames.
#include <gtest/gtest.h>

#include "platform/Engine.h"
#include "support/Support.h"

namespace tw {
namespace {

// Checks method calls scheduled by name, and coroutines that wait across frames, through a
// component whose methods append what ran, in which frame and at what game time to one shared
// list. The fixture empties that list, loads a scene and finds the component. A test then starts
// schedules or routines, moves the harness clock on and reads the list back, so the order of
// entries is the order in which things ran.
struct Stamp {
    std::string what;
    std::int64_t frame;
    double time;
};
std::vector<Stamp> stamps;

class Ticker : public Component {
public:
    void Tick() { Note("tick"); }
    void Once() { Note("once"); }
    void Note(const std::string& what) { stamps.push_back({what, engine().time().frameCount, engine().time().time}); }

    Routine EndOfFrame() {
        Note("before");
        co_await WaitForEndOfFrame{};
        Note("end of frame");
    }
    Routine Sleep(float s) {
        co_await WaitForSeconds(s);
        Note("woke");
    }
    // The address comes by value because a coroutine keeps its own copy of a value parameter. A
    // reference could dangle after the first wait, since the callers pass temporaries.
    Routine Fetch(std::string url) {
        auto req = engine().web().Get(url);
        co_await WaitForRequest(req);
        Note(req->error().empty() ? "got " + req->text() : "failed " + req->error());
    }
    static void Register(ComponentRegistry& r) {
        // These strings are the names that Invoke and InvokeRepeating look up. Routines need no
        // entry, as the tests call them directly.
        r.Add<Ticker>("Ticker").Method("Tick", &Ticker::Tick).Method("Once", &Ticker::Once);
    }
};

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        // The list outlives a single test, so entries of the previous one would spoil the counts.
        stamps.clear();
        h.Load("Timers");
        ticker = h.Object("Clock").GetComponent<Ticker>();
    }
    std::vector<double> Times(const std::string& what) {
        std::vector<double> t;
        for (auto& s : stamps)
            if (s.what == what) t.push_back(s.time);
        return t;
    }
    Harness h{test::TestAssets(Ticker::Register)};
    // Belongs to the loaded scene, not to the fixture. It must not be used after another Load or
    // DestroySelf.
    Ticker* ticker = nullptr;
};

TEST_F(Timers, RepeatingScheduleCallsFirstAfterTheDelayThenEveryPeriod) {
    ticker->InvokeRepeating("Tick", 1.0f, 0.5f);
    ticker->Invoke("Once", 0.25f);
    // Ends between the ticks at 2.5 and 3.0, so a call one frame late cannot change the count.
    h.Seconds(2.6);
    auto ticks = Times("tick");
    ASSERT_EQ(ticks.size(), 4u);  // 1.0, 1.5, 2.0, 2.5
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], 1.0 + 0.5 * double(i), 1.0 / 60 + 1e-6);
    ASSERT_EQ(Times("once").size(), 1u);
    EXPECT_NEAR(Times("once")[0], 0.25, 1.0 / 60 + 1e-6);
    // Sixty frames of 1/60 s make exactly one second: the call is not a frame late.
    EXPECT_EQ(stamps[1].frame, 60);
}

// Most frames have nothing due, and find so without looking. Whatever is added or
// cancelled in between, a call still comes in the first frame at or after its time.
TEST_F(Timers, CallsAddedOrCancelledBetweenDueTimesStillComeOnTime) {
    ticker->InvokeRepeating("Tick", 1.0f, 1.0f);
    h.Seconds(0.2);
    ticker->Invoke("Once", 0.1f);  // sooner than anything waiting
    h.Seconds(0.2);
    ticker->CancelInvoke("Tick");
    // Twelve frames, twelve more and this one make 25/60, about 0.417 s. Adding the 0.5 s delay
    // below gives the 0.9167 expected of the first new tick.
    h.Frames(1);
    EXPECT_EQ(h.runtime().scheduleCount(), 0u) << "a cancelled call is dropped by the next frame";
    ticker->InvokeRepeating("Tick", 0.5f, 0.25f);  // from about 0.42 s
    // Ends at about 1.417 s, just when the third tick is due; a shorter run would lose it.
    h.Seconds(1.0);
    ASSERT_EQ(Times("once").size(), 1u);
    EXPECT_NEAR(Times("once")[0], 0.3, 1.0 / 60 + 1e-6);
    const auto ticks = Times("tick");
    ASSERT_EQ(ticks.size(), 3u);  // about 0.92, 1.17, 1.42: none at 1.0 from the cancelled one
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], 0.9167 + 0.25 * double(i), 1.0 / 60 + 1e-3);
}

TEST_F(Timers, SchedulesEndWithTheirComponent) {
    ticker->InvokeRepeating("Tick", 0.1f, 0.1f);
    h.Seconds(0.35);
    size_t before = stamps.size();
    EXPECT_EQ(before, 3u);
    ticker->DestroySelf();
    h.Seconds(1);
    EXPECT_EQ(stamps.size(), before);
    EXPECT_EQ(h.runtime().scheduleCount(), 0u);
}

TEST_F(Timers, AnUnknownMethodNameIsAClearError) {
    try {
        // No frame runs here, so the name has to be checked when scheduling, not when the call
        // falls due.
        ticker->InvokeRepeating("Tock", 1, 1);
        FAIL() << "expected an error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Ticker has no schedulable method 'Tock'"), std::string::npos) << e.what();
    }
}

TEST_F(Timers, RoutineResumesAtTheEndOfTheSameFrameAfterDrawing) {
    h.Frames(1);
    std::int64_t frameBefore = h.runtime().time().frameCount;
    ticker->StartCoroutine(ticker->EndOfFrame());
    ASSERT_EQ(stamps.size(), 1u);  // ran up to its first wait at once
    bool sawDraw = false;
    // The callback runs while drawing and must find just the "before" entry. The second one has to
    // be there once Frame returns.
    h.runtime().Frame(1.0f / 60, {}, [&] { sawDraw = stamps.size() == 1; });
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_TRUE(sawDraw) << "the routine resumed before drawing";
    EXPECT_EQ(stamps[1].frame, frameBefore + 1);
}

TEST_F(Timers, RoutineSleepsForGameTime) {
    ticker->StartCoroutine(ticker->Sleep(0.5f));
    h.Seconds(0.4);
    EXPECT_TRUE(Times("woke").empty());
    h.Seconds(0.2);
    ASSERT_EQ(Times("woke").size(), 1u);
    EXPECT_NEAR(Times("woke")[0], 0.5, 1.0 / 60 + 1e-6);
}

TEST_F(Timers, ARoutineOfADestroyedOwnerNeverResumes) {
    ticker->StartCoroutine(ticker->Sleep(0.2f));
    ticker->StartCoroutine(ticker->EndOfFrame());
    h.Load("Timers");  // the old Clock goes with its scene
    h.Seconds(1);
    // Looks for the names, as EndOfFrame has already noted "before" and the list is not empty.
    EXPECT_TRUE(Times("woke").empty());
    EXPECT_TRUE(Times("end of frame").empty());
    EXPECT_EQ(h.runtime().routineCount(), 0u);
}

TEST_F(Timers, RoutineWaitsForAWebRequestEitherWay) {
    h.Web().SetAnswer("http://probe.test/ok", {200, "fine", "", 3});
    ticker->StartCoroutine(ticker->Fetch("http://probe.test/ok"));
    ticker->StartCoroutine(ticker->Fetch("http://unknown.test/"));
    h.Frames(2);
    // The request started second ends first: entries follow completion, not start.
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps[0].what, "failed Cannot connect to destination host");
    h.Frames(2);
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[1].what, "got fine");
}

}  // namespace
}  // namespace tw
