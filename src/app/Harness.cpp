#include "app/Harness.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "app/GameRegistry.h"
#include "engine/prefs/SqlitePreferences.h"
#include "game/GameComponents.h"

#ifndef TW_ASSET_DIR
#define TW_ASSET_DIR "assets"
#endif

namespace tw {

namespace {

std::filesystem::path MakeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "twirlaxy-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw HarnessError("cannot create a temporary data folder");
    return tmpl;
}

} // namespace

Harness::Harness(HarnessOptions options) : options_(std::move(options)) {
    if (options_.assetDir.empty()) options_.assetDir = TW_ASSET_DIR;
    if (options_.dataDir) {
        dataDir_ = *options_.dataDir;
        std::filesystem::create_directories(dataDir_);
    } else {
        dataDir_ = MakeTempDir();
        ownsDataDir_ = true;
    }
    registry_ = MakeGameRegistry(options_.extraComponents);
    Start();
}

Harness::~Harness() {
    runtime_.reset();
    prefs_.reset();
    if (ownsDataDir_) {
        std::error_code ec;
        std::filesystem::remove_all(dataDir_, ec);
    }
}

void Harness::Start() {
    ResetGameProcessState();
    // The same layout as the window build: the store in the data folder itself.
    std::filesystem::create_directories(dataDir_ / "cache");
    // The runtime's log is not there yet while the store opens: keep its reports for it.
    std::vector<std::string> early;
    prefs_ = std::make_unique<SqlitePreferences>(dataDir_ / "prefs.sqlite",
                                                 [this, &early](const std::string& msg) {
                                                     if (runtime_)
                                                         runtime_->Log("preferences: " + msg);
                                                     else
                                                         early.push_back(msg);
                                                 });
    audio_ = std::make_unique<RecordingAudio>();
    app_ = std::make_unique<HeadlessApplication>(dataDir_, dataDir_ / "cache", options_.width, options_.height);
    web_ = std::make_unique<ScriptedWeb>();
    capture_ = std::make_unique<HeadlessCapture>();
    RuntimeConfig cfg;
    cfg.assetDir = options_.assetDir;
    cfg.settings = options_.settings;
    cfg.fixedStep = options_.settings.physicsStep;
    cfg.randomSeed = options_.randomSeed;
    cfg.echoLog = options_.echoLog;
    runtime_ = std::make_unique<Runtime>(RuntimeServices{prefs_.get(), audio_.get(), app_.get(), web_.get(), capture_.get()},
                                         cfg, registry_);
    audio_->Attach(runtime_->time());
    capture_->Attach(*runtime_);
    runtime_->SetWebPump([this] { web_->Pump(); });
    for (auto& m : early) runtime_->Log("preferences: " + m);
}

void Harness::Relaunch() {
    runtime_.reset();
    prefs_.reset();
    events_.clear();
    Start();
}

void Harness::CheckErrors() {
    if (!options_.failOnError || runtime_->errors().empty()) return;
    std::string all;
    for (auto& e : runtime_->errors()) all += (all.empty() ? "" : "\n") + e;
    runtime_->ClearErrors();
    throw HarnessError(all);
}

void Harness::Load(const std::string& scene) {
    bool ok = runtime_->LoadSceneNow(scene);
    if (!ok) {
        std::string why = runtime_->errors().empty() ? "unknown error" : runtime_->errors().back();
        runtime_->ClearErrors();
        throw HarnessError(why);
    }
    CheckErrors();
}

void Harness::Frames(int n) {
    const float dt = 1.0f / static_cast<float>(options_.framesPerSecond);
    for (int i = 0; i < n; ++i) {
        std::vector<InputEvent> events;
        events.swap(events_);
        runtime_->Frame(dt, events);
        CheckErrors();
    }
}

void Harness::Seconds(double s) {
    Frames(static_cast<int>(std::ceil(s * options_.framesPerSecond - 1e-9)));
}

Vec2 Harness::ToScreen(Vec2 ref) const {
    // The UI scale follows the last layout; lay out now in case nothing ran yet.
    runtime_->ui().Layout(runtime_->world(), app_->screenWidth(), app_->screenHeight());
    return runtime_->ui().CanvasToScreen(ref);
}

void Harness::PointerDown(Vec2 p) { Queue(InputEvent::Pointer(InputEvent::Type::PointerDown, ToScreen(p))); }
void Harness::PointerMove(Vec2 p) { Queue(InputEvent::Pointer(InputEvent::Type::PointerMove, ToScreen(p))); }
void Harness::PointerUp(Vec2 p) { Queue(InputEvent::Pointer(InputEvent::Type::PointerUp, ToScreen(p))); }

