/*
 * Turns a clip's JSON parameters into mono float samples. Param reads each number with a default
 * and a range, and the kind then picks one of four generators, which fill a buffer sized
 * beforehand. The noise starts from the same seed on each call, so equal parameters give equal
 * samples. A bad parameter throws, so no partly filled clip is returned.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/audio/ClipData.h"
#include "platform/Math.h"

namespace tw {

namespace {

// Errors start with the parameter's JSON path, "/seconds: ...".
float Param(const nlohmann::json& p, const char* key, float def, float lo, float hi) {
    if (!p.contains(key)) return def;
    const std::string where = std::string("/") + key + ": ";
    if (!p[key].is_number()) throw std::invalid_argument(where + "expected a number");
    // A number beyond any float is refused before it is made one.
    const double d = p[key].get<double>();
    // A NaN fails this comparison too. The cast below is made only when the value fits, as
    // converting a double outside the float range is undefined.
    const bool fits = std::fabs(d) <= double(std::numeric_limits<float>::max());
    const float v = fits ? static_cast<float>(d) : 0.0f;
    if (!fits || !(v >= lo && v <= hi))
        throw std::invalid_argument(where + "must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
    return v;
}

// A tiny deterministic noise source, so the same file always makes the same clip.
struct Noise {
    std::uint32_t s = 0x9E3779B9u;
    float Next() {
        // An xorshift step: a nonzero state does not turn into zero, so the sequence cannot get
        // stuck.
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return float(s) / 2147483648.0f - 1.0f;
    }
};

}  // namespace

ClipData SynthesizeClip(const std::string& name, const nlohmann::json& p) {
    if (!p.is_object()) throw std::invalid_argument("/: a clip is an object of parameters");
    if (p.contains("kind") && !p["kind"].is_string()) throw std::invalid_argument("/kind: expected a string");
    const std::string kind = p.contains("kind") ? p["kind"].get<std::string>() : "";
    ClipData clip;
    clip.name = name;
    const float rate = float(clip.sampleRate);
    float seconds = Param(p, "seconds", 0.05f, 0.001f, 30.0f);
    float gain = Param(p, "gain", 0.8f, 0.0f, 1.0f);
    // Rounds down: 0.05 s at 44100 Hz gives 2205 samples. The shortest clip, 0.001 s, still has
    // 44, so n is not zero.
    size_t n = static_cast<size_t>(seconds * rate);
    clip.samples.resize(n);
    Noise noise;
    if (kind == "click") {
        // A short pitched tick with a noisy attack: crisp, not harsh.
        float freq = Param(p, "frequency", 1800.0f, 50.0f, 15000.0f);
        float decay = Param(p, "decay", 60.0f, 1.0f, 1000.0f);
        for (size_t i = 0; i < n; ++i) {
            float t = float(i) / rate;
            float env = std::exp(-decay * t);
            float tone = std::sin(2 * kPi * freq * t) * 0.7f + std::sin(2 * kPi * freq * 2.01f * t) * 0.2f;
            float attack = t < 0.003f ? noise.Next() * (1 - t / 0.003f) * 0.6f : 0.0f;
            clip.samples[i] = gain * env * (tone + attack);
        }
    } else if (kind == "tone") {
        float freq = Param(p, "frequency", 440.0f, 20.0f, 15000.0f);
        float to = Param(p, "frequencyTo", freq, 20.0f, 15000.0f);
        float phase = 0;
        for (size_t i = 0; i < n; ++i) {
            // Here t is the progress through the clip, from 0 to 1, and not seconds.
            float t = float(i) / float(n);
            // Adding up the phase lets the frequency slide from freq to to without a jump in the
            // wave.
            phase += 2 * kPi * (freq + (to - freq) * t) / rate;
            // Fades in over the first 2% (t * 50 reaches 1 at 0.02) and out over the last 5%.
            float env = std::min(1.0f, std::min(t * 50.0f, (1 - t) * 20.0f));
            clip.samples[i] = gain * env * std::sin(phase);
        }
    } else if (kind == "hum") {
        // A soft looping pad: a few detuned partials with slow beating.
        float freq = Param(p, "frequency", 110.0f, 20.0f, 2000.0f);
        for (size_t i = 0; i < n; ++i) {
            float t = float(i) / rate;
            float v = std::sin(2 * kPi * freq * t) + 0.5f * std::sin(2 * kPi * freq * 1.5f * t + 0.3f) +
                      0.25f * std::sin(2 * kPi * freq * 2.003f * t);
            // The partials add up to at most 1.75, and 0.4 of that is 0.7, so the hum stays below
            // the gain.
            clip.samples[i] = gain * 0.4f * v;
        }
    } else if (kind == "crackle") {
        // Electric crackle: sparse noise bursts over a faint buzz, for looping.
        float density = Param(p, "density", 30.0f, 1.0f, 500.0f);
        float burst = 0;
        for (size_t i = 0; i < n; ++i) {
            float t = float(i) / rate;
            // Next is spread over -1..1, so this holds with a chance of density / rate for each
            // sample: a density of 30 starts about 30 bursts a second.
            if (noise.Next() > 1.0f - 2.0f * density / rate) burst = 1.0f;
            // A burst halves in about 277 samples, roughly 6 ms.
            burst *= 0.9975f;
            float buzz = std::sin(2 * kPi * 100.0f * t) * 0.15f;
            clip.samples[i] = gain * (noise.Next() * burst * 0.8f + buzz * 0.5f);
        }
    } else {
        throw std::invalid_argument("/kind: unknown clip kind '" + kind.substr(0, 60) +
                                    "' (click, tone, hum or crackle)");
    }
    return clip;
}

}  // namespace tw
