/*
 * Ties the world, physics triggers, schedules, routines, UI and content to one clock and drives
 * them in a fixed order each frame. Frame advances the clock first, so everything it calls sees
 * the same time, and frees destroyed objects last. Game callbacks go through World::Callback,
 * whose error handler leads to ReportError; routine errors get there through their own handler.
 * Scene changes asked for by the game are queued until the end of the frame, while LoadSceneNow
 * swaps the scene at once.
 */
#include "engine/core/Runtime.h"

#include <stdexcept>

#include "platform/Camera.h"
#include "platform/Physics.h"

namespace tw {

// Members initialise in the order the header declares them, and this constructor depends on it:
// ownConsole_ reads config before config_ moves from it, console_ may point at ownConsole_, and
// content_ uses config_ and registry_. Keep that order when adding members.
Runtime::Runtime(RuntimeServices services, RuntimeConfig config, std::shared_ptr<const ComponentRegistry> registry)
    : ownConsole_(services.console ? nullptr : std::make_unique<Console>(config.echoLog, config.logLimit)),
      services_(services),
      console_(services.console ? services.console : ownConsole_.get()),
      config_(std::move(config)),
      registry_(std::move(registry)),
      world_(*this),
      content_(config_.assetDir, *registry_),
      random_(config_.randomSeed ? config_.randomSeed : std::random_device{}()) {
    if (!services_.prefs || !services_.audio || !services_.app || !services_.web || !services_.capture)
        throw std::invalid_argument("Runtime needs every service");
    clock_.fixedDeltaTime = config_.fixedStep;
    // A faulty callback is reported and the frame goes on; the game never dies of it.
    world_.SetErrorHandler([this](const std::exception& e) { ReportError(e.what()); });
    // These four systems are told of each component that goes, so that they drop what they hold
    // for it. Without this a schedule or routine could later run on a freed component.
    world_.AddDestroyListener([this](Component& c) {
        schedules_.Cancel(c);
        routines_.Cancel(c);
        triggers_.Forget(c);
        ui_.Forget(c);
    });
    routines_.SetErrorHandler([this](std::exception_ptr e) {
        // Rethrowing is the way to get at the type, and so the message, of a stored exception.
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            ReportError(std::string("in a routine: ") + ex.what());
        } catch (...) {
            ReportError("in a routine: unknown exception");
        }
    });
}

Runtime::~Runtime() = default;

void Runtime::ReportError(const std::string& what) {
    errors_.push_back(what);
    LogError(what);
}

void Runtime::QueueRandom(std::vector<int> values) {
    scriptedRandom_.insert(scriptedRandom_.end(), values.begin(), values.end());
}

int Runtime::RandomRange(int minInclusive, int maxExclusive) {
    if (!scriptedRandom_.empty()) {
        const int v = scriptedRandom_.front();
        scriptedRandom_.pop_front();
        // The value is already off the queue, so a rejected one is not tried again. For an empty
        // range such as [3, 3) the upper bound becomes 4, and 3 alone is accepted, matching the
        // unscripted result below.
        if (v < minInclusive || v >= std::max(maxExclusive, minInclusive + 1))
            throw std::logic_error("the scripted random value " + std::to_string(v) + " is outside [" +
                                   std::to_string(minInclusive) + ", " + std::to_string(maxExclusive) + ")");
        return v;
    }
    if (maxExclusive <= minInclusive) return minInclusive;
    // The distribution includes both ends, hence the minus one: (0, 3) gives 0, 1 or 2.
    std::uniform_int_distribution<int> d(minInclusive, maxExclusive - 1);
    return d(random_);
}

void Runtime::Log(std::string_view line) { console_->Info(line); }
void Runtime::LogWarning(std::string_view line) { console_->Warning(line); }
void Runtime::LogError(std::string_view line) { console_->Error(line); }

void Runtime::LoadScene(const std::string& name) { pendingLoads_.push_back(name); }

