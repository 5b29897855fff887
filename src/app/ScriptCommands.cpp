// The flow script's commands: a function for each, and the table that names them with their
// usages and argument counts (see ScriptCommands.h).
//
// Contents (each part begins at a "// [SECTION] name" line):
// - Running a command
// - Reading arguments and writing results
// - Scenes, objects and time
// - Input
// - What objects show and where they are
// - Preferences
// - The console
// - Audio
// - The app, the web and the ads
// - Fields and random draws
// - The database
// - Sharing and the Java bridge
// - Launches and printing
// - The table

#include "app/ScriptCommands.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>

#include "app/Harness.h"
#include "app/ScriptRunner.h"
#include "engine/db/DbTree.h"

namespace tw {

// [SECTION] Running a command

ScriptContext::ScriptContext(Harness& harness, std::ostream& out, const ScriptOptions& options)
    : h(harness), out(out), options(options), markLaunch(harness.launch()) {}

// Builds the plural by adding "s" to `what`, so it has to be a noun that allows that: 1 gives "1
// error", while 0 and 2 give "0 errors" and "2 errors".
std::string CountOf(size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// The result points into `table`, so it is good for as long as the table is. Null means that no
// name matched exactly; the caller words the error. The first match wins, so a second row of the
// same name would be unreachable.
const ScriptCommand* FindScriptCommand(std::span<const ScriptCommand> table, std::string_view name) {
    for (const ScriptCommand& c : table)
        if (name == c.name) return &c;
    return nullptr;
}

// Checks the counts before the handler runs, which is why handlers index a[1] up to a[minArgs]
// with no check of their own. Lowering a command's minimum in its table therefore means guarding
// those reads in its handler.
void RunScriptCommand(const ScriptCommand& command, ScriptContext& context, const ScriptArgs& args) {
    // args[0] is the command's own name and is not counted. The list must hold at least that name,
    // since the subtraction is unsigned and would wrap on an empty one.
    const size_t n = args.size() - 1;
    if (n < command.minArgs) throw HarnessError(std::string("usage: ") + command.usage);
    if (n > command.maxArgs) throw HarnessError(std::string("too many arguments; usage: ") + command.usage);
    command.run(context, args);
}

namespace {

// [SECTION] Reading arguments and writing results

double Number(const std::string& s) {
    // from_chars ignores the locale, so the decimal point is a dot everywhere. It takes no leading
    // space or plus sign.
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text has to be consumed: "1.5x" parses 1.5 but stops at the x, and is refused.
    // Empty text and values out of range, such as 1e999, come back as an error code.
    if (ec != std::errc() || p != s.data() + s.size()) throw HarnessError("'" + s + "' is not a number");
    return v;
}

int Int(const std::string& s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // "3.0" is refused here because parsing stops at the dot. A value too large for an int is
    // refused too, not cut down to fit.
    if (ec != std::errc() || p != s.data() + s.size()) throw HarnessError("'" + s + "' is not a whole number");
    return v;
}

bool OnOff(const std::string& s) {
    if (s == "on") return true;
    if (s == "off") return false;
    throw HarnessError("expected on or off, found '" + s + "'");
}

// Accepts two spellings of each answer, though the usage texts show yes and no alone. Case
// matters: "Yes" is refused.
bool YesNo(const std::string& s) {
    if (s == "yes" || s == "true") return true;
    if (s == "no" || s == "false") return false;
    throw HarnessError("expected yes or no, found '" + s + "'");
}

Key KeyNamed(const std::string& s) {
    // Several names may lead to one key, as "back" and "escape" do. Names are matched in lower
    // case exactly as written here.
    static const std::map<std::string, Key> keys = {{"escape", Key::Escape},
                                                    {"back", Key::Escape},
                                                    {"return", Key::Return},
                                                    {"enter", Key::Return},
                                                    {"backspace", Key::Backspace},
                                                    {"left", Key::Left},
                                                    {"right", Key::Right},
                                                    {"home", Key::Home},
                                                    {"end", Key::End},
                                                    {"space", Key::Space},
                                                    {"f11", Key::F11},
                                                    {"tab", Key::Tab}};
    auto it = keys.find(s);
    if (it == keys.end()) throw HarnessError("unknown key '" + s + "'");
    return it->second;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// The rest of the arguments from `from` on, as one text.
std::string Rest(const ScriptArgs& a, size_t from) {
    std::string s;
    // Words are joined by single spaces: from 1, {echo, a, b} gives "a b". When `from` is past the
    // end the result is empty, which is how "expect-text PATH" with no text expects an object to
    // show nothing.
    for (size_t i = from; i < a.size(); ++i) s += (i > from ? " " : "") + a[i];
    return s;
}

// Reads a[1] and a[2], so the caller must be sure that both are there. The pointer commands get
// that from their minimum of 2; tap, whose arguments are optional, checks for itself.
Vec2 Point(const ScriptArgs& a) { return Vec2{float(Number(a[1])), float(Number(a[2]))}; }

std::string Fmt(double v, int digits = 6) {
    char buf[32];
    // %g drops trailing zeros and keeps `digits` significant digits, not decimals: with 6, a float
    // 0.1 widened to double prints as 0.1, and 1234567 as 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

std::string FmtVec(Vec3 v) { return "(" + Fmt(v.x) + ", " + Fmt(v.y) + ", " + Fmt(v.z) + ")"; }

// "x y z [~TOL]" from a[from] on.
struct VecArg {
    Vec3 v;
    // In the unit of the comparison that uses it: a distance for positions, degrees for rotations.
    double tolerance;
};
// Needs three words from `from` on, which the minimum of 4 guarantees for the expect commands that
// pass 2: PATH, then X, Y and Z.
VecArg VectorWithTolerance(const ScriptArgs& a, size_t from, double defaultTolerance) {
    VecArg r{{float(Number(a[from])), float(Number(a[from + 1])), float(Number(a[from + 2]))}, defaultTolerance};
    if (a.size() > from + 3) {
        const std::string& t = a[from + 3];
        // The length check refuses a lone "~", and the mark check catches a fourth number written
        // by mistake, which would otherwise pass for a tolerance.
        if (t.size() < 2 || t[0] != '~') throw HarnessError("expected a tolerance like ~0.01, found '" + t + "'");
        r.tolerance = Number(t.substr(1));
        // Written as a negated comparison so that a NaN, which from_chars reads from "nan", is
        // refused together with the negative values.
        if (!(r.tolerance >= 0)) throw HarnessError("a tolerance cannot be negative: '" + t + "'");
    }
    return r;
}

// Returns nothing on an unknown word instead of throwing, so that the caller can name the choices
// in its own message.
std::optional<AudioEvent::Kind> AudioKindNamed(const std::string& s) {
    if (s == "oneshot") return AudioEvent::Kind::OneShot;
    if (s == "play") return AudioEvent::Kind::Play;
    if (s == "stop") return AudioEvent::Kind::Stop;
    return std::nullopt;
}

// The reverse of AudioKindNamed. The words must stay the same in both, since failure messages list
// recorded events in the form a script would ask for them.
const char* AudioKindName(AudioEvent::Kind k) {
    switch (k) {
    case AudioEvent::Kind::OneShot: return "oneshot";
    case AudioEvent::Kind::Play: return "play";
    case AudioEvent::Kind::Stop: return "stop";
    }
    return "?";
}

// Up to `limit` of the last lines, each on its own indented line.
std::string Listing(const std::vector<std::string>& lines, size_t limit = 8) {
    std::string s;
    // The test comes before the subtraction because sizes are unsigned: with 3 lines and a limit
    // of 8, subtracting first would wrap. With 10 lines and a limit of 8 it is 2, so two lines are
    // reported as left out and the last eight follow.
    size_t from = lines.size() > limit ? lines.size() - limit : 0;
    if (from > 0) s += "\n    (" + CountOf(from, "earlier line") + " left out)";
    for (size_t i = from; i < lines.size(); ++i) s += "\n    " + lines[i];
    return s;
}

// The usage of a command in the table, for a handler that finds its arguments wrong in a
// way a count cannot tell.
const char* UsageOf(std::string_view name) { return FindScriptCommand(ScriptCommands(), name)->usage; }

// This launch's error lines: all of them, or those since expect-no-error last looked.
std::vector<std::string> ErrorLines(ScriptContext& ctx, bool sinceMark) {
    // The mark is an index into one launch's log and means nothing in the next one's. When the
    // launch number has changed it goes back to 0, so errors logged while the new launch started
    // are looked at too. The comma keeps both assignments under the if.
    if (ctx.h.launch() != ctx.markLaunch) ctx.errorMark = 0, ctx.markLaunch = ctx.h.launch();
    std::vector<std::string> found;
    const auto& lines = ctx.h.runtime().logLines();
    const auto& levels = ctx.h.runtime().logLevels();
    for (size_t i = sinceMark ? ctx.errorMark : 0; i < lines.size() && i < levels.size(); ++i)
        if (levels[i] == LogLevel::Error) found.push_back(lines[i]);
    return found;
}

// Counts all log lines, not just errors, because ErrorLines uses the mark as an index into the
// whole log. Call ErrorLines first: it brings markLaunch up to date, and without that the next
// look after a relaunch would put the mark back to 0.
void MoveErrorMark(ScriptContext& ctx) { ctx.errorMark = ctx.h.runtime().logLines().size(); }

// Passes when one line contains `want` anywhere in it. On failure the message lists the last lines
// of the same kind, so `what` must be a noun that CountOf can make plural.
void ExpectLine(const std::vector<std::string>& lines, const std::string& want, const std::string& what) {
    for (auto& l : lines)
        if (l.find(want) != std::string::npos) return;
    throw HarnessError(
        "no " + what + " line contains " + Quote(want) +
        (lines.empty() ? " (there is none)" : " (" + CountOf(lines.size(), what.c_str()) + ":" + Listing(lines) + ")"));
}

// [SECTION] Scenes, objects and time

void CmdLoad(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.Load(a[1]); }

void CmdScreenshot(ScriptContext& ctx, const ScriptArgs& a) {
    std::filesystem::path file(a[1]);
    // An absolute path is used as it stands. With a shotDir of "shots", "menu.png" goes to
    // "shots/menu.png"; with none, the relative path is passed on unchanged.
    if (file.is_relative() && !ctx.options.shotDir.empty()) file = ctx.options.shotDir / file;
    ctx.h.Screenshot(file);
}

void CmdShow(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.Object(a[1]).SetActive(true); }
void CmdHide(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.Object(a[1]).SetActive(false); }
// Takes whole frames, whereas wait takes seconds and allows a fraction, as in "wait 0.5".
void CmdFrames(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.Frames(Int(a[1])); }

// The wall clock the game reads (Application::UnixTime), fixed: at a local date and time, or
// moved on by N seconds from where it stands (the real clock's now, before the first).
void CmdClock(ScriptContext& ctx, const ScriptArgs& a) {
    const std::string& when = a[1];
    HeadlessApplication& app = ctx.h.App();
    if (when.starts_with('+')) {
        // Int takes no plus sign, so the sign is cut off first. Each step builds on the one
        // before: two "+60" in a row move a fixed clock on by 120 seconds.
        app.SetUnixTime(app.UnixTime() + Int(when.substr(1)));
        return;
    }
    std::tm local{};
    // Catches anything after the seconds. A time followed by "Z" fills this too, so sscanf returns
    // 7 instead of 6 and the text is refused, not silently read as local time.
    char tail = 0;
    if (std::sscanf(when.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &local.tm_year, &local.tm_mon, &local.tm_mday,
                    &local.tm_hour, &local.tm_min, &local.tm_sec, &tail) != 6 ||
        local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 || local.tm_mday > 31 || local.tm_hour > 23 ||
        local.tm_min > 59 || local.tm_sec > 60)
        throw HarnessError("clock takes YYYY-MM-DDTHH:MM:SS (local time) or +SECONDS, not '" + when + "'");
    // std::tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2. The
    // range checks above work on the numbers as written and have to come before this.
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;  // as the place's rules have it on that day
    app.SetUnixTime(static_cast<std::int64_t>(std::mktime(&local)));
}

// The screen turns or changes size, as a window or a phone's rotation does, with a frame after.
void CmdResize(ScriptContext& ctx, const ScriptArgs& a) {
    const std::string& size = a[1];
    const size_t x = size.find('x');
    int w = 0, h = 0;
    try {
        // The empty message is never seen: the catch below replaces it, and those of Int, with one
        // that shows the expected form. "1x2x3" ends there too, since the text after the first x,
        // "2x3", is not a whole number.
        if (x == std::string::npos) throw HarnessError("");
        w = Int(size.substr(0, x));
        h = Int(size.substr(x + 1));
    } catch (const HarnessError&) {
        throw HarnessError("resize takes WxH, such as 1080x1920, not '" + size + "'");
    }
    // Int accepts a minus sign, so zero and negative sides have to be caught here, before the
    // application is told its new size.
    if (w < 1 || h < 1 || w > 16384 || h > 16384)
        throw HarnessError("resize: each side is 1 to 16384 pixels, not " + size);
    ctx.h.App().Resize(w, h);
    ctx.h.Frames(1);
}
void CmdWait(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.Seconds(Number(a[1])); }

// [SECTION] Input

void CmdTap(ScriptContext& ctx, const ScriptArgs& a) {
    // With no arguments the tap goes to one fixed point. A single argument has to be refused by
    // hand, because the table's range of 0 to 2 lets it through.
    if (a.size() == 1) return ctx.h.Tap({540, 960});
    if (a.size() == 2) throw HarnessError(std::string("usage: ") + UsageOf("tap"));  // X without Y
    ctx.h.Tap(Point(a));
}

// Each of the three pointer commands runs one frame after its event, so a press, a move and a
// release written in a row fall in successive frames and a script can drag without frame commands
// in between.
void CmdPointerDown(ScriptContext& ctx, const ScriptArgs& a) {
    ctx.h.PointerDown(Point(a));
    ctx.h.Frames(1);
}
void CmdPointerMove(ScriptContext& ctx, const ScriptArgs& a) {
    ctx.h.PointerMove(Point(a));
    ctx.h.Frames(1);
}
void CmdPointerUp(ScriptContext& ctx, const ScriptArgs& a) {
    ctx.h.PointerUp(Point(a));
    ctx.h.Frames(1);
}
void CmdPress(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.Press(a[1]); }
void CmdType(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.Type(a[1], Rest(a, 2)); }
void CmdKey(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.KeyDown(KeyNamed(a[1])); }

void CmdCall(ScriptContext& ctx, const ScriptArgs& a) {
    const std::string& target = a[2];
    // Splits at the first dot, and both sides must have text: ".Click" and "Menu." are refused. In
    // "A.b.c" the component is "A" and the handler "b.c".
    size_t dot = target.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
        throw HarnessError("expected Component.Handler, found '" + target + "'");
    const std::string component = target.substr(0, dot), handler = target.substr(dot + 1);
    // Left as constructed when the script gives no argument, so Call can tell "none" from an empty
    // text.
    Harness::HandlerArg arg;
    if (a.size() > 3) {
        // The handler says how to read its argument; Call() refuses a wrong one.
        ArgKind kind = ArgKind::String;
        // An unknown component or handler leaves the kind at String, and the text goes on to Call,
        // where the lookup is made for real.
        if (const ComponentType* t = ctx.h.runtime().registry().Find(component))
            if (auto it = t->handlers.find(handler); it != t->handlers.end()) kind = it->second.arg;
        const std::string text = Rest(a, 3);
        if (kind == ArgKind::Int) {
            try {
                arg = Int(text);
            } catch (const HarnessError&) {
                // Replaces Int's message, which would show the text but not say which handler
                // wanted a number.
                throw HarnessError(target + " takes a whole-number argument, found '" + text + "'");
            }
        } else {
            arg = text;
        }
    }
    ctx.h.Call(a[1], component, handler, arg);
}

// [SECTION] What objects show and where they are

void CmdExpectText(ScriptContext& ctx, const ScriptArgs& a) {
    // Compares the whole text, with the expected words joined by single spaces; a part of it is
    // not enough.
    std::string want = Rest(a, 2), got = ctx.h.Text(a[1]);
    if (got != want) throw HarnessError(a[1] + " shows " + Quote(got) + ", expected " + Quote(want));
}

void CmdExpectVisible(ScriptContext& ctx, const ScriptArgs& a) {
    bool want = YesNo(a[2]);
    // The check fails only when the two states differ, so the message can be worked out from
    // `want`: an object expected to be visible must be hidden.
    if (ctx.h.Visible(a[1]) != want) throw HarnessError(a[1] + (want ? " is hidden" : " is visible"));
}

void CmdExpectExists(ScriptContext& ctx, const ScriptArgs& a) {
    bool want = YesNo(a[2]);
    if (ctx.h.Exists(a[1]) == want) return;
    if (want) ctx.h.Object(a[1]);  // throws with what is there instead
    // An "@" name does not say which object it found, so the message adds that object's path.
    throw HarnessError(a[1] + " exists" + (a[1].starts_with('@') ? " (" + ctx.h.Object(a[1]).path() + ")" : ""));
}

void CmdExpectInteractable(ScriptContext& ctx, const ScriptArgs& a) {
    const bool want = YesNo(a[2]);
    // A missing button is a failure for "no" as well, so a wrong path cannot pass as a button that
    // is not interactable.
    auto* button = ctx.h.Object(a[1]).GetComponent<Button>();
    if (!button) throw HarnessError("'" + a[1] + "' is not a button");
    if (button->interactable != want) throw HarnessError(a[1] + (want ? " is not interactable" : " is interactable"));
}

void CmdExpectPosition(ScriptContext& ctx, const ScriptArgs& a) {
    GameObject& o = ctx.h.Object(a[1]);
    // Default tolerance 0.001: with 2 expected on one axis and the others exact, 2.0005 passes and
    // 2.01 fails.
    VecArg want = VectorWithTolerance(a, 2, 1e-3);
    Vec3 got = o.transform().position(), d = got - want.v;
    // The straight-line distance, so the tolerance covers the three axes together and not each
    // one. The differences are widened before they are squared, which keeps float overflow and
    // rounding out of the sum.
    double off = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    // Negated so that a position holding NaN fails: such a distance is neither within the
    // tolerance nor beyond it, and a plain "off > tolerance" would let it pass.
    if (!(off <= want.tolerance))
        throw HarnessError(a[1] + " is at " + FmtVec(got) + ", expected " + FmtVec(want.v) + " within " +
                           Fmt(want.tolerance) + " (" + Fmt(off, 4) + " away)");
}

void CmdExpectRotation(ScriptContext& ctx, const ScriptArgs& a) {
    GameObject& o = ctx.h.Object(a[1]);
    VecArg want = VectorWithTolerance(a, 2, 0.05);
    // Orientations, not angle triples: any Euler triple of the same turn passes.
    Quat got = o.transform().rotation();
    // One angle between the two orientations, compared in degrees. As with positions, the negated
    // test below makes a NaN fail.
    double apart = AngleBetween(got, Quat::Euler(want.v));
    if (!(apart <= want.tolerance))
        throw HarnessError(a[1] + " is turned " + FmtVec(got.EulerAngles()) + ", expected " + FmtVec(want.v) +
                           " within " + Fmt(want.tolerance) + " degrees (" + Fmt(apart, 4) + " degrees apart)");
}

void CmdExpectScene(ScriptContext& ctx, const ScriptArgs& a) {
    const std::string& got = ctx.h.runtime().activeSceneName();
    if (got != a[1]) throw HarnessError("the scene is " + Quote(got) + ", expected " + Quote(a[1]));
}

// [SECTION] Preferences

void CmdSetPref(ScriptContext& ctx, const ScriptArgs& a) {
    // Only a string may have spaces in it.
    if (a[1] != "string" && a.size() > 4) throw HarnessError("too many arguments; usage: set-pref int|float KEY VALUE");
    // The value is parsed before it is handed to the store, so a malformed number throws with the
    // old value still in place.
    if (a[1] == "int") ctx.h.Prefs().SetInt(a[2], Int(a[3]));
    else if (a[1] == "float") ctx.h.Prefs().SetFloat(a[2], float(Number(a[3])));
    else if (a[1] == "string") ctx.h.Prefs().SetString(a[2], Rest(a, 3));
    else throw HarnessError("type must be int, float or string");
}

// Checks the type as well as the value. StoredPref tells whether the key is there at all, and the
// typed reads below tell whether it is there as the type the script named.
void CmdExpectPref(ScriptContext& ctx, const ScriptArgs& a) {
    const std::string& type = a[1];
    const std::string& key = a[2];
    if (type != "int" && type != "float" && type != "string") throw HarnessError("type must be int, float or string");
    const std::string want = Rest(a, 3);
    const std::optional<std::string> stored = ctx.h.StoredPref(key);
    // The word is taken literally, so a string preference that holds exactly "<absent>" cannot be
    // expected with this command.
    if (want == "<absent>") {
        // Absent is "not stored under any type", never a value that looks like a default.
        if (stored) throw HarnessError("pref " + key + " holds " + *stored + ", expected <absent>");
        return;
    }
    // Two reads with different defaults tell a stored value from the default.
    std::optional<std::string> got, wanted;
    // Nine significant digits tell any two different floats apart, so comparing the texts is as
    // strict as comparing the values. Both sides pass through float first: an expected 0.1 is
    // rounded just as the stored one was.
    auto fmt = [](float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", double(v));
        return std::string(buf);
    };
    Preferences& p = ctx.h.Prefs();
    if (type == "int") {
        // Converting to int and back puts the expected text in one form, so "007" matches a stored
        // 7. Text that is no number throws here, before the store is read.
        wanted = std::to_string(Int(want));
        int x = p.GetInt(key, 0), y = p.GetInt(key, 1);
        // A stored 5 comes back as 5 from both reads. With nothing to read as an int they give 0
        // and 1, differ, and `got` stays empty. One read could not tell a stored 0 from the
        // default 0.
        if (x == y) got = std::to_string(x);
    } else if (type == "float") {
        wanted = fmt(float(Number(want)));
        float x = p.GetFloat(key, 0.0f), y = p.GetFloat(key, 1.0f);
        // Compares bits because a NaN is not equal to itself: with == a stored NaN would look as
        // if it were missing.
        if (std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y)) got = fmt(x);
    } else {
        wanted = want;
        std::string x = p.GetString(key, "\x01"), y = p.GetString(key, "\x02");
        if (x == y) got = x;
    }
    // The reads returned their defaults, so no value of this type was found. `stored` then
    // separates the two reasons: the key holds something of another type, or it is not there.
    if (!got)
        throw HarnessError("pref " + key +
                           (stored ? " holds " + *stored + ", not " + (type == "int" ? "an " : "a ") + type
                                   : std::string(" is <absent>")) +
                           (stored ? "; expected " : ", expected ") + Quote(*wanted));
    if (*got != *wanted) throw HarnessError("pref " + key + " is " + Quote(*got) + ", expected " + Quote(*wanted));
}

// [SECTION] The console

void CmdExpectLog(ScriptContext& ctx, const ScriptArgs& a) {
    // Looks through the log whatever the level of its lines, and a part of a line is enough.
    std::string want = Rest(a, 1);
    for (auto& l : ctx.h.Log())
        if (l.find(want) != std::string::npos) return;
    throw HarnessError("no log line contains " + Quote(want));
}

// Searches all of this launch's errors, including those before the mark. Once it finds the text it
// moves the mark past everything logged so far, so a later expect-no-error skips the expected
// error, and any others logged before this point as well. When the text is not found, ExpectLine
// throws and the mark stays.
void CmdExpectError(ScriptContext& ctx, const ScriptArgs& a) {
    ExpectLine(ErrorLines(ctx, false), Rest(a, 1), "error");
    MoveErrorMark(ctx);
}

void CmdExpectNoError(ScriptContext& ctx, const ScriptArgs&) {
    auto found = ErrorLines(ctx, true);
    // Moved before the throw, so that the same errors are reported once even if the commands after
    // this one still run.
    MoveErrorMark(ctx);
    if (!found.empty()) throw HarnessError(CountOf(found.size(), "error") + " logged:" + Listing(found));
}

// Warnings have no mark: the same one can satisfy this command again and again, and
// expect-no-error ignores them.
void CmdExpectWarning(ScriptContext& ctx, const ScriptArgs& a) { ExpectLine(ctx.h.Warnings(), Rest(a, 1), "warning"); }

// [SECTION] Audio

void CmdExpectAudio(ScriptContext& ctx, const ScriptArgs& a) {
    int n = 0;
    // Counts one-shots alone; a clip started or stopped on a source belongs to expect-audio-event.
    // The count must match exactly, so 0 asserts that the clip was not played this way.
    for (auto& e : ctx.h.Audio())
        if (e.clip == a[1] && e.kind == AudioEvent::Kind::OneShot) ++n;
    if (n != Int(a[2])) throw HarnessError(a[1] + " played " + std::to_string(n) + " times, expected " + a[2]);
}

void CmdExpectAudioEvent(ScriptContext& ctx, const ScriptArgs& a) {
    auto kind = AudioKindNamed(a[1]);
    if (!kind) throw HarnessError("the event must be play, stop or oneshot, found '" + a[1] + "'");
    // Sources are recorded by their object's path; "@Type" names an object that is there now.
    std::string source = a[2];
    if (source.starts_with('@')) source = ctx.h.Object(source).path();
    // A clip left out means the same as "*", so a count can be given only after a clip or a "*" in
    // its place.
    const std::string clip = a.size() > 3 ? a[3] : "*";
    std::optional<int> want;
    if (a.size() > 4) want = Int(a[4]);
    int n = 0;
    // Filled with every event, matching or not, so that a failure shows what was heard instead of
    // only a count.
    std::vector<std::string> recorded;
    for (auto& e : ctx.h.Audio()) {
        recorded.push_back(std::string(AudioKindName(e.kind)) + " " + e.source + " " + e.clip +
                           (e.loop ? " (loop)" : "") + " at frame " + std::to_string(e.frame));
        if (e.kind == *kind && (source == "*" || e.source == source) && (clip == "*" || e.clip == clip)) ++n;
    }
    // Without a count one match is enough; with one it must be exact. "expect-audio-event play * *
    // 0" therefore passes only when no play event was recorded.
    if (want ? n == *want : n > 0) return;
    std::string what = a[1] + " event" + (want && *want == 1 ? "" : "s") + " of " +
                       (source == "*" ? "any source" : source) + (clip == "*" ? "" : " with " + clip);
    throw HarnessError("expected " + (want ? std::to_string(*want) : std::string("some")) + " " + what + ", found " +
                       std::to_string(n) +
                       (recorded.empty() ? " (no audio recorded)" : "; recorded:" + Listing(recorded)));
}

// The sound switch is static on Harness, which is why this command and expect-sound leave the
// context unnamed.
void CmdSound(ScriptContext&, const ScriptArgs& a) { Harness::SetSound(OnOff(a[1])); }

void CmdExpectSound(ScriptContext&, const ScriptArgs& a) {
    if (Harness::Sound() != OnOff(a[1]))
        throw HarnessError(std::string("the sound is ") + (Harness::Sound() ? "on" : "off"));
}

// [SECTION] The app, the web and the ads

void CmdExpectUrl(ScriptContext& ctx, const ScriptArgs& a) {
    // The address must match in full, and it may have been opened at any point in the list, not
    // just last.
    for (auto& u : ctx.h.App().openedUrls())
        if (u == a[1]) return;
    throw HarnessError("the page " + Quote(a[1]) + " was not opened" +
                       (ctx.h.App().openedUrls().empty() ? "" : "; opened:" + Listing(ctx.h.App().openedUrls())));
}

void CmdExpectNoUrl(ScriptContext& ctx, const ScriptArgs& a) {
    for (auto& u : ctx.h.App().openedUrls())
        if (u == a[1]) throw HarnessError("the page " + Quote(a[1]) + " was opened");
}

void CmdExpectQuit(ScriptContext& ctx, const ScriptArgs& a) {
    bool want = YesNo(a[1]);
    if (ctx.h.QuitRequested() != want)
        throw HarnessError(want ? "the game did not ask to quit" : "the game asked to quit");
}

// Two forms share the command: a status code with an optional body, or the word "error" with a
// text. Any second word other than "error" must be a whole number.
void CmdWebAnswer(ScriptContext& ctx, const ScriptArgs& a) {
    ScriptedWeb::Answer ans;
    if (a[2] == "error") {  // the request fails without a reply: the text is the transport's
        ans.code = 0;
        ans.error = Rest(a, 3);
        // "web-answer URL error" has the two arguments the table asks for, so the missing text has
        // to be noticed here.
        if (ans.error.empty()) throw HarnessError("web-answer URL error TEXT needs the error's text");
    } else {
        ans.code = Int(a[2]);
        ans.body = Rest(a, 3);
    }
    // "probe" names the build's connectivity probe address, whatever it is.
    const std::string url = a[1] == "probe" ? ctx.h.runtime().settings().probeUrl : a[1];
    ctx.h.Web().SetAnswer(url, ans);
}

void CmdWebOffline(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.Web().SetOffline(YesNo(a[1])); }

// `ads …`: its ScriptArgs start at the word after "ads".
void AdsRewarded(ScriptContext& ctx, const ScriptArgs& a) {
    static const std::map<std::string, ScriptedAds::Rewarded> outcomes = {{"finished", ScriptedAds::Rewarded::Finished},
                                                                          {"skipped", ScriptedAds::Rewarded::Skipped},
                                                                          {"failed", ScriptedAds::Rewarded::Failed},
                                                                          {"unavailable",
                                                                           ScriptedAds::Rewarded::Unavailable}};
    // a[1] is the outcome, because CmdAds has already dropped the word "ads" and a[0] is
    // "rewarded".
    auto it = outcomes.find(a[1]);
    if (it == outcomes.end())
        throw HarnessError("a rewarded video is finished, skipped, failed or unavailable, found '" + a[1] + "'");
    ctx.h.Ads().SetRewarded(it->second);
}

void AdsInterstitial(ScriptContext& ctx, const ScriptArgs& a) {
    if (a[1] == "loaded") {
        // "loaded" changes the setting and then deals with the interstitials the game has already
        // asked for; "failed" changes the setting alone.
        ctx.h.Ads().SetInterstitialFill(true);
        ctx.h.Ads().LoadAskedInterstitialsNow();
    } else if (a[1] == "failed") {
        ctx.h.Ads().SetInterstitialFill(false);
    } else {
        throw HarnessError("an interstitial is loaded or failed, found '" + a[1] + "'");
    }
}

void AdsCloseInterstitial(ScriptContext& ctx, const ScriptArgs&) { ctx.h.CloseInterstitial(); }

// A table of the same form as the main one, so the lookup, count checks and usage messages work
// alike for the subcommands. The counts here start after the subcommand's name: "ads rewarded
// finished" has one argument.
const ScriptCommand kAdCommands[] = {
    {"rewarded", "ads rewarded finished|skipped|failed|unavailable", 1, 1, AdsRewarded},
    {"interstitial", "ads interstitial loaded|failed", 1, 1, AdsInterstitial},
    {"close-interstitial", "ads close-interstitial", 0, 0, AdsCloseInterstitial},
};

void CmdAds(ScriptContext& ctx, const ScriptArgs& a) {
    const ScriptCommand* c = FindScriptCommand(kAdCommands, a[1]);
    if (!c) throw HarnessError("unknown ad command '" + a[1] + "'; usage: " + UsageOf("ads"));
    // Drops "ads" so that the subcommand's name becomes args[0], as RunScriptCommand expects. "ads
    // close-interstitial x" passes the outer limit of 2 and is refused here, with the subcommand's
    // own usage.
    RunScriptCommand(*c, ctx, ScriptArgs(a.begin() + 1, a.end()));
}

void CmdExpectAd(ScriptContext& ctx, const ScriptArgs& a) {
    bool shown = false;
    if (a[1] == "banner") shown = ctx.h.Ads().bannerShown();
    else if (a[1] == "interstitial") shown = ctx.h.Ads().interstitialShown();
    else if (a[1] == "rewarded") shown = ctx.h.Ads().rewardedShown();
    else throw HarnessError("the ad is banner, interstitial or rewarded, found '" + a[1] + "'");
    // Needed because the comparison below knows just "shown": without this check a misspelt word
    // would count as "hidden".
    if (a[2] != "shown" && a[2] != "hidden") throw HarnessError("expected shown or hidden, found '" + a[2] + "'");
    if (shown == (a[2] == "shown")) return;
    const auto& calls = ctx.h.Ads().calls();
    throw HarnessError("the " + a[1] + (a[1] == "rewarded" ? " video" : "") + " is " + (shown ? "shown" : "hidden") +
                       ", expected " + a[2] +
                       (calls.empty() ? " (the game made no ad calls)" : "; the game's ad calls:" + Listing(calls)));
}

// [SECTION] Fields and random draws

void CmdExpectField(ScriptContext& ctx, const ScriptArgs& a) {
    const std::string want = Rest(a, 3), got = ctx.h.ReadField(a[1], a[2]);
    // SameReading decides whether the two agree, not a plain comparison of texts as in
    // expect-text. A path of "-" goes to ReadField as it is and is left out of the message.
    if (!Harness::SameReading(got, want))
        throw HarnessError((a[1] == "-" ? a[2] : a[1] + " " + a[2]) + " is " + Quote(got) + ", expected " + Quote(want));
}

void CmdSetRandom(ScriptContext& ctx, const ScriptArgs& a) {
    // All values are parsed before the harness gets them, so a bad one in the middle leaves the
    // draws as they were.
    std::vector<int> values;
    for (size_t i = 1; i < a.size(); ++i) values.push_back(Int(a[i]));
    ctx.h.SetRandom(std::move(values));
}

// [SECTION] The database

void CmdDbPut(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.DbPut(a[1], a[2]); }

void CmdExpectDb(ScriptContext& ctx, const ScriptArgs& a) {
    nlohmann::json want;
    std::string why;
    // Checks the script's own value first, so a typing mistake in it is reported as that and not
    // as a difference in the database.
    if (!db::ParseValue(a[2], want, why))
        throw HarnessError("the expected value is not JSON the database can hold: " + why);
    const std::string got = ctx.h.DbGet(a[1]);
    // Compares parsed values, so spacing and the order of members do not matter: {"a":1,"b":2}
    // equals {"b":2,"a":1}. The order of an array's items does.
    if (nlohmann::json::parse(got) != want)
        throw HarnessError("'/" + a[1] + "' holds " + got + ", expected " + want.dump());
}

// The stored text itself, members in their stored order (expect-db compares values).
void CmdExpectDbRaw(ScriptContext& ctx, const ScriptArgs& a) {
    const std::string& want = a[2];
    // A plain text comparison: one space more in the expected JSON is enough to fail.
    const std::string got = ctx.h.DbGet(a[1]);
    if (got != want) throw HarnessError("'/" + a[1] + "' holds " + got + ", expected exactly " + want);
}

void CmdDbFail(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.Database().Fail(Rest(a, 1)); }
void CmdDbOffline(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.Database().SetOffline(YesNo(a[1])); }

// [SECTION] Sharing and the Java bridge

void CmdExpectShares(ScriptContext& ctx, const ScriptArgs& a) {
    const int want = Int(a[1]);
    const auto& shared = ctx.h.ShareSheet().shared();
    // The size is unsigned, so `want` has to be converted; the second test keeps a negative count
    // from matching through that conversion.
    if (shared.size() == size_t(want) && want >= 0) return;
    throw HarnessError("the share sheet was opened " + CountOf(shared.size(), "time") + ", expected " +
                       std::to_string(want));
}

void CmdExpectShare(ScriptContext& ctx, const ScriptArgs& a) {
    const ShareContent* c = ctx.h.ShareSheet().current();
    // Maps each script word to a member of ShareContent, so one lookup serves all the parts. A new
    // part needs an entry here and a mention in the message below and in the usage text.
    static const std::map<std::string, std::string ShareContent::*> parts = {{"subject", &ShareContent::subject},
                                                                             {"text", &ShareContent::text},
                                                                             {"type", &ShareContent::mimeType},
                                                                             {"file", &ShareContent::file},
                                                                             {"title", &ShareContent::title}};
    auto part = parts.find(a[1]);
    if (part == parts.end())
        throw HarnessError("a share's parts are subject, text, type, file and title, not '" + a[1] + "'");
    // Tested after the part's name, so a misspelt part is reported even when nothing was shared.
    // It must stay ahead of the read through `c` below.
    if (!c) throw HarnessError("nothing was shared");
    const std::string want = Rest(a, 2), &got = c->*(part->second);
    if (got != want) throw HarnessError("the last share's " + a[1] + " is " + Quote(got) + ", expected " + Quote(want));
}

void CmdExpectShareSheet(ScriptContext& ctx, const ScriptArgs& a) {
    // As in expect-ad, any other word would otherwise be taken for "hidden".
    if (a[1] != "shown" && a[1] != "hidden") throw HarnessError("expected shown or hidden, found '" + a[1] + "'");
    const bool shown = ctx.h.ShareSheet().shown();
    if (shown != (a[1] == "shown"))
        throw HarnessError(std::string("the share sheet is ") + (shown ? "shown" : "hidden") + ", expected " + a[1]);
}

void CmdShareAction(ScriptContext& ctx, const ScriptArgs& a) { ctx.h.PressShareAction(a[1]); }

void CmdExpectShareAction(ScriptContext& ctx, const ScriptArgs& a) {
    // Only the last call is compared, with its action and its arguments together; the earlier ones
    // serve for the failure message.
    const auto& calls = ctx.h.ShareActions().calls;
    std::vector<std::string> done;
    for (auto& c : calls) {
        std::string line = c.action;
        for (auto& arg : c.args) line += " " + Quote(arg);
        done.push_back(line);
    }
    // The words after the action stay separate arguments and are not joined as other commands do
    // with text, so their number must match as well. The table's minimum of 1 makes sure there is
    // an action, and so that begin() + 2 is within reach.
    const RecordedShareActions::Call want{a[1], ScriptArgs(a.begin() + 2, a.end())};
    if (!calls.empty() && calls.back() == want) return;
    std::string wanted = want.action;
    for (auto& arg : want.args) wanted += " " + Quote(arg);
    throw HarnessError("the share sheet's last action is not " + wanted +
                       (done.empty() ? " (it carried out none)" : "; it carried out:" + Listing(done)));
}

void CmdExpectJavaCall(ScriptContext& ctx, const ScriptArgs& a) {
    // The call must match as a whole, written with single spaces between the words as Rest joins
    // them. A failure lists up to 20 calls, more than the usual 8.
    const std::string want = Rest(a, 1);
    const auto& calls = ctx.h.Java().calls();
    for (auto& c : calls)
        if (c == want) return;
    throw HarnessError("no Java call " + Quote(want) +
                       (calls.empty() ? " (there was none)" : "; the calls:" + Listing(calls, 20)));
}

void CmdExpectNoJavaCall(ScriptContext& ctx, const ScriptArgs& a) {
    // Forbids just this exact call; the same method with other arguments passes.
    const std::string unwanted = Rest(a, 1);
    for (auto& c : ctx.h.Java().calls())
        if (c == unwanted) throw HarnessError("the Java call " + Quote(unwanted) + " was made");
}

void CmdDumpJava(ScriptContext& ctx, const ScriptArgs&) {
    // One call a line, in the text that expect-java-call compares with, so a line can be copied
    // into a script.
    for (auto& c : ctx.h.Java().calls()) ctx.out << c << "\n";
}

// [SECTION] Launches and printing

void CmdEditor(ScriptContext& ctx, const ScriptArgs& a) {
    // A launch hands the editor flag to its runtime when that is built, so the change needs a new
    // launch. The relaunch happens even when the value is the same as before.
    ctx.h.SetEditor(YesNo(a[1]));
    ctx.h.Relaunch();
}

void CmdRelaunch(ScriptContext& ctx, const ScriptArgs&) { ctx.h.Relaunch(); }
void CmdDumpTree(ScriptContext& ctx, const ScriptArgs&) { ctx.out << ctx.h.DumpTree(); }
void CmdDumpPrefs(ScriptContext& ctx, const ScriptArgs&) { ctx.out << ctx.h.DumpPrefs(); }
// With no words it writes an empty line.
void CmdEcho(ScriptContext& ctx, const ScriptArgs& a) { ctx.out << Rest(a, 1) << "\n"; }

// [SECTION] The table

constexpr size_t kAny = ScriptCommand::kAny;

// The counts leave out the command's name. Handlers that join their words with Rest have kAny as
// the maximum, so a text may contain spaces; a fixed maximum there would cut such texts off with a
// usage error. A new command needs its handler above and a row here, under a name not used yet.
const ScriptCommand kCommands[] = {
    // name                  usage                                                      min  max   handler
    {"load", "load SCENE", 1, 1, CmdLoad},
    {"screenshot", "screenshot FILE", 1, 1, CmdScreenshot},
    {"show", "show PATH", 1, 1, CmdShow},
    {"hide", "hide PATH", 1, 1, CmdHide},
    {"frames", "frames N", 1, 1, CmdFrames},
    {"wait", "wait SECONDS", 1, 1, CmdWait},
    {"resize", "resize WxH", 1, 1, CmdResize},
    {"clock", "clock YYYY-MM-DDTHH:MM:SS|+SECONDS", 1, 1, CmdClock},
    {"tap", "tap [X Y]", 0, 2, CmdTap},
    {"pointer-down", "pointer-down X Y", 2, 2, CmdPointerDown},
    {"pointer-move", "pointer-move X Y", 2, 2, CmdPointerMove},
    {"pointer-up", "pointer-up X Y", 2, 2, CmdPointerUp},
    {"press", "press PATH", 1, 1, CmdPress},
    {"type", "type PATH TEXT", 2, kAny, CmdType},
    {"key", "key NAME", 1, 1, CmdKey},
    {"call", "call PATH Component.Handler [ARG]", 2, kAny, CmdCall},
    {"expect-text", "expect-text PATH TEXT", 1, kAny, CmdExpectText},
    {"expect-visible", "expect-visible PATH yes|no", 2, 2, CmdExpectVisible},
    {"expect-exists", "expect-exists PATH yes|no", 2, 2, CmdExpectExists},
    {"expect-interactable", "expect-interactable PATH yes|no", 2, 2, CmdExpectInteractable},
    {"expect-position", "expect-position PATH X Y Z [~TOLERANCE]", 4, 5, CmdExpectPosition},
    {"expect-rotation", "expect-rotation PATH X Y Z [~DEGREES]", 4, 5, CmdExpectRotation},
    {"expect-scene", "expect-scene NAME", 1, 1, CmdExpectScene},
    {"set-pref", "set-pref int|float|string KEY VALUE", 3, kAny, CmdSetPref},
    {"expect-pref", "expect-pref int|float|string KEY VALUE|<absent>", 3, kAny, CmdExpectPref},
    {"expect-log", "expect-log TEXT", 1, kAny, CmdExpectLog},
    {"expect-error", "expect-error TEXT", 1, kAny, CmdExpectError},
    {"expect-no-error", "expect-no-error", 0, 0, CmdExpectNoError},
    {"expect-warning", "expect-warning TEXT", 1, kAny, CmdExpectWarning},
    {"expect-audio", "expect-audio CLIP COUNT", 2, 2, CmdExpectAudio},
    {"expect-audio-event", "expect-audio-event play|stop|oneshot SOURCE|* [CLIP|*] [COUNT]", 2, 4, CmdExpectAudioEvent},
    {"expect-url", "expect-url URL", 1, 1, CmdExpectUrl},
    {"expect-no-url", "expect-no-url URL", 1, 1, CmdExpectNoUrl},
    {"expect-quit", "expect-quit yes|no", 1, 1, CmdExpectQuit},
    {"web-answer", "web-answer URL CODE [BODY] or web-answer URL error TEXT", 2, kAny, CmdWebAnswer},
    {"web-offline", "web-offline yes|no", 1, 1, CmdWebOffline},
    {"ads",
     "ads rewarded finished|skipped|failed|unavailable, ads interstitial loaded|failed or "
     "ads close-interstitial",
     1, 2, CmdAds, false, kAdCommands},
    {"expect-ad", "expect-ad banner|interstitial|rewarded shown|hidden", 2, 2, CmdExpectAd},
    {"expect-field", "expect-field PATH|- Component.field VALUE", 3, kAny, CmdExpectField},
    {"set-random", "set-random N...", 1, kAny, CmdSetRandom},
    {"db-put", "db-put PATH JSON", 2, 2, CmdDbPut, true},
    {"expect-db", "expect-db PATH JSON", 2, 2, CmdExpectDb, true},
    {"expect-db-raw", "expect-db-raw PATH JSON", 2, 2, CmdExpectDbRaw, true},
    {"db-fail", "db-fail MESSAGE", 1, kAny, CmdDbFail},
    {"db-offline", "db-offline yes|no", 1, 1, CmdDbOffline},
    {"sound", "sound on|off", 1, 1, CmdSound},
    {"expect-sound", "expect-sound on|off", 1, 1, CmdExpectSound},
    {"expect-shares", "expect-shares N", 1, 1, CmdExpectShares},
    {"expect-share", "expect-share subject|text|type|file|title VALUE", 2, kAny, CmdExpectShare},
    {"expect-share-sheet", "expect-share-sheet shown|hidden", 1, 1, CmdExpectShareSheet},
    {"share-action", "share-action email|copy|open|folder|close", 1, 1, CmdShareAction},
    {"expect-share-action", "expect-share-action email|copy|open|folder [ARG...]", 1, kAny, CmdExpectShareAction},
    {"expect-java-call", "expect-java-call CALL", 1, kAny, CmdExpectJavaCall},
    {"expect-no-java-call", "expect-no-java-call CALL", 1, kAny, CmdExpectNoJavaCall},
    {"dump-java", "dump-java", 0, 0, CmdDumpJava},
    {"editor", "editor yes|no", 1, 1, CmdEditor},
    {"relaunch", "relaunch", 0, 0, CmdRelaunch},
    {"dump-tree", "dump-tree", 0, 0, CmdDumpTree},
    {"dump-prefs", "dump-prefs", 0, 0, CmdDumpPrefs},
    {"echo", "echo TEXT", 0, kAny, CmdEcho},
};

}  // namespace

// The span views the static array, so pointers from FindScriptCommand into it stay good while the
// program runs. UsageOf searches it as well and uses the result unchecked: names passed there must
// be rows of this table, and renaming "tap" or "ads" means changing those calls too.
std::span<const ScriptCommand> ScriptCommands() { return kCommands; }

}  // namespace tw
