#pragma once
// The key-value preference store as the game sees it: typed reads that always
// carry a default, and writes that are visible to the very next read.
#include <string>

namespace tw {

class Preferences {
public:
    virtual ~Preferences() = default;

    virtual int GetInt(const std::string& key, int defaultValue) = 0;
    virtual void SetInt(const std::string& key, int value) = 0;

    virtual float GetFloat(const std::string& key, float defaultValue) = 0;
    virtual void SetFloat(const std::string& key, float value) = 0;

    virtual std::string GetString(const std::string& key, const std::string& defaultValue) = 0;
    virtual void SetString(const std::string& key, const std::string& value) = 0;
};

}  // namespace tw
