#include "services/web/WebShareActions.h"

#include <filesystem>

#include "services/share/DesktopShareActions.h"

extern "C" {  // src/services/web/library.js
int tw_share_native(const char* subject, const char* text, const char* path, const char* type);
void tw_copy_text(const char* text);
int tw_download_file(const char* path, const char* type);
void tw_open_url(const char* url);
}

namespace tw {

namespace {

std::string TypeOf(const std::string& path) {
    return std::filesystem::path(path).extension() == ".png" ? "image/png" : "application/octet-stream";
}

}  // namespace

void WebShareActions::Email(const std::string& subject, const std::string& text, const std::string&) {
    tw_open_url(DesktopShareActions::MailtoUrl(subject, text).c_str());
}

void WebShareActions::CopyText(const std::string& text) { tw_copy_text(text.c_str()); }

void WebShareActions::OpenFile(const std::string& path) { tw_download_file(path.c_str(), TypeOf(path).c_str()); }

void WebShareActions::ShowFolder(const std::string& folder) {
    // The picture the sheet shows is the newest file of the folder it is in.
    std::error_code ec;
    std::filesystem::path newest;
    std::filesystem::file_time_type when{};
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && (newest.empty() || entry.last_write_time(ec) > when)) {
            newest = entry.path();
            when = entry.last_write_time(ec);
        }
    if (!newest.empty()) OpenFile(newest.string());
}

bool WebShareActions::SystemShare(const ShareContent& content) {
    const std::string type = content.mimeType.empty() ? TypeOf(content.file) : content.mimeType;
    return tw_share_native(content.subject.c_str(), content.text.c_str(), content.file.c_str(), type.c_str()) != 0;
}

}  // namespace tw