bool Runtime::LoadSceneNow(const std::string& name) {
    std::vector<GameObject*> roots;
    try {
        // Built beside the old scene, which is touched only after this succeeds.
        roots = content_.BuildScene(world_, name);
    } catch (const ContentError& e) {
        ReportError(std::string("cannot load scene '") + name + "': " + e.what());
        return false;
    }
    // The old scene's OnDestroy callbacks run here and still see the old scene name; the new
    // scene's Awake calls below see the new one.
    world_.DestroyAllExcept(roots, /*keepSurvivors=*/true);
    sceneName_ = name;
    physicsAccumulator_ = 0;
    for (GameObject* r : roots) world_.Awaken(*r);
    return true;
}

GameObject* Runtime::Find(std::string_view path) {
    GameObject* o = world_.FindPath(path);
    // A hidden object counts as not found.
    return o && o->activeInHierarchy() ? o : nullptr;
}

// Walks depth first and skips inactive subtrees. An enabled camera tagged MainCamera ends the
// search; otherwise the first enabled one met is the fallback, or null if there is none.
Camera* Runtime::mainCamera() {
    Camera* first = nullptr;
    for (auto& r : world_.roots()) {
        std::function<Camera*(GameObject&)> walk = [&](GameObject& o) -> Camera* {
            if (!o.activeInHierarchy()) return nullptr;
            if (auto* c = o.GetComponent<Camera>(); c && c->enabled()) {
                if (o.CompareTag("MainCamera")) return c;
                if (!first) first = c;
            }
            for (auto* ch : o.children())
                if (auto* c = walk(*ch)) return c;
            return nullptr;
        };
        if (auto* c = walk(*r)) return c;
    }
    return first;
}

GameObject& Runtime::Instantiate(const std::string& templatePath) {
    GameObject& obj = content_.BuildTemplate(world_, templatePath);
    world_.Awaken(obj);
    return obj;
}

void Runtime::Destroy(GameObject& object) { world_.DestroyObject(object); }

GameObject& Runtime::Instantiate(const GameObject& original) {
    // The copy becomes a root, so the original's world position and rotation serve as its local
    // ones. With the original at (1, 0, 0) under an unrotated, unscaled parent at (5, 0, 0), the
    // copy lands at (6, 0, 0). Scale is copied as the local value, without the parent's share.
    Vec3 p = original.transform().position();
    Quat q = original.transform().rotation();
    GameObject& copy = world_.CloneObject(original, nullptr);
    copy.transform().SetLocalPosition(p);
    copy.transform().SetLocalRotation(q);
    world_.Awaken(copy);
    return copy;
}

void Runtime::Schedule(Component& owner, const std::string& method, float delay, float period) {
    const ComponentType* t = owner.componentType();
    // Refusing unknown names here lets Frame use its method lookup without checking the result.
    if (!t || !t->methods.count(method))
        throw std::logic_error(owner.typeName() + " has no schedulable method '" + method + "'");
    // Delays count from the current frame's time: 2.5 asked for at 10 is due at 12.5.
    schedules_.Add(owner, method, clock_.time + delay, period);
}

// A null method cancels everything the owner has scheduled.
void Runtime::CancelSchedules(Component& owner, const std::string* method) { schedules_.Cancel(owner, method); }

bool Runtime::IsScheduled(const Component& owner, const std::string& method) const {
    return schedules_.Has(owner, method);
}

void Runtime::StartRoutine(Component& owner, Routine routine) {
    routines_.Start(owner, std::move(routine), clock_.time, clock_.frameCount);
}

void Runtime::StopRoutines(Component& owner) { routines_.Cancel(owner); }

