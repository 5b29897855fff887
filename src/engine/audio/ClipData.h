#pragma once
// Sound clips are synthesised from the parameters in assets/audio/*.json, so no
// recorded sound ships with the game.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tw {

struct ClipData {
    std::string name;
    int sampleRate = 44100;
    std::vector<float> samples;  // mono, -1..1
    float seconds() const { return samples.empty() ? 0.0f : float(samples.size()) / float(sampleRate); }
};

// Builds a clip from its description. Throws std::invalid_argument on bad parameters,
// with a message that starts with the parameter's JSON path ("/seconds: ...").
ClipData SynthesizeClip(const std::string& name, const nlohmann::json& params);

}  // namespace tw
