#include "app/Launch.h"

#include <stdexcept>
#include <system_error>

#include "app/GameRegistry.h"
#include "app/LeaderboardDatabase.h"
#include "engine/db/EmbeddedDatabase.h"
#include "game/GameComponents.h"

namespace tw {

namespace {

// Whether `dir` is (or now is) a folder; `why` says why not.
bool MakeFolder(const std::filesystem::path& dir, std::string& why) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec && !std::filesystem::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) why = ec.message();
    return !ec;
}

const LaunchBackend& Checked(const LaunchBackend& backend) {
    if (!backend.app || !backend.audio || !backend.capture || !backend.web || !backend.shareActions)
        throw std::invalid_argument(
            "a launch needs the backend's application, audio, capture, web client and share actions");
    return backend;
}

// A whole path from the working folder as the launch starts: the share plug-in and the
// share intent's file:// address need one. An empty path, or one whose working folder
// cannot be told, is kept as it is.
std::filesystem::path Absolute(std::filesystem::path p) {
    if (p.empty() || p.is_absolute()) return p;
    std::error_code ec;
    std::filesystem::path whole = std::filesystem::absolute(p, ec);
    return ec ? p : whole;
}

}  // namespace

GameFolders ChooseFolders(const std::optional<std::filesystem::path>& chosen, std::filesystem::path platformData,
                          std::filesystem::path platformCache) {
    if (chosen) {
        std::filesystem::path data = Absolute(*chosen);
        return {data, data / "cache"};
    }
    return {Absolute(std::move(platformData)), Absolute(std::move(platformCache))};
}

Launch::Opening::Opening(const std::string& greeting, Console& console) {
    ResetGameProcessState();
    if (!greeting.empty()) console.Info(greeting);
}

Launch::Folders::Folders(const GameFolders& folders, Console& console) {
    std::string why;
    dataUsable = MakeFolder(folders.data, why);
    if (!dataUsable) {
        // The cache would only fail the same way: one warning says it all.
        console.Warning("the player data folder " + folders.data.string() + " cannot be used (" + why +
                        "): nothing will be saved this session");
        return;
    }
    if (!MakeFolder(folders.cache, why))
        console.Warning("the cache folder " + folders.cache.string() + " cannot be used (" + why +
                        "): nothing will be cached this session");
}

Launch::Attachments::Attachments(Launch& l) : launch(l) {
    Runtime& rt = l.runtime_;
    if (l.backend_.attach) l.backend_.attach(rt);
    l.shareSheet_.Attach(rt);
    rt.SetShareServices(&l.sharePlugin_, &l.java_);
    rt.SetWebPump(l.backend_.pump);
}

Launch::Attachments::~Attachments() {
    // Before the world their overlays live in goes.
    if (launch.backend_.detach) launch.backend_.detach();
    launch.shareSheet_.Detach();
}

Launch::Launch(const LaunchBackend& backend, LaunchOptions options)
    : backend_(Checked(backend)),
      options_(std::move(options)),
      console_(options_.echoLog, options_.logLimit),
      opening_(options_.greeting, console_),
      folders_(options_.folders, console_),
      // Without its folder the store could only repeat the warning above: it is quiet then.
      prefs_(
          options_.folders.data / "prefs.sqlite",
          folders_.dataUsable ? console_.Sink(LogLevel::Warning) : [](const std::string&) {}),
      database_(options_.database ? nullptr
                                  : MakeLeaderboardDatabase(
                                        options_.settings, options_.folders.data,
                                        folders_.dataUsable ? console_.Sink(LogLevel::Error) : [](const std::string&) {},
                                        console_.Sink(LogLevel::Info))),  // the client marks its lines itself
      embedded_(dynamic_cast<EmbeddedDatabase*>(database_.get())),
      wrapped_(backend_.wrapDatabase ? backend_.wrapDatabase(Database(), console_) : nullptr),
      // Both ways of sharing end on the same sheet.
      shareSheet_(*backend_.shareActions),
      sharePlugin_([this](const ShareContent& c) { Share(c); }, console_.Sink(LogLevel::Error)),
      java_([this](const ShareContent& c) { Share(c); }),
      runtime_(Services(backend_),
               RuntimeConfig{.assetDir = options_.assetDir,
                             .fixedStep = options_.settings.physicsStep,
                             .randomSeed = options_.randomSeed,
                             .settings = options_.settings,
                             .editor = options_.editor},
               options_.registry ? options_.registry : MakeGameRegistry()),
      attachments_(*this) {}

Launch::~Launch() = default;

void Launch::Share(const ShareContent& content) {
    if (backend_.systemShare && backend_.systemShare(content)) return;
    shareSheet_.Show(content);
}

RealtimeDatabase& Launch::Database() { return options_.database ? *options_.database : *database_; }

RuntimeServices Launch::Services(const LaunchBackend& b) {
    RuntimeServices s;
    s.prefs = &prefs_;
    s.audio = b.audio;
    s.app = b.app;
    s.web = b.web;
    s.capture = b.capture;
    s.bannerAds = b.bannerAds;
    s.rewardedAds = b.rewardedAds;
    s.database = &database();
    s.console = &console_;
    return s;
}

bool Launch::OpensThrough(const std::string& first, const std::string& scene) {
    return !first.empty() && first != scene && runtime_.content().SceneExists(first);
}

}  // namespace tw
