// twirlaxy-db: the LAN database server for a household or a classroom.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <pthread.h>

#include "dbserver/DbServer.h"

namespace {

// Turns the command line into server options, starts the database server and then sits in the main
// thread until a stop signal arrives. Arguments are checked first, then the rules file is read,
// then signals are blocked, and only then is the server built, because its threads must start with
// that signal mask. A bad command line exits with 2, a failed start with 1, and a requested stop
// with 0. Standard output carries just the help text or the listening line; problems and the
// server's log go to standard error.
constexpr const char* kUsage =
    "usage: twirlaxy-db --data-dir DIR [--listen HOST:PORT] [--rules FILE] [--api-key KEY] [--keep-alive SECONDS]\n"
    "                   [--allow-origin ORIGIN]...\n"
    "\n"
    "Serves the game's leaderboard database and its sign-in on the local network.\n"
    "  --listen HOST:PORT     where to listen (default 127.0.0.1:8090; 0.0.0.0:8090 for the whole network,\n"
    "                         port 0 for any free port)\n"
    "  --data-dir DIR         where the database, the accounts and the signing key are kept (made if missing)\n"
    "  --rules FILE           the access rules (default: the shipped database.rules.json)\n"
    "  --api-key KEY          the key sign-in calls must carry (default: any non-empty key)\n"
    "  --keep-alive SECONDS   keep-alive period of event streams (default 30)\n"
    "  --allow-origin ORIGIN  let web pages from ORIGIN (such as http://127.0.0.1:8080, or * for any) use\n"
    "                         the server from a browser; may be repeated (default: none)\n"
    "  --help                 this text\n";

int Usage(const std::string& problem) {
    std::cerr << "twirlaxy-db: " << problem << "\n\n" << kUsage;
    return 2;
}

// Accepts plain decimal digits alone, so a sign, a space or a trailing letter is refused. The
// nine-digit cap keeps v at 999999999 or less, which fits even a 32-bit long, so the sum cannot
// overflow. On failure out keeps its old value.
bool ParseInt(const std::string& text, long min, long max, long& out) {
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tw::DbServerOptions options;
    options.port = 8090;
    std::string rulesFile;
    bool haveDataDir = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Names are checked before the value is fetched, so a mistyped last argument is reported
        // as unknown, not as lacking a value. It also leaves --keep-alive as the one name that can
        // reach the final else below; a new option must be added in both places.
        if (arg != "--listen" && arg != "--data-dir" && arg != "--rules" && arg != "--api-key" &&
            arg != "--keep-alive" && arg != "--allow-origin")
            return Usage("unknown argument '" + arg + "'");
        if (i + 1 >= argc) return Usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--listen") {
            const auto colon = value.rfind(':');
            long port = 0;
            if (colon == std::string::npos || colon == 0 || !ParseInt(value.substr(colon + 1), 0, 65535, port))
                return Usage("--listen takes HOST:PORT (a port from 0 to 65535), not '" + value + "'");
            options.host = value.substr(0, colon);
            options.port = static_cast<int>(port);
        } else if (arg == "--data-dir") {
            if (value.empty()) return Usage("--data-dir needs a folder");
            options.dataDir = value;
            haveDataDir = true;
        } else if (arg == "--rules") {
            rulesFile = value;
        } else if (arg == "--api-key") {
            if (value.empty()) return Usage("--api-key needs a key");
            options.apiKey = value;
        } else if (arg == "--allow-origin") {
            if (std::string problem; !tw::DbServer::ValidOrigin(value, problem))
                return Usage("--allow-origin takes * or scheme://host[:port] (http or https), and '" + value + "' " +
                             problem);
            // Repeats add up here, whereas for the other options the last value given wins.
            options.allowedOrigins.push_back(value);
        } else {
            long seconds = 0;
            if (!ParseInt(value, 1, 3600, seconds)) return Usage("--keep-alive takes whole seconds from 1 to 3600");
            options.keepAlive = std::chrono::seconds(seconds);
        }
    }
    // Checked after the loop so that --help works without a data folder.
    if (!haveDataDir) return Usage("--data-dir is required");
    if (!rulesFile.empty()) {
        std::ifstream in(rulesFile, std::ios::binary);
        std::ostringstream text;
        if (!in || !(text << in.rdbuf())) {
            std::cerr << "twirlaxy-db: " << rulesFile << ": cannot be read\n";
            return 1;
        }
        options.rulesJson = text.str();
        if (options.rulesJson.empty()) {
            std::cerr << "twirlaxy-db: " << rulesFile << ": is empty\n";
            return 1;
        }
    }
    options.log = [](const std::string& line) { std::cerr << "twirlaxy-db: " << line << std::endl; };

    // SIGINT and SIGTERM are taken by sigwait below, in no thread of the server.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits its creator's mask, so this must come before the server exists.
    // Otherwise a signal could reach a server thread and end the process by default action,
    // without Stop().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Copied now because options is moved from on the next line and the host is still printed
    // later.
    const std::string host = options.host;
    tw::DbServer server(std::move(options));
    std::string error;
    if (!server.Start(error)) {
        const bool aboutRules = error.rfind("rules", 0) == 0 || error.rfind("the rules", 0) == 0;
        std::cerr << "twirlaxy-db: " << (aboutRules && !rulesFile.empty() ? rulesFile + ": " : "") << error << "\n";
        return 1;
    }
    // The port is asked of the server because with port 0 the real one is known only after Start.
    // The flush lets a program reading through a pipe see the line at once.
    std::cout << "listening on " << host << ":" << server.port() << std::endl;

    int signal = 0;
    // A signal that came in since the mask was set is still pending, so this returns at once for
    // it.
    sigwait(&stopSignals, &signal);
    std::cerr << "twirlaxy-db: stopping (" << (signal == SIGINT ? "SIGINT" : "SIGTERM") << ")" << std::endl;
    server.Stop();
    return 0;
}
