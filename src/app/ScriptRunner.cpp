/*
 * Plays a text script against a headless game and reports how each command went. RunScript splits
 * a line into words, looks the first one up in a table of lambdas and hands it the whole list; the
 * lambdas drive or question one shared Harness. A command fails by throwing, and the loop at the
 * end turns the exception into a FAILED line and decides whether to go on. The result is 0 when no
 * command failed, 1 when one did, and 2 when the game could not start or the script file could not
 * be read.
 */
#include "app/ScriptRunner.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "engine/db/DbTree.h"
#include "engine/prefs/SqlitePreferences.h"

namespace tw {

namespace {

// Splits at whitespace, with double quotes around a word that holds spaces: type Menu/Name "a b"
// gives three words. A quote has this meaning only where a word starts, so x"a b" gives x"a and
// b". The closing quote ends the word even when no space follows.
std::vector<std::string> Tokenize(const std::string& line, int lineNo) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // Whitespace at the end of the line would otherwise add an empty last word.
        if (i >= line.size()) break;
        std::string tok;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '\\' && i < line.size()) {
                    char n = line[i++];
                    tok += n == 'n' ? '\n' : n;
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    tok += c;
                }
            }
            // A quoted word has to close on its own line, since the script is read line by line.
            if (!closed) throw HarnessError("line " + std::to_string(lineNo) + ": unterminated quote");
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) tok += line[i++];
        }
        // An empty word gets here from "" alone, which is how a script passes an empty argument.
        out.push_back(tok);
    }
    return out;
}

// "db-put PATH JSON" and "expect-db PATH JSON": the JSON is the rest of the line as it
// stands, quotes included.
bool RawJsonCommand(const std::string& line) {
    // The line comes in trimmed, so the word starts at 0. With no blank after it the search gives
    // npos and substr takes the whole line.
    const std::string word = line.substr(0, line.find_first_of(" \t"));
    return word == "db-put" || word == "expect-db";
}

// Gives at most three parts: db-put users/a {"s": 5} becomes the command, users/a and {"s": 5},
// with the JSON's quotes and spaces untouched. The path therefore cannot hold a blank. Parts that
// are not there are left out of the list, and the command's own argument check reports them.
std::vector<std::string> SplitRawJson(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    for (int word = 0; word < 2; ++word) {
        i = line.find_first_not_of(" \t", i);
        if (i == std::string::npos) return out;
        // npos means the word runs to the end of the line; min turns it into the line's length.
        const size_t end = std::min(line.find_first_of(" \t", i), line.size());
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    i = line.find_first_not_of(" \t", i);
    if (i != std::string::npos) out.push_back(line.substr(i));
    return out;
}

// The whole text has to be a number: an empty text, "1.5x" and "+1" are refused. from_chars
// ignores the locale, so the decimal sign is a point on every machine. It also reads "inf" and
// "nan", which the tolerance checks below allow for.
double Number(const std::string& s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) throw HarnessError("'" + s + "' is not a number");
    return v;
}

// As strict as Number: "3.0" stops at the point and is refused, and a value too large for an int
// fails through `ec`, not by wrapping around.
int Int(const std::string& s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) throw HarnessError("'" + s + "' is not a whole number");
    return v;
}

// Any other spelling, "ON" included, is an error, so a typing mistake cannot pass for off.
bool OnOff(const std::string& s) {
    if (s == "on") return true;
    if (s == "off") return false;
    throw HarnessError("expected on or off, found '" + s + "'");
}

// Takes true and false as well, though the message names just yes and no.
bool YesNo(const std::string& s) {
    if (s == "yes" || s == "true") return true;
    if (s == "no" || s == "false") return false;
    throw HarnessError("expected yes or no, found '" + s + "'");
}

// Names are in lower case and matched exactly. "back" is another name for escape and "enter" for
// return.
Key KeyNamed(const std::string& s) {
    static const std::map<std::string, Key> keys = {
        {"escape", Key::Escape}, {"back", Key::Escape},  {"return", Key::Return}, {"enter", Key::Return},
        {"backspace", Key::Backspace}, {"left", Key::Left}, {"right", Key::Right}, {"home", Key::Home},
        {"end", Key::End}, {"space", Key::Space}, {"f11", Key::F11}, {"tab", Key::Tab}};
    auto it = keys.find(s);
    if (it == keys.end()) throw HarnessError("unknown key '" + s + "'");
    return it->second;
}

// For messages: quotes inside the text are not escaped, so the result is not meant to be read back
// by Tokenize.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// The rest of the arguments from `from` on, as one text.
std::string Rest(const std::vector<std::string>& a, size_t from) {
    // Words are joined by one space, whatever stood between them in the script: a   b becomes "a
    // b". Quotes keep the exact spacing. With `from` past the end the result is empty, which the
    // commands with an optional text rely on.
    std::string s;
    for (size_t i = from; i < a.size(); ++i) s += (i > from ? " " : "") + a[i];
    return s;
}


// `digits` counts significant digits, not decimals: 0.05 prints as 0.05, and 1234567 as
// 1.23457e+06 with the default six.
std::string Fmt(double v, int digits = 6) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

