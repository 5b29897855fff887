#pragma once
// An HTTP server on 127.0.0.1 at a free port, for tests that need a real peer. It
// starts in the constructor (the port is bound before it returns) and stops in the
// destructor. Nothing but the loopback address is ever used.
#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace tw::test {

class LoopbackServer {
public:
    // `routes` registers the handlers on the server before it starts.
    template <class Routes>
    explicit LoopbackServer(Routes&& routes) {
        routes(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        // The socket listens from here on: connections wait in its backlog until the
        // accept loop runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LoopbackServer() {
        // stop() only reaches a running accept loop: let it start first.
        for (int i = 0; i < 5000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    httplib::Server& server() { return server_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tw::test