void Harness::Tap(Vec2 p) {
    PointerDown(p);
    PointerUp(p);
    Frames(1);
}

void Harness::Wheel(Vec2 p, float notches) {
    PointerMove(p);
    Queue(InputEvent::WheelAt(ToScreen(p), notches));
    Frames(1);
}

void Harness::KeyDown(Key key) {
    Queue(InputEvent::KeyPress(key));
    Frames(1);
}

GameObject& Harness::Object(const std::string& path) const {
    if (GameObject* o = runtime_->world().FindPath(path)) return *o;
    std::string roots;
    for (auto& r : runtime_->world().roots()) roots += (roots.empty() ? "" : ", ") + r->name();
    throw HarnessError("no object at '" + path + "' in scene '" + runtime_->activeSceneName() + "' (roots: " + roots + ")");
}

bool Harness::Exists(const std::string& path) const { return runtime_->world().FindPath(path) != nullptr; }

std::string Harness::Text(const std::string& path) const {
    GameObject& o = Object(path);
    if (auto* t = o.GetComponent<tw::Text>()) return t->text;
    if (auto* f = o.GetComponent<InputField>()) return f->text();
    throw HarnessError("'" + path + "' has no Text or InputField");
}

bool Harness::Visible(const std::string& path) const { return Object(path).activeInHierarchy(); }

Rect Harness::RectOf(const std::string& path) const {
    GameObject& o = Object(path);
    auto* rt = o.GetComponent<RectTransform>();
    if (!rt) throw HarnessError("'" + path + "' is not a UI object");
    runtime_->ui().Layout(runtime_->world(), app_->screenWidth(), app_->screenHeight());
    return rt->rect();
}

void Harness::Press(const std::string& path) {
    GameObject& o = Object(path);
    auto* button = o.GetComponent<Button>();
    if (!button) throw HarnessError("'" + path + "' is not a button");
    if (!o.activeInHierarchy()) throw HarnessError("button '" + path + "' is hidden");
    if (!button->interactable) throw HarnessError("button '" + path + "' is not interactable");
    Rect r = RectOf(path);
    Vec2 c = r.Center();
    Button* hit = runtime_->ui().ButtonAt(runtime_->world(), c);
    if (hit != button) {
        GameObject* top = runtime_->ui().HitTest(runtime_->world(), c);
        throw HarnessError("button '" + path + "' is covered at its centre by '" + (top ? top->path() : "nothing") + "'");
    }
    Tap(c);
}

void Harness::Type(const std::string& path, const std::string& text) {
    GameObject& o = Object(path);
    auto* field = o.GetComponent<InputField>();
    if (!field) throw HarnessError("'" + path + "' is not an input field");
    if (!o.activeInHierarchy()) throw HarnessError("input field '" + path + "' is hidden");
    Tap(RectOf(path).Center());
    if (!field->focused()) throw HarnessError("input field '" + path + "' did not take the focus");
    if (!field->text().empty()) {
        Queue(InputEvent::KeyPress(Key::End));
        for (size_t i = 0; i < field->text().size(); ++i) Queue(InputEvent::KeyPress(Key::Backspace));
    }
    Queue(InputEvent::Typed(text));
    Frames(1);
    KeyDown(Key::Return);
}

Preferences& Harness::Prefs() { return *prefs_; }
SqlitePreferences& Harness::Store() { return *prefs_; }

std::string Harness::DumpTree() const {
    std::ostringstream out;
    std::function<void(const GameObject&, int)> walk = [&](const GameObject& o, int depth) {
        out << std::string(static_cast<size_t>(depth) * 2, ' ') << o.name();
        if (o.tag() != "Untagged") out << " #" << o.tag();
        if (!o.activeSelf()) out << " (inactive)";
        out << " [";
        bool first = true;
        for (Component* c : o.components()) {
            out << (first ? "" : ", ") << c->typeName();
            first = false;
        }
        out << "]";
        if (auto* t = o.GetComponent<tw::Text>()) out << " \"" << t->text << "\"";
        out << "\n";
        for (auto* ch : o.children()) walk(*ch, depth + 1);
    };
    for (auto& r : runtime_->world().roots()) walk(*r, 0);
    return out.str();
}

std::string Harness::DumpPrefs() {
    std::ostringstream out;
    for (auto& [key, value] : prefs_->Dump()) out << key << " = " << value << "\n";
    return out.str();
}

} // namespace tw