std::string FmtVec(Vec3 v) { return "(" + Fmt(v.x) + ", " + Fmt(v.y) + ", " + Fmt(v.z) + ")"; }

// Makes the plural by adding an s, so `what` has to be a singular that allows it: "1 error", "0
// errors".
std::string Count(size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// "x y z [~TOL]" from a[from] on.
struct VecArg {
    Vec3 v;
    // In the caller's unit: a distance for expect-position, degrees for expect-rotation.
    double tolerance;
};
// Reads three words from `from` on without checking that they are there, so the caller's need()
// has to run first.
VecArg VectorWithTolerance(const std::vector<std::string>& a, size_t from, double defaultTolerance) {
    VecArg r{{float(Number(a[from])), float(Number(a[from + 1])), float(Number(a[from + 2]))}, defaultTolerance};
    if (a.size() > from + 3) {
        const std::string& t = a[from + 3];
        // The ~ is required, so a stray fourth number is refused and not taken for a tolerance. A
        // lone ~ is too short.
        if (t.size() < 2 || t[0] != '~') throw HarnessError("expected a tolerance like ~0.01, found '" + t + "'");
        r.tolerance = Number(t.substr(1));
        // Written as a negated >= so that NaN, which Number accepts, is refused too.
        if (!(r.tolerance >= 0)) throw HarnessError("a tolerance cannot be negative: '" + t + "'");
    }
    return r;
}

// Returns nothing for an unknown name and leaves the wording of the error to the caller.
std::optional<AudioEvent::Kind> AudioKindNamed(const std::string& s) {
    if (s == "oneshot") return AudioEvent::Kind::OneShot;
    if (s == "play") return AudioEvent::Kind::Play;
    if (s == "stop") return AudioEvent::Kind::Stop;
    return std::nullopt;
}

// The inverse of AudioKindNamed, so the events listed in a failure use the words a script would
// write.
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
    // Keeps the newest lines, as they are nearest to the failure. Ten lines with a limit of 8 give
    // from = 2: a note that 2 earlier lines are left out, then the last eight. Each entry begins
    // with a line break, so the text can follow a colon directly.
    size_t from = lines.size() > limit ? lines.size() - limit : 0;
    if (from > 0) s += "\n    (" + Count(from, "earlier line") + " left out)";
    for (size_t i = from; i < lines.size(); ++i) s += "\n    " + lines[i];
    return s;
}

} // namespace

