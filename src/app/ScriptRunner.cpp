#include "app/ScriptRunner.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "engine/prefs/SqlitePreferences.h"

namespace tw {

namespace {

std::vector<std::string> Tokenize(const std::string& line, int lineNo) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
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
            if (!closed) throw HarnessError("line " + std::to_string(lineNo) + ": unterminated quote");
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) tok += line[i++];
        }
        out.push_back(tok);
    }
    return out;
}

double Number(const std::string& s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) throw HarnessError("'" + s + "' is not a number");
    return v;
}

int Int(const std::string& s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) throw HarnessError("'" + s + "' is not a whole number");
    return v;
}

bool YesNo(const std::string& s) {
    if (s == "yes" || s == "true") return true;
    if (s == "no" || s == "false") return false;
    throw HarnessError("expected yes or no, found '" + s + "'");
}

Key KeyNamed(const std::string& s) {
    static const std::map<std::string, Key> keys = {
        {"escape", Key::Escape}, {"back", Key::Escape},  {"return", Key::Return}, {"enter", Key::Return},
        {"backspace", Key::Backspace}, {"left", Key::Left}, {"right", Key::Right}, {"home", Key::Home},
        {"end", Key::End}, {"space", Key::Space}, {"f11", Key::F11}, {"tab", Key::Tab}};
    auto it = keys.find(s);
    if (it == keys.end()) throw HarnessError("unknown key '" + s + "'");
    return it->second;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// The rest of the arguments from `from` on, as one text.
std::string Rest(const std::vector<std::string>& a, size_t from) {
    std::string s;
    for (size_t i = from; i < a.size(); ++i) s += (i > from ? " " : "") + a[i];
    return s;
}

} // namespace

