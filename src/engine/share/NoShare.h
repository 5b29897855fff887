#pragma once
// The share sheet and the Java bridge of a runtime that was given none: a share is
// refused with an error in the console, and every Java class is missing.
#include <string>

#include "platform/Java.h"
#include "platform/Log.h"
#include "platform/Share.h"

namespace tw {

class NoShareSheet final : public ShareSheet {
public:
    explicit NoShareSheet(LogSink logError) : logError_(std::move(logError)) {}
    std::unique_ptr<ShareRequest> NewShare() override;

private:
    LogSink logError_;
};

class NoJava final : public JavaBridge {
public:
    std::shared_ptr<JavaClass> GetClass(const std::string& name) override;
    std::shared_ptr<JavaObject> CurrentActivity() override;
};

}  // namespace tw