// `name` is just the prefix of the report's lines. The script is read as it runs, so lines after a
// stop are not even looked at.
int RunScript(std::istream& script, const std::string& name, std::ostream& out, HarnessOptions options,
              ScriptOptions scriptOptions) {
    std::unique_ptr<Harness> h;
    try {
        // A failure to start is caught apart from the commands' failures, so the caller can tell
        // 2, nothing was tested, from 1, a command failed.
        h = std::make_unique<Harness>(std::move(options));
    } catch (const std::exception& e) {
        out << name << ": cannot start the headless game: " << e.what() << "\n";
        return 2;
    }
    using Args = std::vector<std::string>;
    // Stands for no upper limit in need().
    constexpr size_t kAny = std::numeric_limits<size_t>::max();
    // Between `min` and `max` arguments after the command's name.
    auto need = [](const Args& a, size_t min, size_t max, const char* usage) {
        // a[0] is the command's own name, hence the + 1: with min 2, the list {"tap", "5"} has
        // size 2 and is refused.
        if (a.size() < min + 1) throw HarnessError(std::string("usage: ") + usage);
        // The subtraction cannot wrap below zero, as the check above has made sure that there is
        // at least the name.
        if (max != kAny && a.size() - 1 > max) throw HarnessError(std::string("too many arguments; usage: ") + usage);
    };
    // Reads a[1] and a[2] unchecked, so it comes after need() in the commands that use it.
    auto point = [](const Args& a) { return Vec2{float(Number(a[1])), float(Number(a[2]))}; };

    // Error lines that expect-no-error has not looked at yet: from this index of this launch's log.
    size_t errorMark = 0;
    // The launch that errorMark belongs to. An index into one launch's log means nothing in the
    // next one's.
    int markLaunch = h->launch();
    auto errorLines = [&](bool sinceMark) {
        // Noticed here and not in the relaunch commands, so whichever command restarted the game,
        // the mark goes back to 0 at the next look at the errors.
        if (h->launch() != markLaunch) errorMark = 0, markLaunch = h->launch();
        std::vector<std::string> found;
        const auto& lines = h->runtime().logLines();
        const auto& levels = h->runtime().logLevels();
        // Text and level sit at the same index of two lists; the loop ends with the shorter one.
        for (size_t i = sinceMark ? errorMark : 0; i < lines.size() && i < levels.size(); ++i)
            if (levels[i] == LogLevel::Error) found.push_back(lines[i]);
        return found;
    };
    // Comes after errorLines in the commands that use it. That call has brought markLaunch up to
    // date; without it, the next look after a relaunch would put the mark back to 0.
    auto moveErrorMark = [&] { errorMark = h->runtime().logLines().size(); };
    // Looks for `want` anywhere in a line, with upper and lower case distinct. On failure the
    // message lists the latest of the lines searched, so the script's author sees what was logged
    // instead.
    auto expectLine = [&](const std::vector<std::string>& lines, const std::string& want, const std::string& what) {
        for (auto& l : lines)
            if (l.find(want) != std::string::npos) return;
        throw HarnessError("no " + what + " line contains " + Quote(want) +
                           (lines.empty() ? " (there is none)" : " (" + Count(lines.size(), what.c_str()) + ":" + Listing(lines) + ")"));
    };

    // Each command gets the whole word list, its name at index 0, and checks its count before it
    // reads further. The lambdas hold references to the locals above, so the table must not
    // outlive this call.
    const std::map<std::string, std::function<void(const Args&)>> commands = {
        {"load", [&](const Args& a) { need(a, 1, 1, "load SCENE"); h->Load(a[1]); }},
        {"screenshot", [&](const Args& a) {
             need(a, 1, 1, "screenshot FILE");
             std::filesystem::path file(a[1]);
             // An absolute path is used as written, and so is a relative one when no folder for
             // shots was given.
             if (file.is_relative() && !scriptOptions.shotDir.empty()) file = scriptOptions.shotDir / file;
             h->Screenshot(file);
         }},
        {"show", [&](const Args& a) { need(a, 1, 1, "show PATH"); h->Object(a[1]).SetActive(true); }},
        {"hide", [&](const Args& a) { need(a, 1, 1, "hide PATH"); h->Object(a[1]).SetActive(false); }},
        {"frames", [&](const Args& a) { need(a, 1, 1, "frames N"); h->Frames(Int(a[1])); }},
        {"wait", [&](const Args& a) { need(a, 1, 1, "wait SECONDS"); h->Seconds(Number(a[1])); }},
        {"tap", [&](const Args& a) {
             // Handled before need(), which then asks for both coordinates: "tap 540" is an error,
             // not a tap at the default point.
             if (a.size() == 1) return h->Tap({540, 960});
             need(a, 2, 2, "tap [X Y]");
             h->Tap(point(a));
         }},
        {"pointer-down", [&](const Args& a) { need(a, 2, 2, "pointer-down X Y"); h->PointerDown(point(a)); h->Frames(1); }},
        {"pointer-move", [&](const Args& a) { need(a, 2, 2, "pointer-move X Y"); h->PointerMove(point(a)); h->Frames(1); }},
        {"pointer-up", [&](const Args& a) { need(a, 2, 2, "pointer-up X Y"); h->PointerUp(point(a)); h->Frames(1); }},
        {"press", [&](const Args& a) { need(a, 1, 1, "press PATH"); h->Press(a[1]); }},
        {"type", [&](const Args& a) { need(a, 2, kAny, "type PATH TEXT"); h->Type(a[1], Rest(a, 2)); }},
        {"key", [&](const Args& a) { need(a, 1, 1, "key NAME"); h->KeyDown(KeyNamed(a[1])); }},
        {"call", [&](const Args& a) {
             need(a, 2, kAny, "call PATH Component.Handler [ARG]");
             const std::string& target = a[2];
             // The first dot splits the name: A.B.C is handler B.C of component A. The test below
             // refuses a name with no dot, or with nothing on one side of it.
             size_t dot = target.find('.');
             if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
                 throw HarnessError("expected Component.Handler, found '" + target + "'");
             const std::string component = target.substr(0, dot), handler = target.substr(dot + 1);
             // Keeps its initial value when the line gives no argument, so Call() can tell that
             // case from an empty text.
             Harness::HandlerArg arg;
             if (a.size() > 3) {
                 // The handler says how to read its argument; Call() refuses a wrong one.
                 ArgKind kind = ArgKind::String;
                 // An unknown component or handler leaves the kind at String, and the text goes to
                 // Call() as written.
                 if (const ComponentType* t = h->runtime().registry().Find(component))
                     if (auto it = t->handlers.find(handler); it != t->handlers.end()) kind = it->second.arg;
                 const std::string text = Rest(a, 3);
                 if (kind == ArgKind::Int) {
                     // Int's own message speaks of the number alone; this one adds the handler
                     // that wanted it.
                     try {
                         arg = Int(text);
                     } catch (const HarnessError&) {
                         throw HarnessError(target + " takes a whole-number argument, found '" + text + "'");
                     }
                 } else {
                     arg = text;
                 }
             }
             h->Call(a[1], component, handler, arg);
         }},
        {"expect-text", [&](const Args& a) {
             // One argument is enough: without TEXT, `want` is empty and the command checks that
             // the object shows no text.
             need(a, 1, kAny, "expect-text PATH TEXT");
             std::string want = Rest(a, 2), got = h->Text(a[1]);
             if (got != want) throw HarnessError(a[1] + " shows " + Quote(got) + ", expected " + Quote(want));
         }},
        {"expect-visible", [&](const Args& a) {
             need(a, 2, 2, "expect-visible PATH yes|no");
             bool want = YesNo(a[2]);
             if (h->Visible(a[1]) != want) throw HarnessError(a[1] + (want ? " is hidden" : " is visible"));
         }},
        {"expect-exists", [&](const Args& a) {
             need(a, 2, 2, "expect-exists PATH yes|no");
             bool want = YesNo(a[2]);
             if (h->Exists(a[1]) == want) return;
             if (want) h->Object(a[1]);  // throws with what is there instead
             // An @ name does not tell where the object sits, so its path is added.
             throw HarnessError(a[1] + " exists" + (a[1].starts_with('@') ? " (" + h->Object(a[1]).path() + ")" : ""));
         }},
        {"expect-position", [&](const Args& a) {
             need(a, 4, 5, "expect-position PATH X Y Z [~TOLERANCE]");
             GameObject& o = h->Object(a[1]);
             VecArg want = VectorWithTolerance(a, 2, 1e-3);
             Vec3 got = o.transform().position(), d = got - want.v;
             // The straight distance, not a limit for each axis: 0.0008 off on all three axes is
             // about 0.0014 away and fails the default 0.001. The squares are taken in double to
             // keep small differences exact enough.
             double off = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
             // Negated so that a NaN position fails; off > tolerance would let it pass.
             if (!(off <= want.tolerance))
                 throw HarnessError(a[1] + " is at " + FmtVec(got) + ", expected " + FmtVec(want.v) + " within " +
                                    Fmt(want.tolerance) + " (" + Fmt(off, 4) + " away)");
         }},
        {"expect-rotation", [&](const Args& a) {
             need(a, 4, 5, "expect-rotation PATH X Y Z [~DEGREES]");
             GameObject& o = h->Object(a[1]);
             VecArg want = VectorWithTolerance(a, 2, 0.05);
             // Orientations, not angle triples: any Euler triple of the same turn passes.
             Quat got = o.transform().rotation();
             // One angle for the whole difference in turn, so the tolerance applies to all three
             // axes together. A NaN fails the test below as it does for positions.
             double apart = AngleBetween(got, Quat::Euler(want.v));
             if (!(apart <= want.tolerance))
                 throw HarnessError(a[1] + " is turned " + FmtVec(got.EulerAngles()) + ", expected " + FmtVec(want.v) +
                                    " within " + Fmt(want.tolerance) + " degrees (" + Fmt(apart, 4) + " degrees apart)");
         }},
        {"expect-scene", [&](const Args& a) {
             need(a, 1, 1, "expect-scene NAME");
             const std::string& got = h->runtime().activeSceneName();
             if (got != a[1]) throw HarnessError("the scene is " + Quote(got) + ", expected " + Quote(a[1]));
         }},
        {"set-pref", [&](const Args& a) {
             need(a, 3, kAny, "set-pref int|float|string KEY VALUE");
             // A string value may be several words, joined by Rest. A number is one word, so
             // set-pref int KEY 5 has size 4 and a fifth word is refused, not dropped.
             if (a[1] != "string" && a.size() > 4) throw HarnessError("too many arguments; usage: set-pref int|float KEY VALUE");
             if (a[1] == "int") h->Prefs().SetInt(a[2], Int(a[3]));
             else if (a[1] == "float") h->Prefs().SetFloat(a[2], float(Number(a[3])));
             else if (a[1] == "string") h->Prefs().SetString(a[2], Rest(a, 3));
             else throw HarnessError("type must be int, float or string");
         }},
        {"expect-pref", [&](const Args& a) {
             need(a, 3, kAny, "expect-pref int|float|string KEY VALUE|<absent>");
             const std::string& type = a[1];
             const std::string& key = a[2];
             // Checked before the store is read, so a mistyped type is reported even with
             // <absent>.
             if (type != "int" && type != "float" && type != "string")
                 throw HarnessError("type must be int, float or string");
             const std::string want = Rest(a, 3);
             // Asked without a type, so it can tell "nothing there" from "there, but as another
             // type". It decides the <absent> case and the wording of the failure below.
             const std::optional<std::string> stored = h->StoredPref(key);
             if (want == "<absent>") {
                 // Absent is "not stored under any type", never a value that looks like a default.
                 if (stored) throw HarnessError("pref " + key + " holds " + *stored + ", expected <absent>");
                 return;
             }
             // Two reads with different defaults tell a stored value from the default.
             std::optional<std::string> got, wanted;
             // Nine significant digits tell any two different floats apart, so comparing the texts
             // compares the values. 0.1 becomes 0.100000001 on both sides.
             auto fmt = [](float v) {
                 char buf[32];
                 std::snprintf(buf, sizeof buf, "%.9g", double(v));
                 return std::string(buf);
             };
             Preferences& p = h->Prefs();
             if (type == "int") {
                 // The expected text is parsed and printed again, so 007 matches a stored 7, and a
                 // value that is no whole number is an error.
                 wanted = std::to_string(Int(want));
                 // A stored 7 comes back as 7 both times and is taken. With no int under the key
                 // the reads give 0 and 1, they differ, and `got` stays empty. One read could not
                 // tell a stored 0 from the default 0.
                 int x = p.GetInt(key, 0), y = p.GetInt(key, 1);
                 if (x == y) got = std::to_string(x);
             } else if (type == "float") {
                 wanted = fmt(float(Number(want)));
                 float x = p.GetFloat(key, 0.0f), y = p.GetFloat(key, 1.0f);
                 // Compares bits because NaN != NaN: with == a stored NaN would look as if it were
                 // absent.
                 if (std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y)) got = fmt(x);
             } else {
                 wanted = want;
                 // A stored empty string comes back equal from both reads, so it counts as stored.
                 std::string x = p.GetString(key, "\x01"), y = p.GetString(key, "\x02");
                 if (x == y) got = x;
             }
             // Nothing could be read as this type. The message says either what the key holds
             // under another type or that it holds nothing.
             if (!got)
                 throw HarnessError("pref " + key + (stored ? " holds " + *stored + ", not " + (type == "int" ? "an " : "a ") + type
                                                            : std::string(" is <absent>")) +
                                    (stored ? "; expected " : ", expected ") + Quote(*wanted));
             if (*got != *wanted) throw HarnessError("pref " + key + " is " + Quote(*got) + ", expected " + Quote(*wanted));
         }},
        {"expect-log", [&](const Args& a) {
             need(a, 1, kAny, "expect-log TEXT");
             // Searches lines of every level that Log() returns and leaves the error mark alone,
             // so finding an error this way does not excuse it for expect-no-error.
             std::string want = Rest(a, 1);
             for (auto& l : h->Log())
                 if (l.find(want) != std::string::npos) return;
             throw HarnessError("no log line contains " + Quote(want));
         }},
        {"expect-error", [&](const Args& a) {
             need(a, 1, kAny, "expect-error TEXT");
             // Searches all errors of this launch, those before the mark too, so two expectations
             // may name errors in either order.
             expectLine(errorLines(false), Rest(a, 1), "error");
             // Moves past everything logged so far, not just the matching line, so a later
             // expect-no-error speaks of what comes after. When nothing matched, the throw above
             // leaves the mark where it was.
             moveErrorMark();
         }},
        {"expect-no-error", [&](const Args& a) {
             need(a, 0, 0, "expect-no-error");
             auto found = errorLines(true);
             // Moved before the throw, so in a run that goes on after failures the same errors are
             // not reported twice.
             moveErrorMark();
             if (!found.empty()) throw HarnessError(Count(found.size(), "error") + " logged:" + Listing(found));
         }},
        {"expect-warning", [&](const Args& a) {
             need(a, 1, kAny, "expect-warning TEXT");
             // Warnings have no mark: one that was already matched can be matched again.
             expectLine(h->Warnings(), Rest(a, 1), "warning");
         }},
        {"expect-audio", [&](const Args& a) {
             need(a, 2, 2, "expect-audio CLIP COUNT");
             int n = 0;
             // Counts one-shots alone, by exact clip name; a source that starts or stops the clip
             // is the business of expect-audio-event.
             for (auto& e : h->Audio())
                 if (e.clip == a[1] && e.kind == AudioEvent::Kind::OneShot) ++n;
             if (n != Int(a[2]))
                 throw HarnessError(a[1] + " played " + std::to_string(n) + " times, expected " + a[2]);
         }},
        {"expect-audio-event", [&](const Args& a) {
             const char* usage = "expect-audio-event play|stop|oneshot SOURCE|* [CLIP|*] [COUNT]";
             need(a, 2, 4, usage);
             auto kind = AudioKindNamed(a[1]);
             if (!kind) throw HarnessError("the event must be play, stop or oneshot, found '" + a[1] + "'");
             // Sources are recorded by their object's path; "@Type" names an object that is there now.
             std::string source = a[2];
             if (source.starts_with('@')) source = h->Object(source).path();
             const std::string clip = a.size() > 3 ? a[3] : "*";
             std::optional<int> want;
             // COUNT is the fourth argument, so a count for any clip needs * in the clip's place.
             if (a.size() > 4) want = Int(a[4]);
             int n = 0;
             std::vector<std::string> recorded;
             for (auto& e : h->Audio()) {
                 // Every event is noted, matching or not, so a failure can show what was heard
                 // instead.
                 recorded.push_back(std::string(AudioKindName(e.kind)) + " " + e.source + " " + e.clip + (e.loop ? " (loop)" : "") +
                                    " at frame " + std::to_string(e.frame));
                 if (e.kind == *kind && (source == "*" || e.source == source) && (clip == "*" || e.clip == clip)) ++n;
             }
             // Without COUNT one match is enough. With it the number has to be exact, so 0 checks
             // that the event did not happen.
             if (want ? n == *want : n > 0) return;
             std::string what = a[1] + " event" + (want && *want == 1 ? "" : "s") + " of " + (source == "*" ? "any source" : source) +
                                (clip == "*" ? "" : " with " + clip);
             throw HarnessError("expected " + (want ? std::to_string(*want) : std::string("some")) + " " + what + ", found " +
                                std::to_string(n) +
                                (recorded.empty() ? " (no audio recorded)" : "; recorded:" + Listing(recorded)));
         }},
        {"expect-url", [&](const Args& a) {
             need(a, 1, 1, "expect-url URL");
             // The whole address has to match, but it may be any page opened so far, not just the
             // last.
             for (auto& u : h->App().openedUrls())
                 if (u == a[1]) return;
             throw HarnessError("the page " + Quote(a[1]) + " was not opened" +
                                (h->App().openedUrls().empty() ? "" : "; opened:" + Listing(h->App().openedUrls())));
         }},
        {"expect-quit", [&](const Args& a) {
             need(a, 1, 1, "expect-quit yes|no");
             bool want = YesNo(a[1]);
             if (h->QuitRequested() != want) throw HarnessError(want ? "the game did not ask to quit" : "the game asked to quit");
         }},
        {"web-answer", [&](const Args& a) {
             need(a, 2, kAny, "web-answer URL CODE [BODY]");
             ScriptedWeb::Answer ans;
             ans.code = Int(a[2]);
             // Empty when the line has no BODY.
             ans.body = Rest(a, 3);
             // "probe" names the build's connectivity probe address, whatever it is.
             const std::string url = a[1] == "probe" ? h->runtime().settings().probeUrl : a[1];
             h->Web().SetAnswer(url, ans);
         }},
        {"web-offline", [&](const Args& a) { need(a, 1, 1, "web-offline yes|no"); h->Web().SetOffline(YesNo(a[1])); }},
        {"ads", [&](const Args& a) {
             const char* usage =
                 "ads rewarded finished|skipped|failed|unavailable, ads interstitial loaded|failed or ads close-interstitial";
             // Checks the range that the ads commands share; the branches then check again for
             // their own exact count, with a shorter usage text.
             need(a, 1, 2, usage);
             if (a[1] == "close-interstitial") {
                 need(a, 1, 1, "ads close-interstitial");
                 h->CloseInterstitial();
             } else if (a[1] == "rewarded") {
                 need(a, 2, 2, "ads rewarded finished|skipped|failed|unavailable");
                 static const std::map<std::string, ScriptedAds::Rewarded> outcomes = {
                     {"finished", ScriptedAds::Rewarded::Finished}, {"skipped", ScriptedAds::Rewarded::Skipped},
                     {"failed", ScriptedAds::Rewarded::Failed}, {"unavailable", ScriptedAds::Rewarded::Unavailable}};
                 auto it = outcomes.find(a[2]);
                 if (it == outcomes.end())
                     throw HarnessError("a rewarded video is finished, skipped, failed or unavailable, found '" + a[2] + "'");
                 h->Ads().SetRewarded(it->second);
             } else if (a[1] == "interstitial") {
                 need(a, 2, 2, "ads interstitial loaded|failed");
                 if (a[2] == "loaded") {
                     // "loaded" also calls for the interstitials asked for earlier, while "failed"
                     // just changes the setting.
                     h->Ads().SetInterstitialFill(true);
                     h->Ads().LoadAskedInterstitialsNow();
                 } else if (a[2] == "failed") {
                     h->Ads().SetInterstitialFill(false);
                 } else {
                     throw HarnessError("an interstitial is loaded or failed, found '" + a[2] + "'");
                 }
             } else {
                 throw HarnessError("unknown ad command '" + a[1] + "'; usage: " + usage);
             }
         }},
        {"expect-ad", [&](const Args& a) {
             need(a, 2, 2, "expect-ad banner|interstitial|rewarded shown|hidden");
             bool shown = false;
             if (a[1] == "banner") shown = h->Ads().bannerShown();
             else if (a[1] == "interstitial") shown = h->Ads().interstitialShown();
             else if (a[1] == "rewarded") shown = h->Ads().rewardedShown();
             else throw HarnessError("the ad is banner, interstitial or rewarded, found '" + a[1] + "'");
             // Without this check a slip such as "show" would compare as not shown and pass for
             // hidden.
             if (a[2] != "shown" && a[2] != "hidden") throw HarnessError("expected shown or hidden, found '" + a[2] + "'");
             if (shown == (a[2] == "shown")) return;
             // The calls the game made go into the message, as a missing ad often comes down to a
             // call that was not made.
             const auto& calls = h->Ads().calls();
             throw HarnessError("the " + a[1] + (a[1] == "rewarded" ? " video" : "") + " is " + (shown ? "shown" : "hidden") +
                                ", expected " + a[2] +
                                (calls.empty() ? " (the game made no ad calls)" : "; the game's ad calls:" + Listing(calls)));
         }},
        {"expect-field", [&](const Args& a) {
             need(a, 3, kAny, "expect-field PATH|- Component.field VALUE");
             const std::string want = Rest(a, 3), got = h->ReadField(a[1], a[2]);
             // Compared by the harness's own rule and not as plain text. A path of - is left out
             // of the message, which then names the field alone.
             if (!Harness::SameReading(got, want))
                 throw HarnessError((a[1] == "-" ? a[2] : a[1] + " " + a[2]) + " is " + Quote(got) + ", expected " + Quote(want));
         }},
        {"set-random", [&](const Args& a) {
             need(a, 1, kAny, "set-random N...");
             std::vector<int> values;
             // All numbers are parsed before the harness is touched, so one bad word leaves its
             // random values as they were.
             for (size_t i = 1; i < a.size(); ++i) values.push_back(Int(a[i]));
             h->SetRandom(std::move(values));
         }},
        {"db-put", [&](const Args& a) {
             // SplitRawJson yields at most two arguments, so this can fail only when the path or
             // the JSON is missing.
             need(a, 2, 2, "db-put PATH JSON");
             h->DbPut(a[1], a[2]);
         }},
        {"expect-db", [&](const Args& a) {
             need(a, 2, 2, "expect-db PATH JSON");
             nlohmann::json want;
             std::string why;
             // The expected value goes through the database's own parser, so a script cannot
             // expect something that could not be stored.
             if (!db::ParseValue(a[2], want, why))
                 throw HarnessError("the expected value is not JSON the database can hold: " + why);
             const std::string got = h->DbGet(a[1]);
             // Compares parsed values, not text: {"a":1,"b":2} equals {"b": 2, "a": 1}, as spacing
             // and the order of keys do not count.
             if (nlohmann::json::parse(got) != want)
                 throw HarnessError("'/" + a[1] + "' holds " + got + ", expected " + want.dump());
         }},
        {"db-fail", [&](const Args& a) {
             need(a, 1, kAny, "db-fail MESSAGE");
             h->Database().Fail(Rest(a, 1));
         }},
        {"db-offline", [&](const Args& a) { need(a, 1, 1, "db-offline yes|no"); h->Database().SetOffline(YesNo(a[1])); }},
        {"sound", [&](const Args& a) { need(a, 1, 1, "sound on|off"); Harness::SetSound(OnOff(a[1])); }},
        {"expect-sound", [&](const Args& a) {
             need(a, 1, 1, "expect-sound on|off");
             if (Harness::Sound() != OnOff(a[1]))
                 throw HarnessError(std::string("the sound is ") + (Harness::Sound() ? "on" : "off"));
         }},
        {"expect-shares", [&](const Args& a) {
             need(a, 1, 1, "expect-shares N");
             const int want = Int(a[1]);
             const auto& shared = h->ShareSheet().shared();
             // A negative N turns into a huge size_t; the second test makes sure it matches no
             // size at all.
             if (shared.size() == size_t(want) && want >= 0) return;
             throw HarnessError("the share sheet was opened " + Count(shared.size(), "time") + ", expected " +
                                std::to_string(want));
         }},
        {"expect-share", [&](const Args& a) {
             need(a, 2, kAny, "expect-share subject|text|type|file|title VALUE");
             const ShareContent* c = h->ShareSheet().current();
             // Maps the script's word to a member of ShareContent, so one lookup serves the check,
             // the value and the message.
             static const std::map<std::string, std::string ShareContent::*> parts = {
                 {"subject", &ShareContent::subject}, {"text", &ShareContent::text}, {"type", &ShareContent::mimeType},
                 {"file", &ShareContent::file}, {"title", &ShareContent::title}};
             auto part = parts.find(a[1]);
             if (part == parts.end())
                 throw HarnessError("a share's parts are subject, text, type, file and title, not '" + a[1] + "'");
             // `c` is null when there is no share. This comes after the check of the part's name,
             // so a wrong name is reported either way, and before `c` is used.
             if (!c) throw HarnessError("nothing was shared");
             // `want` is a new string, while `got` is a reference into the share itself.
             const std::string want = Rest(a, 2), &got = c->*(part->second);
             if (got != want)
                 throw HarnessError("the last share's " + a[1] + " is " + Quote(got) + ", expected " + Quote(want));
         }},
        {"expect-share-sheet", [&](const Args& a) {
             need(a, 1, 1, "expect-share-sheet shown|hidden");
             // Refuses other words first, as one of them would otherwise count as hidden.
             if (a[1] != "shown" && a[1] != "hidden") throw HarnessError("expected shown or hidden, found '" + a[1] + "'");
             const bool shown = h->ShareSheet().shown();
             if (shown != (a[1] == "shown"))
                 throw HarnessError(std::string("the share sheet is ") + (shown ? "shown" : "hidden") + ", expected " + a[1]);
         }},
        {"share-action", [&](const Args& a) {
             need(a, 1, 1, "share-action email|copy|open|folder|close");
             h->PressShareAction(a[1]);
         }},
        {"expect-share-action", [&](const Args& a) {
             need(a, 1, kAny, "expect-share-action email|copy|open|folder [ARG...]");
             const auto& calls = h->ShareActions().calls;
             std::vector<std::string> done;
             for (auto& c : calls) {
                 std::string line = c.action;
                 for (auto& arg : c.args) line += " " + Quote(arg);
                 done.push_back(line);
             }
             // Each ARG is compared as a separate word, so one with spaces in it needs quotes.
             // need() has made sure of two words, so begin() + 2 is at most the end and the list
             // may be empty.
             const RecordedShareActions::Call want{a[1], Args(a.begin() + 2, a.end())};
             // Only the last action counts, with its name and all its arguments equal. Earlier
             // ones appear in the failure's listing.
             if (!calls.empty() && calls.back() == want) return;
             std::string wanted = want.action;
             for (auto& arg : want.args) wanted += " " + Quote(arg);
             throw HarnessError("the share sheet's last action is not " + wanted +
                                (done.empty() ? " (it carried out none)" : "; it carried out:" + Listing(done)));
         }},
        {"expect-java-call", [&](const Args& a) {
             need(a, 1, kAny, "expect-java-call CALL");
             const std::string want = Rest(a, 1);
             const auto& calls = h->Java().calls();
             // The whole call has to match, though it may stand anywhere in the record.
             for (auto& c : calls)
                 if (c == want) return;
             throw HarnessError("no Java call " + Quote(want) +
                                (calls.empty() ? " (there was none)" : "; the calls:" + Listing(calls, 20)));
         }},
        {"dump-java", [&](const Args& a) {
             need(a, 0, 0, "dump-java");
             for (auto& c : h->Java().calls()) out << c << "\n";
         }},
        {"editor", [&](const Args& a) {
             need(a, 1, 1, "editor yes|no");
             h->SetEditor(YesNo(a[1]));
             // Follows SetEditor so that the new launch starts with the setting. The launch number
             // changes with it, which resets the error mark.
             h->Relaunch();
         }},
        {"relaunch", [&](const Args& a) { need(a, 0, 0, "relaunch"); h->Relaunch(); }},
        {"dump-tree", [&](const Args& a) { need(a, 0, 0, "dump-tree"); out << h->DumpTree(); }},
        {"dump-prefs", [&](const Args& a) { need(a, 0, 0, "dump-prefs"); out << h->DumpPrefs(); }},
        {"echo", [&](const Args& a) { out << Rest(a, 1) << "\n"; }},
    };

    std::string line;
    int lineNo = 0;
    // Counts commands, not lines: blank lines and comments are in neither number.
    size_t passed = 0, failed = 0;
    // 0 means the run was not cut short, which works because line numbers start at 1.
    int stoppedAt = 0;
    while (std::getline(script, line)) {
        // Counts skipped lines too, so the numbers agree with what an editor shows.
        ++lineNo;
        std::string trimmed = line;
        // The \r covers scripts with Windows line ends. For a line of blanks the search gives npos
        // and erases it all; in the next step npos + 1 wraps to 0, which is fine on an empty
        // string.
        trimmed.erase(0, trimmed.find_first_not_of(" \t\r"));
        trimmed.erase(trimmed.find_last_not_of(" \t\r") + 1);
        // A # starts a comment at the beginning of a line only; further on it is part of an
        // argument.
        if (trimmed.empty() || trimmed[0] == '#') continue;
        // Stays false until the command has been found, so a line that cannot be split or an
        // unknown command, even one named expect-something, stops the run with keepGoing set as
        // well.
        bool expectation = false;
        try {
            Args args = RawJsonCommand(trimmed) ? SplitRawJson(trimmed) : Tokenize(trimmed, lineNo);
            auto it = commands.find(args[0]);
            if (it == commands.end()) throw HarnessError("unknown command '" + args[0] + "'");
            // Printed before the command runs, so what dump-tree or echo writes, or a FAILED line,
            // follows the line it belongs to.
            out << name << ":" << lineNo << ": " << trimmed << "\n";
            expectation = args[0].starts_with("expect-");
            it->second(args);
            // Reached only when the command did not throw, so a line adds to one of the two
            // counts, never both.
            ++passed;
        } catch (const std::exception& e) {
            out << name << ":" << lineNo << ": FAILED: " << e.what() << "\n";
            ++failed;
            // A failed action leaves the game somewhere the next lines do not expect.
            if (!scriptOptions.keepGoing || !expectation) {
                // With keepGoing a failed expectation does not come here: it has only looked at
                // the game, and the next lines can still be judged.
                stoppedAt = lineNo;
                break;
            }
        }
    }
    // A script without commands passes too, as "all 0 commands passed".
    if (failed == 0) {
        out << name << ": all " << Count(passed, "command") << " passed\n";
        return 0;
    }
    out << name << ": " << Count(passed, "command") << " passed, " << failed << " failed";
    // Left out when the run reached the end of the script in spite of failures.
    if (stoppedAt) out << " (stopped at line " << stoppedAt << ")";
    out << "\n";
    return 1;
}

// Opens the script before the game is started, so a wrong path costs no launch. It gives 2, like a
// failed start, because no command ran. The path also serves as the name in the report.
int RunScriptFile(const std::string& path, std::ostream& out, HarnessOptions options, ScriptOptions scriptOptions) {
    std::ifstream in(path);
    if (!in) {
        out << path << ": cannot read the script\n";
        return 2;
    }
    return RunScript(in, path, out, std::move(options), scriptOptions);
}

} // namespace tw