int RunScript(std::istream& script, const std::string& name, std::ostream& out, HarnessOptions options) {
    std::unique_ptr<Harness> h;
    try {
        h = std::make_unique<Harness>(std::move(options));
    } catch (const std::exception& e) {
        out << name << ": cannot start the headless game: " << e.what() << "\n";
        return 2;
    }
    auto need = [](const std::vector<std::string>& a, size_t n, const char* usage) {
        if (a.size() < n + 1) throw HarnessError(std::string("usage: ") + usage);
    };
    using Args = std::vector<std::string>;
    const std::map<std::string, std::function<void(const Args&)>> commands = {
        {"load", [&](const Args& a) { need(a, 1, "load SCENE"); h->Load(a[1]); }},
        {"frames", [&](const Args& a) { need(a, 1, "frames N"); h->Frames(Int(a[1])); }},
        {"wait", [&](const Args& a) { need(a, 1, "wait SECONDS"); h->Seconds(Number(a[1])); }},
        {"tap", [&](const Args& a) {
             if (a.size() == 1) return h->Tap({540, 960});
             need(a, 2, "tap [X Y]");
             h->Tap({float(Number(a[1])), float(Number(a[2]))});
         }},
        {"press", [&](const Args& a) { need(a, 1, "press PATH"); h->Press(a[1]); }},
        {"type", [&](const Args& a) { need(a, 2, "type PATH TEXT"); h->Type(a[1], Rest(a, 2)); }},
        {"key", [&](const Args& a) { need(a, 1, "key NAME"); h->KeyDown(KeyNamed(a[1])); }},
        {"expect-text", [&](const Args& a) {
             need(a, 1, "expect-text PATH TEXT");
             std::string want = Rest(a, 2), got = h->Text(a[1]);
             if (got != want) throw HarnessError(a[1] + " shows " + Quote(got) + ", expected " + Quote(want));
         }},
        {"expect-visible", [&](const Args& a) {
             need(a, 2, "expect-visible PATH yes|no");
             bool want = YesNo(a[2]);
             if (h->Visible(a[1]) != want) throw HarnessError(a[1] + (want ? " is hidden" : " is visible"));
         }},
        {"expect-scene", [&](const Args& a) {
             need(a, 1, "expect-scene NAME");
             const std::string& got = h->runtime().activeSceneName();
             if (got != a[1]) throw HarnessError("the scene is " + Quote(got) + ", expected " + Quote(a[1]));
         }},
        {"set-pref", [&](const Args& a) {
             need(a, 3, "set-pref int|float|string KEY VALUE");
             if (a[1] == "int") h->Prefs().SetInt(a[2], Int(a[3]));
             else if (a[1] == "float") h->Prefs().SetFloat(a[2], float(Number(a[3])));
             else if (a[1] == "string") h->Prefs().SetString(a[2], Rest(a, 3));
             else throw HarnessError("type must be int, float or string");
         }},
        {"expect-pref", [&](const Args& a) {
             need(a, 3, "expect-pref int|float|string KEY VALUE");
             std::string got, want = Rest(a, 3);
             if (a[1] == "int") {
                 got = std::to_string(h->Prefs().GetInt(a[2], INT32_MIN));
                 want = std::to_string(Int(want));
                 if (got == std::to_string(INT32_MIN)) got = "<absent>";
             } else if (a[1] == "float") {
                 auto fmt = [](float v) {
                     char buf[32];
                     std::snprintf(buf, sizeof buf, "%.9g", double(v));
                     return std::string(buf);
                 };
                 float v = h->Prefs().GetFloat(a[2], std::numeric_limits<float>::quiet_NaN());
                 got = std::isnan(v) ? "<absent>" : fmt(v);
                 want = fmt(float(Number(want)));
             } else if (a[1] == "string") {
                 got = h->Prefs().GetString(a[2], "<absent>");
             } else {
                 throw HarnessError("type must be int, float or string");
             }
             if (got != want) throw HarnessError("pref " + a[2] + " is " + Quote(got) + ", expected " + Quote(want));
         }},
        {"expect-log", [&](const Args& a) {
             need(a, 1, "expect-log TEXT");
             std::string want = Rest(a, 1);
             for (auto& l : h->Log())
                 if (l.find(want) != std::string::npos) return;
             throw HarnessError("no log line contains " + Quote(want));
         }},
        {"expect-audio", [&](const Args& a) {
             need(a, 2, "expect-audio CLIP COUNT");
             int n = 0;
             for (auto& e : h->Audio())
                 if (e.clip == a[1] && e.kind == AudioEvent::Kind::OneShot) ++n;
             if (n != Int(a[2]))
                 throw HarnessError(a[1] + " played " + std::to_string(n) + " times, expected " + a[2]);
         }},
        {"expect-url", [&](const Args& a) {
             need(a, 1, "expect-url URL");
             for (auto& u : h->App().openedUrls())
                 if (u == a[1]) return;
             throw HarnessError("the page " + Quote(a[1]) + " was not opened");
         }},
        {"web-answer", [&](const Args& a) {
             need(a, 2, "web-answer URL CODE [BODY]");
             ScriptedWeb::Answer ans;
             ans.code = Int(a[2]);
             ans.body = Rest(a, 3);
             h->Web().SetAnswer(a[1], ans);
         }},
        {"web-offline", [&](const Args& a) { need(a, 1, "web-offline yes|no"); h->Web().SetOffline(YesNo(a[1])); }},
        {"relaunch", [&](const Args&) { h->Relaunch(); }},
        {"dump-tree", [&](const Args&) { out << h->DumpTree(); }},
        {"dump-prefs", [&](const Args&) { out << h->DumpPrefs(); }},
        {"echo", [&](const Args& a) { out << Rest(a, 1) << "\n"; }},
    };

    std::string line;
    int lineNo = 0;
    int commandsRun = 0;
    while (std::getline(script, line)) {
        ++lineNo;
        std::string trimmed = line;
        trimmed.erase(0, trimmed.find_first_not_of(" \t\r"));
        trimmed.erase(trimmed.find_last_not_of(" \t\r") + 1);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        try {
            Args args = Tokenize(trimmed, lineNo);
            auto it = commands.find(args[0]);
            if (it == commands.end()) throw HarnessError("unknown command '" + args[0] + "'");
            out << name << ":" << lineNo << ": " << trimmed << "\n";
            it->second(args);
            ++commandsRun;
        } catch (const std::exception& e) {
            out << name << ":" << lineNo << ": FAILED: " << e.what() << "\n";
            return 1;
        }
    }
    out << name << ": all " << commandsRun << " commands passed\n";
    return 0;
}

int RunScriptFile(const std::string& path, std::ostream& out, HarnessOptions options) {
    std::ifstream in(path);
    if (!in) {
        out << path << ": cannot read the script\n";
        return 2;
    }
    return RunScript(in, path, out, std::move(options));
}

} // namespace tw
