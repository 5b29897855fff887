// The connectivity probe: one request per run, one answer per run, only an error text
// means "no", and a run whose owner is gone never answers.
#include <gtest/gtest.h>

#include "game/ads/ConnectivityProbe.h"
#include "support/Support.h"

namespace tw {
namespace {

// Kept outside the fixture and the caller, so an answer that arrives after its owner is gone would
// still be recorded and seen. Each fixture clears it.
std::vector<bool> answers;

class ProbeCaller : public Component {
public:
    void Ask() {
        // The run is started on this component, which makes the component its owner: when the
        // object goes, the run goes too. The callback captures nothing, so it cannot keep the
        // caller alive.
        StartCoroutine(CheckInternetConnection(engine(), [](bool isConnected) { answers.push_back(isConnected); }));
    }
};

void Register(ComponentRegistry& r) { r.Add<ProbeCaller>("ProbeCaller").Handler("Ask", &ProbeCaller::Ask); }

constexpr const char* kProbe = "http://probe.test/";

class Probe : public ::testing::Test {
protected:
    Probe() {
        answers.clear();
        // The component has to be registered and the probe's address set before the harness is
        // made, because the options are passed to it at construction.
        HarnessOptions o = test::TestAssets(Register);
        o.settings.probeUrl = kProbe;
        h = std::make_unique<Harness>(o);
        h->Load("Empty");
        caller = &h->runtime().world().CreateObject("Caller");
        h->runtime().world().AddComponent(*caller, *h->runtime().registry().Find("ProbeCaller"));
        h->runtime().world().Awaken(*caller);
    }
    void Ask() { caller->GetComponent<ProbeCaller>()->Ask(); }
    std::unique_ptr<Harness> h;
    // Owned by the world, so it is valid until the scene is left.
    GameObject* caller = nullptr;
};

TEST_F(Probe, OnlyAnErrorTextMeansNotConnected) {
    const struct {
        const char* name;
        ScriptedWeb::Answer answer;
        bool connected;
    } cases[] = {
        {"ok", {200, "<html>a big site</html>", "", 1}, true},
        {"no content", {204, "", "", 1}, true},
        {"captive portal page", {200, "<html>Log in to the hotel Wi-Fi</html>", "", 1}, true},
        {"server error", {500, "", "HTTP/1.1 500 Internal Server Error", 1}, false},
        // A reply of 400 or more is an error as the window's client reports it, even when the
        // scripted answer names no text of its own.
        {"not found, no text given", {404, "<html>gone</html>", "", 1}, false},
        {"unavailable, no text given", {503, "", "", 1}, false},
        {"below 400, no text given", {399, "", "", 1}, true},
        {"no network", {0, "", "Could not resolve host: probe.test", 1}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        h->Web().SetAnswer(kProbe, c.answer);
        Ask();
        h->Frames(3);
        EXPECT_EQ(answers, std::vector<bool>{c.connected});
    }
    h->Web().SetOffline(true);
    answers.clear();
    Ask();
    h->Frames(3);
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(Probe, TwoRunsInFlightEachAnswerOnceWithAFreshRequest) {
    h->Web().SetAnswer(kProbe, {200, "", "", 4});
    Ask();
    // The second run starts while the first still waits, since the answer takes longer than this
    // one frame.
    h->Frames(1);
    Ask();
    EXPECT_TRUE(answers.empty());
    h->Frames(10);
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    // Two requests for two answers: the second run does not share the first one's.
    EXPECT_EQ(std::count(h->Web().requested().begin(), h->Web().requested().end(), kProbe), 2);
}

TEST_F(Probe, ARunWhoseSceneWasLeftNeverAnswers) {
    h->Web().SetAnswer(kProbe, {200, "", "", 5});
    Ask();
    h->Frames(1);
    h->Load("Empty");  // the caller goes with its scene
    // Ten frames are well past the delay of 5, so a run that had survived would have answered by
    // now.
    h->Frames(10);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(h->runtime().routineCount(), 0u);
}

}  // namespace
}  // namespace tw
