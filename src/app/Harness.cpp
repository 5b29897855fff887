/*
 * Runs the game without a window and lets code play it: it feeds input, steps frames, and reads
 * objects, fields, logs and stores back. The constructor settles what lasts for the whole harness,
 * and Start() builds one launch with its own set of scripted services. Input calls only queue
 * events; Frames() hands them to the runtime, then turns collected errors into a HarnessError.
 * Objects are looked up through Resolve(), so paths mean the same in the actions and the readers.
 * A scene has to be loaded with Load() before paths can find its objects.
 */
#include "app/Harness.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "app/AssetDir.h"
#include "app/GameRegistry.h"
#include "app/RenderedScreen.h"
#include "engine/db/DbTree.h"
#include "engine/image/PngEncoder.h"
#include "engine/prefs/SqlitePreferences.h"
#include "game/state/GameConstantsController.h"
#include "platform/Charconv.h"
#include "services/share/ShareSheetPanel.h"

namespace tw {

namespace {

std::filesystem::path MakeTempDir() {
    // mkdtemp writes the real name over the X characters in the buffer it is given, so it needs a
    // modifiable string, and tmpl holds the created path afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "twirlaxy-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw HarnessError("cannot create a temporary data folder");
    return tmpl;
}

}  // namespace

// The order matters: Start() reads the final options, the data folder, the registry and the house
// ads, so it comes last. Those four stay in place across Relaunch(), which calls only Start()
// again.
Harness::Harness(HarnessOptions options) : options_(std::move(options)) {
    if (options_.assetDir.empty()) options_.assetDir = DefaultAssetDir();
    if (options_.screen) {
        options_.width = options_.screen->width();
        options_.height = options_.screen->height();
    }
    if (options_.dataDir) {
        dataDir_ = *options_.dataDir;  // made (or found unusable) by Start()
    } else {
        // Only a folder made here is marked as owned. A folder named by the caller is left on disk
        // by the destructor.
        dataDir_ = MakeTempDir();
        ownsDataDir_ = true;
    }
    registry_ = MakeGameRegistry(options_.extraComponents);
    if (options_.houseAds) house_ = std::make_unique<HouseAds>();
    Start();
}

Harness::~Harness() {
    // The launch works on files in the data folder, so it ends before the folder is removed. The
    // error_code overload reports a failed removal without throwing, since an exception leaving a
    // destructor would end the process.
    launch_.reset();
    if (ownsDataDir_) {
        std::error_code ec;
        std::filesystem::remove_all(dataDir_, ec);
    }
}

// launch_ must be empty on entry: the running launch holds raw pointers to the backend objects
// that the next lines replace. The constructor has none yet, and Relaunch() resets it first.
void Harness::Start() {
    ++launchCount_;
    launchSceneDone_ = false;
    const GameFolders folders = ChooseFolders(dataDir_, {}, {});
    audio_ = std::make_unique<RecordingAudio>();
    app_ = std::make_unique<HeadlessApplication>(folders.data, folders.cache, options_.width, options_.height);
    web_ = std::make_unique<ScriptedWeb>();
    ads_ = std::make_unique<ScriptedAds>();
    capture_ = std::make_unique<HeadlessCapture>();
    shareActions_ = std::make_unique<RecordedShareActions>();
    LaunchBackend backend;
    backend.app = app_.get();
    backend.audio = audio_.get();
    // Both branches of the conditional need one common type, hence the cast to the base class. The
    // same goes for the two ad services below.
    backend.capture = options_.screen ? static_cast<ScreenCapture*>(options_.screen) : capture_.get();
    backend.web = web_.get();
    backend.shareActions = shareActions_.get();
    backend.bannerAds = house_ ? static_cast<BannerAdService*>(house_.get()) : ads_.get();
    backend.rewardedAds = house_ ? static_cast<RewardedVideoService*>(house_.get()) : ads_.get();
    // Outside services move forward only when they are pumped, so their answers arrive at points
    // the launch chooses and not from another thread.
    backend.pump = [this] {
        web_->Pump();
        if (house_) house_->Pump();
        else ads_->Pump();
    };
    backend.attach = [this](Runtime& rt) {
        audio_->Attach(rt.time());
        capture_->Attach(rt);
        if (options_.screen) options_.screen->Attach(&rt);
        if (house_) house_->Attach(rt);
    };
    // The house ads and the screen outlive the launch, so they have to let go of its runtime
    // before it is gone.
    backend.detach = [this] {
        if (house_) house_->Detach();
        if (options_.screen) options_.screen->Attach(nullptr);
    };
    // The wrapper's ownership goes back to the caller, while scriptedDatabase_ keeps a plain
    // pointer for Database(). That pointer is replaced when the next launch wraps its own
    // database.
    backend.wrapDatabase = [this](RealtimeDatabase& database, Console& console) {
        auto scripted = std::make_unique<ScriptedDatabase>(database, console.Sink(LogLevel::Info));
        scriptedDatabase_ = scripted.get();
        return scripted;
    };
    LaunchOptions launch;
    launch.folders = folders;
    launch.assetDir = options_.assetDir;
    launch.settings = options_.settings;
    launch.registry = registry_;
    launch.randomSeed = options_.randomSeed;
    launch.echoLog = options_.echoLog;
    launch.logLimit = options_.logLimit;
    launch.editor = options_.editor;
    launch.database = options_.database;
    launch_ = std::make_unique<Launch>(backend, std::move(launch));
    // Refers into launch_, so it dangles from the moment launch_ is reset until this line runs
    // again.
    runtime_ = &launch_->runtime();
}

EmbeddedDatabase& Harness::DatabaseStore() {
    EmbeddedDatabase* store = launch_->embeddedDatabase();
    if (!store) throw HarnessError("this harness was given a database of its own: there is no embedded store to reach");
    return *store;
}

// Parsing and storing share one error string. The || stops at the first failure, so the message
// comes from the step that failed.
void Harness::DbPut(const std::string& path, const std::string& json) {
    nlohmann::json value;
    std::string error;
    // Put brings the value into the normal form itself: here it is only parsed.
    if (!db::ParseRaw(json, value, error) || !DatabaseStore().Put(path, value, error))
        throw HarnessError("cannot write '/" + path + "': " + error);
}

std::string Harness::DbGet(const std::string& path) {
    QueryParams query;
    query.path = path;
    nlohmann::json value;
    std::string error;
    if (!DatabaseStore().Read(query, value, error)) throw HarnessError("cannot read '/" + path + "': " + error);
    return value.dump();
}

void Harness::Relaunch() {
    // The old launch has to be destroyed before Start() replaces the backend it points to. Events
    // still queued were meant for that launch and are dropped.
    launch_.reset();
    events_.clear();
    Start();
}

// Joins the collected errors with line breaks into one exception. They are cleared before the
// throw, so a caller that catches it does not get the same errors again from the next check. With
// failOnError off they stay in the runtime.
void Harness::CheckErrors() {
    if (!options_.failOnError || runtime_->errors().empty()) return;
    std::string all;
    for (auto& e : runtime_->errors()) all += (all.empty() ? "" : "\n") + e;
    runtime_->ClearErrors();
    throw HarnessError(all);
}

void Harness::Load(const std::string& scene) {
    // A scene that fails to load throws whatever failOnError says. The last collected error is
    // taken as the reason, and the list is emptied so that a later CheckErrors() does not report
    // it again.
    auto loadNow = [this](const std::string& name, const std::string& what) {
        if (runtime_->LoadSceneNow(name)) return;
        std::string why = runtime_->errors().empty() ? "unknown error" : runtime_->errors().back();
        runtime_->ClearErrors();
        throw HarnessError(what + why);
    };
    if (!launchSceneDone_) {
        // A launch opens on its launch scene; what it marks to survive stays for the next.
        launchSceneDone_ = true;
        // The flag is already set at this point, so if the launch scene fails, a later Load() in
        // the same launch goes straight to the scene it asks for.
        const std::string& first = options_.launchScene;
        if (launch_->OpensThrough(first, scene)) {
            loadNow(first, "the launch scene: ");
            CheckErrors();
        }
    }
    loadNow(scene, "");
    CheckErrors();
}

// Each frame lasts exactly 1 / framesPerSecond, about 0.0167 s at 60, whatever the real time. The
// swap empties the queue, so queued events reach only the first of the n frames, and events queued
// while it runs wait for the next. An error throws at once and leaves the remaining frames unrun.
void Harness::Frames(int n) {
    const float dt = 1.0f / static_cast<float>(options_.framesPerSecond);
    for (int i = 0; i < n; ++i) {
        std::vector<InputEvent> events;
        events.swap(events_);
        runtime_->Frame(dt, events);
        if (options_.screen) options_.screen->AfterFrame();
        CheckErrors();
    }
}

void Harness::Screenshot(const std::filesystem::path& file) {
    if (!options_.screen)
        throw HarnessError("no screen to take a screenshot of: the game runs without one (--render WxH gives it one)");
    try {
        WritePngFile(file, options_.screen->ReadScreen());
    } catch (const std::exception& e) {
        throw HarnessError(std::string("screenshot failed: ") + e.what());
    }
}

// At 60 frames per second 0.5 s gives 30 frames and 0.51 s gives 30.6, rounded up to 31. Taking
// off 1e-9 keeps a product that floating-point rounding left just above a whole number from
// costing an extra frame.
void Harness::Seconds(double s) { Frames(static_cast<int>(std::ceil(s * options_.framesPerSecond - 1e-9))); }

Vec2 Harness::ToScreen(Vec2 ref) const {
    // The UI scale follows the last layout; lay out now in case nothing ran yet.
    runtime_->ui().Layout(runtime_->world(), app_->screenWidth(), app_->screenHeight());
    return runtime_->ui().CanvasToScreen(ref);
}

void Harness::PointerDown(Vec2 p) { Queue(InputEvent::Pointer(InputEvent::Type::PointerDown, ToScreen(p))); }
void Harness::PointerMove(Vec2 p) { Queue(InputEvent::Pointer(InputEvent::Type::PointerMove, ToScreen(p))); }
void Harness::PointerUp(Vec2 p) { Queue(InputEvent::Pointer(InputEvent::Type::PointerUp, ToScreen(p))); }

void Harness::Tap(Vec2 p) {
    // A finger or a mouse gets there first: hover follows the move, as in the window.
    PointerMove(p);
    // All three events go into one frame, behind any that were already queued.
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

// A well-formed path that leads nowhere gives null, with the reason in *why when the caller passed
// one. A malformed '@' path or an unregistered type throws instead, also when called through
// Find() and Exists().
GameObject* Harness::Resolve(const std::string& path, std::string* why) const {
    World& world = runtime_->world();
    if (path.empty() || path[0] != '@') {
        GameObject* o = world.FindPath(path);
        if (!o && why) {
            std::string roots;
            for (auto& r : world.roots()) roots += (roots.empty() ? "" : ", ") + r->name();
            *why = "no object at '" + path + "' in scene '" + runtime_->activeSceneName() + "' (roots: " + roots + ")";
        }
        return o;
    }
    // "@Type", "@Type#N", either followed by "/child/path".
    std::string spec = path.substr(1), rest;
    // For @Button#2/Panel/Close, rest becomes Panel/Close and spec Button#2; the next step splits
    // that into type Button and n = 2. The slash is cut first, so a '#' in a child's name is not
    // read as a count.
    if (size_t slash = spec.find('/'); slash != std::string::npos) {
        rest = spec.substr(slash + 1);
        spec.resize(slash);
    }
    std::string type = spec;
    int n = 1;
    if (size_t hash = spec.find('#'); hash != std::string::npos) {
        type = spec.substr(0, hash);
        const std::string num = spec.substr(hash + 1);
        // from_chars stops at the first character that is not part of the number, so the end
        // pointer is compared too: #2x is refused although the 2 parses.
        auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
        if (num.empty() || ec != std::errc() || end != num.data() + num.size())
            throw HarnessError("'" + path + "': expected a number after '#', found '" + num + "'");
        if (n < 1) throw HarnessError("'" + path + "': objects are counted from 1 (#1 is the first)");
    }
    if (type.empty()) throw HarnessError("'" + path + "': '@' needs a component name, as in @Button#2");
    if (!runtime_->registry().Find(type))
        throw HarnessError("'" + path + "': no component '" + type + "' is registered");
    int seen = 0;
    GameObject* found = nullptr;
    // An inactive object ends its branch, as nothing below it can be active in the hierarchy. The
    // && raises seen only for a match, so an object counts once even if it carries the type twice.
    // When found stays null, the whole tree was walked and seen is the total the message quotes.
    std::function<void(GameObject&)> walk = [&](GameObject& o) {
        if (found || !o.activeInHierarchy()) return;
        if (o.GetComponentByTypeName(type) && ++seen == n) {
            found = &o;
            return;
        }
        for (GameObject* c : o.children()) walk(*c);
    };
    for (auto& r : world.roots()) walk(*r);
    if (!found) {
        if (why)
            *why = "'" + path + "': " +
                   (seen == 0   ? "no active object carries " + type
                    : seen == 1 ? "only 1 active object carries " + type
                                : "only " + std::to_string(seen) + " active objects carry " + type) +
                   " in scene '" + runtime_->activeSceneName() + "'";
        return nullptr;
    }
    if (rest.empty()) return found;
    GameObject* o = found->Find(rest);
    if (!o && why) *why = "'" + path + "': " + found->path() + " has no child at '" + rest + "'";
    return o;
}

GameObject& Harness::Object(const std::string& path) const {
    std::string why;
    if (GameObject* o = Resolve(path, &why)) return *o;
    throw HarnessError(why);
}

GameObject* Harness::Find(const std::string& path) const { return Resolve(path, nullptr); }

bool Harness::Exists(const std::string& path) const { return Find(path) != nullptr; }

std::string Harness::Text(const std::string& path) const {
    GameObject& o = Object(path);
    // Inside the class, plain Text names the member function, so the component type needs the tw::
    // prefix.
    if (auto* t = o.GetComponent<tw::Text>()) return t->text;
    if (auto* f = o.GetComponent<InputField>()) return f->text();
    throw HarnessError("'" + path + "' has no Text or InputField");
}

bool Harness::Visible(const std::string& path) const { return Object(path).activeInHierarchy(); }

Rect Harness::RectOf(const std::string& path) const {
    GameObject& o = Object(path);
    auto* rt = o.GetComponent<RectTransform>();
    if (!rt) throw HarnessError("'" + path + "' is not a UI object");
    // A rectangle holds the result of the last layout. Laying out here takes in changes made since
    // the last frame.
    runtime_->ui().Layout(runtime_->world(), app_->screenWidth(), app_->screenHeight());
    return rt->rect();
}

// Checks what would stop a player before tapping, so a failure names its cause instead of passing
// as a tap without effect.
void Harness::Press(const std::string& path) {
    GameObject& o = Object(path);
    auto* button = o.GetComponent<Button>();
    if (!button) throw HarnessError("'" + path + "' is not a button");
    if (!o.activeInHierarchy()) throw HarnessError("button '" + path + "' is hidden");
    if (!button->interactable) throw HarnessError("button '" + path + "' is not interactable");
    Rect r = RectOf(path);
    Vec2 c = r.Center();
    // RectOf() has just laid out the UI, so the hit test sees current positions. The button that
    // answers at the centre must be this very one; HitTest() below only finds the name for the
    // message.
    Button* hit = runtime_->ui().ButtonAt(runtime_->world(), c);
    if (hit != button) {
        GameObject* top = runtime_->ui().HitTest(runtime_->world(), c);
        throw HarnessError("button '" + path + "' is covered at its centre by '" + (top ? top->path() : "nothing") +
                           "'");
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
        // The cursor goes to the end first, so that Backspace reaches the whole text. These keys
        // are only queued, so size() does not shrink while the loop counts; the clearing and the
        // new text then run in the same frame.
        Queue(InputEvent::KeyPress(Key::End));
        for (size_t i = 0; i < field->text().size(); ++i) Queue(InputEvent::KeyPress(Key::Backspace));
    }
    Queue(InputEvent::Typed(text));
    Frames(1);
    // Return gets a frame of its own, after the one that put the text in.
    KeyDown(Key::Return);
}

// The component type, the component on the object, the handler and the argument's kind are checked
// in that order before anything runs. Messages for a missing component or handler list what is
// there.
void Harness::Call(const std::string& path, const std::string& component, const std::string& handler,
                   const HandlerArg& arg) {
    GameObject& o = Object(path);
    const ComponentType* type = runtime_->registry().Find(component);
    if (!type) throw HarnessError("no component '" + component + "' is registered");
    Component* target = o.GetComponentByTypeName(component);
    if (!target) {
        std::string has;
        for (Component* c : o.components()) has += (has.empty() ? "" : ", ") + c->typeName();
        throw HarnessError("'" + o.path() + "' has no " + component + " (it has: " + (has.empty() ? "nothing" : has) +
                           ")");
    }
    auto h = type->handlers.find(handler);
    if (h == type->handlers.end()) {
        std::string names;
        for (auto& [name, _] : type->handlers) names += (names.empty() ? "" : ", ") + name;
        throw HarnessError(component + " has no public handler '" + handler + "' (" +
                           (names.empty() ? "it has none" : "it has: " + names) + ")");
    }
    const std::string what = component + "." + handler;
    // The argument must hold exactly the kind the handler declares: the text "3" is refused where
    // a whole number is expected.
    switch (h->second.arg) {
    case ArgKind::None:
        if (!std::holds_alternative<std::monostate>(arg)) throw HarnessError(what + " takes no argument");
        break;
    case ArgKind::String:
        if (!std::holds_alternative<std::string>(arg)) throw HarnessError(what + " takes a text argument");
        break;
    case ArgKind::Int:
        if (!std::holds_alternative<int>(arg)) throw HarnessError(what + " takes a whole-number argument");
        break;
    }
    // As a button would call it: a callback of the frame loop (errors reported, removals it
    // asks for done when it returns), between frames; then the frame that finishes its effects.
    auto call = h->second.call;
    runtime_->world().Callback([&] { call(*target, arg); });
    // An error the callback reported is thrown from here, by the check after the frame.
    Frames(1);
}

void Harness::PressShareAction(const std::string& action) {
    ShareSheetOverlay& sheetOverlay = launch_->shareSheet();
    // The sheet's object may not exist yet, and it may exist but be closed; the message tells the
    // two cases apart by whether something was shared.
    GameObject* sheet = sheetOverlay.object();
    auto* panel = sheet ? sheet->GetComponent<ShareSheetPanel>() : nullptr;
    if (!panel || !sheetOverlay.shown())
        throw HarnessError("the share sheet is not shown" +
                           std::string(sheetOverlay.shared().empty() ? " (nothing was shared)" : " (it was closed)"));
    // An unknown action and a missing button both end as null here, so the name is checked
    // separately before the null. The close button is reached through another component on its
    // object, unlike the other four.
    Component* button = action == "email"    ? static_cast<Component*>(panel->emailButton)
                        : action == "copy"   ? panel->copyButton
                        : action == "open"   ? panel->openButton
                        : action == "folder" ? panel->folderButton
                        : action == "close" ? (panel->closeButton ? panel->closeButton->GetComponent<Button>() : nullptr)
                                            : nullptr;
    if (action != "email" && action != "copy" && action != "open" && action != "folder" && action != "close")
        throw HarnessError("the share sheet's actions are email, copy, open, folder and close, not '" + action + "'");
    if (!button) throw HarnessError("the share sheet has no " + action + " button");
    // Going through Press() applies the same checks for hidden, covered and disabled buttons.
    Press(button->gameObject().path());
}

void Harness::CloseInterstitial() {
    if (!ads_->interstitialShown())
        throw HarnessError(std::string("no interstitial is on screen to close (") +
                           (ads_->interstitialLoaded() ? "one is loaded, not shown" : "none is loaded either") + ")");
    // The service's close event reaches the game between frames, as a callback.
    runtime_->world().Callback([this] { ads_->CloseInterstitial(); });
    Frames(1);
}

namespace {

// A reader of a process-wide value ignores the component; one of a field of each
// instance reads "none" without a component.

std::optional<double> ReadingNumber(const std::string& s) {
    double v = 0;
    if (!ParseWholeDouble(s.data(), s.data() + s.size(), v)) return std::nullopt;
    return v;
}

}  // namespace

std::string Harness::ReadField(const std::string& path, const std::string& field) const {
    const size_t dot = field.find('.');
    // Needs text on both sides of the first dot: Score, .value and Score. are all refused.
    if (dot == std::string::npos || dot == 0 || dot + 1 == field.size())
        throw HarnessError("expected Component.field, found '" + field + "'");
    const std::string component = field.substr(0, dot), name = field.substr(dot + 1);
    const ComponentType* type = runtime_->registry().Find(component);
    if (!type) throw HarnessError("no component '" + component + "' is registered");
    auto reader = type->readers.find(name);
    if (reader == type->readers.end()) {
        std::string each, wide;
        for (auto& [n, read] : type->readers) {
            // Fields of each instance and process-wide ones are listed apart, since they are read
            // with different paths.
            std::string& list = type->staticReaders.contains(n) ? wide : each;
            list += (list.empty() ? "" : ", ") + n;
        }
        std::string what = each.empty() && wide.empty()
                               ? "it has none"
                               : "readable: " + (each.empty() ? "" : each + (wide.empty() ? "" : "; ")) +
                                     (wide.empty() ? "" : "process-wide (path '-'): " + wide);
        throw HarnessError(component + " has no readable field '" + name + "' (" + what + ")");
    }
    const auto& read = reader->second;
    const bool processWide = type->staticReaders.contains(name);
    if (path == "-") {
        if (!processWide)
            throw HarnessError(field + " belongs to each " + component +
                               ", not to the process: name its object instead of '-' (as in @" + component + ")");
        // A process-wide reader does not use the component, so null is enough and no object has to
        // exist.
        return read(nullptr);
    }
    if (processWide) throw HarnessError(field + " is process-wide: read it with the path '-', not '" + path + "'");
    GameObject& o = Object(path);
    const Component* c = o.GetComponentByTypeName(component);
    if (!c) {
        std::string has;
        for (Component* other : o.components()) has += (has.empty() ? "" : ", ") + other->typeName();
        throw HarnessError("'" + o.path() + "' has no " + component + " (it has: " + (has.empty() ? "nothing" : has) +
                           ")");
    }
    return read(c);
}

// Compares the text first, then the values as doubles, and last as floats. Text that is not a
// number can match only by being identical.
bool Harness::SameReading(const std::string& got, const std::string& want) {
    if (got == want) return true;
    const auto g = ReadingNumber(got), w = ReadingNumber(want);
    if (!g || !w) return false;
    if (*g == *w) return true;
    // A float is read with the nine digits that tell floats apart: 0.1f reads 0.100000001.
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    // Only a reading written with a point or an exponent is compared as a float. Whole numbers
    // stay exact: 16777217 and 16777216 round to the same float but are different readings. The
    // range test that follows matters because converting a double beyond the float range is
    // undefined.
    const bool fromFloat = got.find_first_of(".eE") != std::string::npos;
    return fromFloat && std::fabs(*g) <= kFloatMax && std::fabs(*w) <= kFloatMax &&
           static_cast<float>(*g) == static_cast<float>(*w);
}

std::vector<std::string> Harness::LogAt(LogLevel level) const {
    std::vector<std::string> out;
    const auto& lines = runtime_->logLines();
    const auto& levels = runtime_->logLevels();
    // Lines and levels are parallel lists matched by index, so the loop stops at the shorter one.
    for (size_t i = 0; i < lines.size() && i < levels.size(); ++i)
        if (levels[i] == level) out.push_back(lines[i]);
    return out;
}

std::optional<std::string> Harness::StoredPref(const std::string& key) {
    for (auto& [k, v] : launch_->prefs().Dump())
        if (k == key) return v;
    return std::nullopt;
}

HouseAds& Harness::House() {
    if (!house_)
        throw HarnessError("this harness runs the scripted ads: set HarnessOptions::houseAds for the house ads");
    return *house_;
}

Preferences& Harness::Prefs() { return launch_->prefs(); }
SqlitePreferences& Harness::Store() { return launch_->prefs(); }

std::string Harness::DumpTree() const {
    std::ostringstream out;
    // Walks depth first with two spaces of indent for each level, and includes inactive objects. A
    // child Title with a tag and a text could read: Title #Label (inactive) [RectTransform, Text]
    // "Hi".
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
    for (auto& [key, value] : launch_->prefs().Dump()) out << key << " = " << value << "\n";
    return out.str();
}

// Sets one flag for the whole process, so it is shared by all harnesses in it and needs no
// instance.
void Harness::SetSound(bool on) { GameConstantsController::IS_AUDIO_ENABLED = on; }
bool Harness::Sound() { return GameConstantsController::IS_AUDIO_ENABLED; }

}  // namespace tw
