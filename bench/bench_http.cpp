// The main thread's cost of web requests: 100 GETs to a loopback server issued in one
// frame and completed over the following frames, against the same frames with none.
// The transfers run on the client's worker thread; only Get() and Pump() touch the main
// thread, and CPU time here is the main thread's own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "services/http/HttpWebClient.h"
#include "support/LoopbackServer.h"

namespace {

constexpr int kFrames = 60;  // one second of frames at 60 fps
constexpr int kRequests = 100;

tw::test::LoopbackServer& Server() {
    static tw::test::LoopbackServer server([](httplib::Server& s) {
        s.set_keep_alive_max_count(1);  // one request a connection, as the client makes them
        s.Get("/", [](const auto&, auto& res) { res.set_content("<html>probe</html>", "text/html"); });
    });
    return server;
}

// A frame of the game's loop as far as the web goes: hand over what finished, then wait
// for the next vsync (a millisecond here, so the worker gets time to run).
void Frame(tw::HttpWebClient& web) {
    web.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_Baseline_FramesWithoutRequests(benchmark::State& state) {
    tw::HttpWebClient web;
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f) Frame(web);
}
BENCHMARK(BM_Baseline_FramesWithoutRequests)->Unit(benchmark::kMillisecond);

void BM_Frames_With100LoopbackRequests(benchmark::State& state) {
    tw::HttpWebClient web;
    const std::string url = Server().Url("/");
    int unfinished = 0;
    for (auto _ : state) {
        std::vector<std::shared_ptr<tw::WebRequest>> requests;
        requests.reserve(kRequests);
        for (int i = 0; i < kRequests; ++i) requests.push_back(web.Get(url));
        for (int f = 0; f < kFrames; ++f) Frame(web);
        for (auto& r : requests) unfinished += r->isDone() ? 0 : 1;
    }
    // Requests still running after the second of frames, per iteration: 0 when the
    // figure is what it says.
    state.counters["unfinished"] = benchmark::Counter(unfinished, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Frames_With100LoopbackRequests)->Unit(benchmark::kMillisecond);

}  // namespace
