#pragma once
// The desktop's share-sheet plug-in: the ShareSheet that the game's plug-in calls reach.
// A request gathers one file, a subject and a text; Share() hands them, as one
// ShareContent, to `present` (the window's share-sheet overlay, or a recorder).
//
// A file is checked as it is added: one that does not exist then is left out, with one
// error line naming it through `logError`; the rest of the request is shared as usual. An
// empty type is decided from the file's extension (ShareMimeType); a share of text alone is
// "text/plain". A request with nothing at all in it is not shared (one error line).
#include <functional>
#include <memory>
#include <string>

#include "platform/Log.h"
#include "platform/Share.h"

namespace tw {

// The type a shared file is declared as: `declared` when it is not empty, otherwise from
// the extension (any case): .png "image/png", .jpg and .jpeg "image/jpeg", anything else
// "application/octet-stream".
std::string ShareMimeType(const std::string& path, const std::string& declared = "");

class SharePlugin final : public ShareSheet {
public:
    SharePlugin(std::function<void(const ShareContent&)> present, LogSink logError);

    std::unique_ptr<ShareRequest> NewShare() override;

private:
    class Request;
    std::function<void(const ShareContent&)> present_;
    LogSink logError_;
};

}  // namespace tw
