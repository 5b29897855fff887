/*
 * Answers the engine's calls from memory instead of devices: audio calls become list entries, web
 * requests are matched against prepared answers, and a screenshot is one flat colour. The outcome
 * of a request is settled in Get but held in inFlight_ until Pump has counted its delay down, so
 * no request completes inside Get. The recorder and the capture depend on Attach: without it
 * events carry frame 0 and the image is empty.
 */
#include "backends/headless/HeadlessHost.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "engine/image/PngEncoder.h"
#include "platform/Camera.h"

namespace tw {

void RecordingAudio::PlayOneShot(const AudioSource& source, const AudioClip& clip, float) {
    events_.push_back({AudioEvent::Kind::OneShot, frame(), source.gameObject().path(), clip.name, false});
}
void RecordingAudio::Play(const AudioSource& source, const AudioClip& clip, bool loop, float) {
    events_.push_back({AudioEvent::Kind::Play, frame(), source.gameObject().path(), clip.name, loop});
}
void RecordingAudio::Stop(const AudioSource& source) {
    // Stop is given no clip, so the name recorded is that of the source's own clip at this moment.
    events_.push_back({AudioEvent::Kind::Stop, frame(), source.gameObject().path(), source.clip.name, false});
}

std::shared_ptr<WebRequest> ScriptedWeb::Get(const std::string& url) {
    requested_.push_back(url);
    auto req = std::make_shared<WebRequest>(url);
    Answer a;
    if (offline_) {
        a.error = "Cannot resolve destination host";
        a.code = 0;
    } else if (auto it = answers_.find(url); it != answers_.end()) {
        // A copy: a later SetAnswer or SetOffline affects new requests, not those already in
        // flight.
        a = it->second;
        if (a.error.empty() && a.code >= 400) a.error = StatusLine(a.code);  // as the real client says
    } else {
        a.error = "Cannot connect to destination host";
        a.code = 0;
    }
    inFlight_.push_back({req, a, std::max(0, a.delayFrames)});
    return req;
}

std::string ScriptedWeb::StatusLine(long code) {
    static const std::map<long, const char*> reasons = {
        {400, "Bad Request"},        {401, "Unauthorized"},          {403, "Forbidden"},   {404, "Not Found"},
        {405, "Method Not Allowed"}, {408, "Request Timeout"},       {410, "Gone"},        {413, "Payload Too Large"},
        {429, "Too Many Requests"},  {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    auto it = reasons.find(code);
    return it == reasons.end() ? "HTTP " + std::to_string(code) : "HTTP/1.1 " + std::to_string(code) + " " + it->second;
}

void ScriptedWeb::Pump() {
    for (auto it = inFlight_.begin(); it != inFlight_.end();) {
        // The count is tested before it is lowered. With a delay of 1 the first Pump after Get
        // sees 1 and passes on, and the second sees 0 and completes the request; a delay of 0
        // completes at the first Pump.
        if (it->framesLeft-- > 0) {
            ++it;
            continue;
        }
        it->request->Complete(it->answer.code, it->answer.body, it->answer.error);
        it = inFlight_.erase(it);
    }
}

RgbImage HeadlessCapture::ReadScreen() {
    RgbImage img;
    if (!engine_) return img;
    img.width = engine_->app().screenWidth();
    img.height = engine_->app().screenHeight();
    Color bg{0, 0, 0, 1};
    if (Camera* cam = engine_->mainCamera()) bg = cam->background;
    // Rounds to the nearest byte: 0.5 becomes 127.5, plus 0.5 is 128. The clamp comes first
    // because a value above 1 would not fit the byte.
    auto to8 = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    img.pixels.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 3);
    for (size_t i = 0; i < img.pixels.size(); i += 3) {
        img.pixels[i] = to8(bg.r);
        img.pixels[i + 1] = to8(bg.g);
        img.pixels[i + 2] = to8(bg.b);
    }
    return img;
}

std::vector<std::uint8_t> HeadlessCapture::EncodePNG(const RgbImage& image) { return EncodePng(image); }

}  // namespace tw
