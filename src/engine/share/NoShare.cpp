/*
 * Takes every call of a share request and drops what it is given, so a caller can build one
 * without asking first; the refusal comes only at Share, as one logged line if a sink was set,
 * while both Java calls throw at once.
 */
#include "engine/share/NoShare.h"

namespace tw {

namespace {

class NoShareRequest final : public ShareRequest {
public:
    explicit NoShareRequest(const LogSink& logError) : logError_(logError) {}
    ShareRequest& AddFile(const std::string&, const std::string&) override { return *this; }
    ShareRequest& SetSubject(const std::string&) override { return *this; }
    ShareRequest& SetText(const std::string&) override { return *this; }
    void Share() override {
        if (logError_) logError_("there is no share sheet here: nothing was shared");
    }

private:
    // Held by value, so a request keeps its sink after the sheet is gone.
    LogSink logError_;
};

}  // namespace

std::unique_ptr<ShareRequest> NoShareSheet::NewShare() { return std::make_unique<NoShareRequest>(logError_); }

std::shared_ptr<JavaClass> NoJava::GetClass(const std::string& name) {
    throw JavaError("java.lang.ClassNotFoundException: " + name + " (there is no Java here)");
}

std::shared_ptr<JavaObject> NoJava::CurrentActivity() { throw JavaError("there is no Java activity here"); }

}  // namespace tw
