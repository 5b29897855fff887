/*
 * Collects a share step by step and presents it as one ShareContent. NewShare() makes a request,
 * its setters return the request itself so that calls can be chained, and Share() checks that
 * something was gathered, settles the type and calls present_. Each setter overwrites the earlier
 * value.
 */
#include "services/share/SharePlugin.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tw {

std::string ShareMimeType(const std::string& path, const std::string& declared) {
    if (!declared.empty()) return declared;
    // "/tmp/Shot.JPG" gives ".JPG", then ".jpg", then "image/jpeg". A file named just ".png" has
    // no extension by the library's rules and gets the general type.
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    return "application/octet-stream";
}

class SharePlugin::Request final : public ShareRequest {
public:
    // The callbacks are copied, so a request does not depend on the plug-in still existing when
    // Share() is called.
    explicit Request(SharePlugin& owner) : present_(owner.present_), logError_(owner.logError_) {}

    ShareRequest& AddFile(const std::string& absolutePath, const std::string& mimeType) override {
        std::error_code ec;
        // With the error_code overload, a path that cannot be examined counts as missing instead
        // of throwing. A folder is refused too, and a refused path leaves an earlier file in
        // place.
        if (absolutePath.empty() || !std::filesystem::is_regular_file(absolutePath, ec)) {
            if (logError_)
                logError_("share: the file '" + absolutePath + "' does not exist; it is left out of the share");
            return *this;
        }
        // The game shares one picture; a second file takes the place of the first.
        file_ = absolutePath;
        // Replaced together with the path, even by an empty type, so that a second file never
        // inherits the first one's type.
        mime_ = mimeType;
        return *this;
    }
    ShareRequest& SetSubject(const std::string& subject) override {
        subject_ = subject;
        return *this;
    }
    ShareRequest& SetText(const std::string& text) override {
        text_ = text;
        return *this;
    }
    void Share() override {
        if (file_.empty() && subject_.empty() && text_.empty()) {
            if (logError_) logError_("share: nothing to share (no file, subject or text)");
            return;
        }
        ShareContent c;
        c.subject = subject_;
        c.text = text_;
        c.file = file_;
        if (!file_.empty()) c.mimeType = ShareMimeType(file_, mime_);
        else c.mimeType = "text/plain";
        if (present_) present_(c);
    }

private:
    std::function<void(const ShareContent&)> present_;
    LogSink logError_;
    std::string file_, mime_, subject_, text_;
};

SharePlugin::SharePlugin(std::function<void(const ShareContent&)> present, LogSink logError)
    : present_(std::move(present)), logError_(std::move(logError)) {}

std::unique_ptr<ShareRequest> SharePlugin::NewShare() { return std::make_unique<Request>(*this); }

}  // namespace tw
