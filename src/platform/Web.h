#pragma once
// Web GET requests. A request completes on the main thread, between frames.
#include <memory>
#include <string>

namespace tw {

class WebRequest {
public:
    explicit WebRequest(std::string url) : url_(std::move(url)) {}

    const std::string& url() const { return url_; }
    bool isDone() const { return done_; }
    // Empty when the request succeeded; otherwise a description of what failed.
    const std::string& error() const { return error_; }
    const std::string& text() const { return text_; }
    long responseCode() const { return responseCode_; }

    // Called by the web client, on the main thread.
    void Complete(long code, std::string body, std::string error) {
        responseCode_ = code;
        text_ = std::move(body);
        error_ = std::move(error);
        done_ = true;
    }

private:
    std::string url_;
    bool done_ = false;
    long responseCode_ = 0;
    std::string text_;
    std::string error_;
};

class WebClient {
public:
    virtual ~WebClient() = default;
    virtual std::shared_ptr<WebRequest> Get(const std::string& url) = 0;
};

}  // namespace tw
