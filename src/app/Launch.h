#pragma once
// One launch of the game: the composition of its services that every way of starting it
// shares (the window, the headless harness and each of its relaunches, Android, the
// browser). The backend brings what differs (LaunchBackend); the launch makes the rest, in
// the order of its members, and takes it down in the reverse order:
//
//   console      first, so that nothing is made before the log it writes to;
//   folders      the data and cache folders made (or found unusable, and said so once);
//   preferences  the SQLite store in the data folder;
//   database     the leaderboard's (MakeLeaderboardDatabase), or the one the run was given,
//                and whatever layer the backend puts over it;
//   sharing      the share sheet, the share-sheet plug-in and the Java bridge;
//   runtime      the engine, the world and the game's registry;
//   attachments  the backend's parts and the share sheet attached to the runtime, and
//                detached before it goes.
//
// Folders, one rule for every backend (ChooseFolders): a data folder chosen for this run
// (--data-dir, the harness's temporary one) holds the cache too, as `cache` inside it, so
// that a run with a folder of its own leaves nothing anywhere else; the player's own data
// folder, the platform's, goes with the platform's cache folder ($XDG_CACHE_HOME/twirlaxy3d
// on the desktop, the app's cache folder on a phone). A relative folder is made whole
// from the working folder at launch.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/Console.h"
#include "engine/core/Runtime.h"
#include "engine/prefs/SqlitePreferences.h"
#include "platform/Settings.h"
#include "services/android/DesktopJava.h"
#include "services/share/SharePlugin.h"
#include "services/share/ShareSheetOverlay.h"

namespace tw {

class EmbeddedDatabase;

struct GameFolders {
    std::filesystem::path data, cache;
};

// The folders of a launch: `chosen` is the data folder this run was given, if any;
// `platformData` and `platformCache` the backend's own.
GameFolders ChooseFolders(const std::optional<std::filesystem::path>& chosen, std::filesystem::path platformData,
                          std::filesystem::path platformCache);

// What differs per backend. The parts are not owned and must outlive the launch; none of
// the first five may be null.
struct LaunchBackend {
    Application* app = nullptr;  // its folders are the launch's (GameFolders)
    AudioOut* audio = nullptr;
    ScreenCapture* capture = nullptr;
    WebClient* web = nullptr;
    ShareActions* shareActions = nullptr;  // what the share sheet's buttons do
    BannerAdService* bannerAds = nullptr;  // none: no ads to be had
    RewardedVideoService* rewardedAds = nullptr;
    // Once a frame, before routines resume: hands over finished web requests and ad events.
    std::function<void()> pump;
    // Called once the runtime is made, for the parts that need it (overlays, the frame
    // clock), and before it goes.
    std::function<void(Runtime&)> attach;
    std::function<void()> detach;
    // A layer over the leaderboard's database that the game is given instead (the
    // harness's failures and going offline); it is made after the database and goes
    // before it.
    std::function<std::unique_ptr<RealtimeDatabase>(RealtimeDatabase&, Console&)> wrapDatabase;
    // The system's own share sheet, tried first (the browser's on a phone): true when it took
    // the content, and the game's sheet stays closed.
    std::function<bool(const ShareContent&)> systemShare;
};

struct LaunchOptions {
    GameFolders folders;
    std::filesystem::path assetDir;
    BuildSettings settings = BuildSettings::FromBuild();
    std::shared_ptr<const ComponentRegistry> registry;  // none: the game's (MakeGameRegistry)
    unsigned randomSeed = 0;                            // 0 picks a seed from the device
    bool echoLog = false;                               // console lines to stderr too
    std::size_t logLimit = 0;                           // see Console
    bool editor = false;                                // Engine::isEditor()
    // The leaderboard's database instead of the launch's own; not owned, it must outlive
    // the launch.
    RealtimeDatabase* database = nullptr;
    // The console's first line, before anything the launch says (the window's GL context).
    std::string greeting;
};

class Launch {
public:
    // Throws std::invalid_argument when the backend lacks a part; a folder that cannot be
    // used is no error (the game runs from memory and the console says so).
    Launch(const LaunchBackend& backend, LaunchOptions options);
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    Console& console() { return console_; }
    Runtime& runtime() { return runtime_; }
    SqlitePreferences& prefs() { return prefs_; }
    const GameFolders& folders() const { return options_.folders; }
    bool dataFolderUsable() const { return folders_.dataUsable; }
    // The database the game is given, and the launch's own embedded store below it (null
    // when the run was given a database, or plays against a server).
    RealtimeDatabase& database() { return wrapped_ ? *wrapped_ : *database_; }
    EmbeddedDatabase* embeddedDatabase() { return embedded_; }
    ShareSheetOverlay& shareSheet() { return shareSheet_; }
    DesktopJava& java() { return java_; }

    // Whether a launch asked to open on `scene` loads `first` (its launch scene) before it,
    // with no frame in between, so that what the launch scene marks to survive scene loads
    // is there: when `first` is another scene and the content has it.
    bool OpensThrough(const std::string& first, const std::string& scene);

private:
    // The game's process-wide state starts afresh with every launch, and the console
    // opens with the backend's greeting.
    struct Opening {
        Opening(const std::string& greeting, Console& console);
    };
    struct Folders {
        Folders(const GameFolders& folders, Console& console);
        bool dataUsable = false;
    };
    struct Attachments {
        Attachments(Launch& launch);
        ~Attachments();
        Launch& launch;
    };

    RealtimeDatabase& Database();
    RuntimeServices Services(const LaunchBackend& backend);
    void Share(const ShareContent& content);

    LaunchBackend backend_;
    LaunchOptions options_;
    Console console_;
    Opening opening_;
    Folders folders_;
    SqlitePreferences prefs_;
    std::unique_ptr<RealtimeDatabase> database_;  // the launch's own, when it was given none
    EmbeddedDatabase* embedded_ = nullptr;
    std::unique_ptr<RealtimeDatabase> wrapped_;  // the backend's layer over it
    ShareSheetOverlay shareSheet_;
    SharePlugin sharePlugin_;
    DesktopJava java_;
    Runtime runtime_;
    Attachments attachments_;
};

}  // namespace tw