void Runtime::PhysicsStep() {
    // RunFixedUpdate passes over components that have not started, so those woken since the last
    // step start first.
    world_.RunPendingStarts();
    triggers_.BeginStep(world_);
    world_.RunFixedUpdate();
    triggers_.Step(world_, [this](Collider& trigger, Collider& other) {
        // Only the components whose class has OnTriggerEnter, taken before the first call: a
        // callback may add or remove components. Mostly there is one, or none.
        auto notify = [this](GameObject& obj, Collider& with) {
            touched_.clear();
            obj.ForEachComponent([this](Component& c) {
                if (World::Overrides(c, kCallbackOnTriggerEnter)) touched_.push_back(&c);
            });
            // Checked again before each call, since an earlier callback may have disabled a later
            // component.
            for (Component* c : touched_)
                if (c->isActiveAndEnabled()) world_.Callback([c, &with] { c->OnTriggerEnter(with); });
        };
        notify(trigger.gameObject(), other);
        notify(other.gameObject(), trigger);
    });
}

void Runtime::Frame(float dt, const std::vector<InputEvent>& events, const std::function<void()>& draw) {
    clock_.deltaTime = dt;
    clock_.time += dt;
    ++clock_.frameCount;
    const int w = services_.app->screenWidth(), h = services_.app->screenHeight();

    // 0. Components woken since the last frame get their first-frame call.
    world_.RunPendingStarts();
    // 1. Input.
    ui_.Layout(world_, w, h);
    world_.Callback([&] { ui_.ProcessInput(world_, events, input_); });
    // 2. Fixed physics steps.
    physicsAccumulator_ += dt;
    int steps = 0;
    // With steps of 0.02, a dt of 0.05 runs two and carries about 0.01 over. The 1e-9 lets a step
    // run when rounding leaves the sum a hair short.
    while (physicsAccumulator_ + 1e-9 >= config_.fixedStep && steps < config_.maxStepsPerFrame) {
        physicsAccumulator_ -= config_.fixedStep;
        ++steps;
        PhysicsStep();
    }
    // After a stall the backlog is dropped. With dt 1, steps of 0.02 and a limit of 8, about 0.84
    // would remain and is cleared; a remainder of one step or less is kept.
    if (steps == config_.maxStepsPerFrame && physicsAccumulator_ > config_.fixedStep) physicsAccumulator_ = 0;
    // 3. Schedules.
    schedules_.RunDue(clock_.time, [this](Component& c, const std::string& method) {
        const auto* t = c.componentType();
        auto it = t->methods.find(method);
        world_.Callback([&] { it->second(c); });
    });
    // 4. Every-frame callbacks.
    world_.RunPendingStarts();
    // Pending starts were run again just above because input, physics and schedules can wake
    // components, and only started ones are updated.
    world_.RunUpdate();
    // 5. Routines waiting on time or on the web.
    if (webPump_) world_.Callback(webPump_);
    // The database's events: the listing handlers change scene objects, on this thread.
    if (services_.database || noDatabase_) world_.Callback([this] { database().Pump(); });
    world_.Callback([&] { routines_.ResumeWaiting(clock_.time, clock_.frameCount); });
    // 6. Drawing.
    ui_.Layout(world_, w, h);
    if (draw) draw();
    // 7. End of frame.
    world_.Callback([&] { routines_.ResumeEndOfFrame(clock_.time, clock_.frameCount); });
    // 8. A scene load requested during the frame.
    for (int i = 0; i < 4 && !pendingLoads_.empty(); ++i) {
        // The last request wins and the others are dropped. Clearing before the load keeps any
        // request made by the new scene's Awake calls; the loop follows up to four such loads, and
        // a further one waits for the next frame.
        std::string next = pendingLoads_.back();
        pendingLoads_.clear();
        LoadSceneNow(next);
    }
    // Destroyed objects and removed components stay allocated until here, so that pointers held by
    // lists being walked remain usable during the frame.
    world_.CollectGarbage();
}

RealtimeDatabase& Runtime::database() {
    if (services_.database) return *services_.database;
    if (!noDatabase_)
        noDatabase_ = std::make_unique<EmbeddedDatabase>(std::filesystem::path(), [](const std::string&) {});
    return *noDatabase_;
}

}  // namespace tw
