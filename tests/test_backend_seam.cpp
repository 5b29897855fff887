// The game, the platform API and the engine build unchanged for every platform the game
// runs on (the desktop window, headless, a phone): nothing in them may name the desktop's
// window, GL, HTTP or X libraries. Those live behind the backend seam, in src/backends and
// src/services. This walks src/game, src/platform and src/engine and names every use it
// finds by file and line.
//
// What counts as a use:
// - an #include of such a library's header (<SDL.h>, <SDL2/...>, <GL/...>, <GLES3/...>,
//   <EGL/...>, <epoxy/...>, <curl/...>, <X11/...>, and the window backend's FreeType,
//   HarfBuzz and libpng), in angle brackets or quotes;
// - an #include of a project header from a layer above (the game sees only platform/ and
//   game/, the platform only platform/, the engine only platform/ and engine/);
// - an identifier of those libraries in code: SDL_*, SDLK_*, Mix_*, SDL's Uint32 and kin,
//   gl[A-Z]*, GL_*, GL's types (GLuint, ...), GLX*, egl[A-Z]*, EGL_*, epoxy_*, curl_*, CURL,
//   CURLcode, CURLOPT_* and kin, X*Display*, Xlib*, XEvent;
// - a string literal naming one of their shared libraries ("libGL.so.1", "libSDL2_mixer.so"):
//   a library loaded by hand is as much a dependency as one linked.
// Comments are skipped, and so is the rest of a string literal's text, so a comment or a
// message may talk about "the SDL window" or "GLSL" freely. Identifiers are whole tokens:
// "global", "glm", "glitter" and "CURLY" are not GL or curl names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef TW_SRC_DIR
#error "TW_SRC_DIR must name the source tree (tests/CMakeLists.txt defines it)"
#endif

namespace {

namespace fs = std::filesystem;

enum class Layer { Game, Platform, Engine };

struct Finding {
    int line = 0;
    std::string name;  // what was found, as written: <SDL.h>, "libGL.so.1", glClear
    std::string why;   // which rule it breaks
};

// ---- the source without comments -------------------------------------------------------

struct Literal {
    int line = 0;
    std::string text;
};

// `code` is the source with every comment and every literal's contents turned into spaces
// (line breaks kept, so lines still count); `literals` are the string literals' contents.
struct Scrubbed {
    std::string code;
    std::vector<Literal> literals;
};

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

Scrubbed Scrub(std::string_view src) {
    Scrubbed out;
    out.code.assign(src.begin(), src.end());
    auto blank = [&](std::size_t i) {
        if (out.code[i] != '\n') out.code[i] = ' ';
    };
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = src.size();
    bool inNumber = false;  // inside a pp-number, where ' separates digits
    while (i < n) {
        const char c = src[i];
        const char next = i + 1 < n ? src[i + 1] : '\0';
        if (c == '/' && next == '/') {  // to the end of the line (a backslash-newline goes on)
            while (i < n && !(src[i] == '\n' && (i == 0 || src[i - 1] != '\\'))) {
                if (src[i] == '\n') ++line;
                blank(i++);
            }
            inNumber = false;
            continue;
        }
        if (c == '/' && next == '*') {
            blank(i++);
            blank(i++);
            while (i < n && !(src[i] == '*' && i + 1 < n && src[i + 1] == '/')) {
                if (src[i] == '\n') ++line;
                blank(i++);
            }
            if (i < n) {
                blank(i++);
                blank(i++);
            }
            inNumber = false;
            continue;
        }
        if (inNumber) {
            const char prev = i > 0 ? src[i - 1] : '\0';
            const bool exponentSign = (c == '+' || c == '-') &&
                                      std::string_view("eEpP").find(prev) != std::string_view::npos;
            if (IsIdentChar(c) || c == '.' || c == '\'' || exponentSign) {
                ++i;
                continue;
            }
            inNumber = false;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) && (i == 0 || !IsIdentChar(src[i - 1]))) {
            inNumber = true;
            ++i;
            continue;
        }
        if (c == '"') {
            // A raw string: R"delim( ... )delim", its prefix (R, u8R, uR, UR, LR) just before.
            std::size_t p = i;
            while (p > 0 && IsIdentChar(src[p - 1])) --p;
            const std::string_view prefix = src.substr(p, i - p);
            const bool raw = prefix == "R" || prefix == "u8R" || prefix == "uR" || prefix == "UR" || prefix == "LR";
            const int startLine = line;
            std::string text;
            ++i;
            if (raw) {
                const std::size_t open = src.find('(', i);
                if (open == std::string_view::npos) break;
                const std::string close = ")" + std::string(src.substr(i, open - i)) + "\"";
                const std::size_t end = src.find(close, open + 1);
                const std::size_t stop = end == std::string_view::npos ? n : end;
                text.assign(src.substr(open + 1, stop - open - 1));
                for (; i < std::min(n, stop + close.size() - 1); ++i) {
                    if (src[i] == '\n') ++line;
                    blank(i);
                }
                if (i < n) ++i;  // the closing quote
            } else {
                while (i < n && src[i] != '"' && src[i] != '\n') {
                    if (src[i] == '\\' && i + 1 < n) {
                        text += src[i];
                        blank(i++);
                        if (src[i] == '\n') ++line;
                    }
                    text += src[i];
                    blank(i++);
                }
                if (i < n && src[i] == '"') ++i;
            }
            out.literals.push_back({startLine, std::move(text)});
            continue;
        }
        if (c == '\'') {  // a character literal (digit separators were taken above)
            ++i;
            while (i < n && src[i] != '\'' && src[i] != '\n') {
                if (src[i] == '\\' && i + 1 < n) blank(i++);
                blank(i++);
            }
            if (i < n && src[i] == '\'') ++i;
            continue;
        }
        if (c == '\n') ++line;
        ++i;
    }
    return out;
}

// ---- the rules ---------------------------------------------------------------------------

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

// The library a header belongs to when it is one of the desktop backends', else empty.
std::string HeaderLibrary(std::string_view header) {
    const std::string_view base = header.substr(header.rfind('/') == std::string_view::npos ? 0 : header.rfind('/') + 1);
    if (StartsWith(header, "SDL") || StartsWith(base, "SDL")) return "SDL";
    for (std::string_view gl : {"GL/", "GLES", "EGL/", "KHR/", "epoxy/", "glad/", "GLFW/"})
        if (StartsWith(header, gl)) return "GL";
    if (StartsWith(header, "curl/")) return "curl";
    for (std::string_view x : {"X11/", "xcb/", "wayland-"})
        if (StartsWith(header, x)) return "X11/Wayland";
    if (header == "ft2build.h" || StartsWith(header, "freetype/") || StartsWith(header, "freetype2/") ||
        header == "hb.h" || StartsWith(header, "hb-") || StartsWith(header, "harfbuzz/"))
        return "FreeType/HarfBuzz";
    if (header == "png.h" || StartsWith(header, "libpng")) return "libpng";
    return {};
}

// The library an identifier belongs to when it is one of the desktop backends', else empty.
std::string IdentifierLibrary(std::string_view w) {
    auto upperAt = [&](std::size_t i) { return w.size() > i && std::isupper(static_cast<unsigned char>(w[i])); };
    if (StartsWith(w, "SDL_") || StartsWith(w, "SDLK_") || StartsWith(w, "Mix_") ||
        IsOneOf(w, {"Sint8", "Uint8", "Sint16", "Uint16", "Sint32", "Uint32", "Sint64", "Uint64"}))
        return "SDL";
    if ((StartsWith(w, "gl") && upperAt(2)) || StartsWith(w, "GL_") || StartsWith(w, "GLX") ||
        IsOneOf(w, {"GLenum",     "GLuint",  "GLint",    "GLfloat", "GLsizei",  "GLboolean", "GLbitfield",
                    "GLchar",     "GLubyte", "GLbyte",   "GLshort", "GLushort", "GLvoid",    "GLintptr",
                    "GLsizeiptr", "GLint64", "GLuint64", "GLsync",  "GLclampf", "GLhalf",    "GLdouble"}) ||
        (StartsWith(w, "egl") && upperAt(3)) || StartsWith(w, "EGL_") ||
        IsOneOf(w, {"EGLDisplay", "EGLContext", "EGLSurface", "EGLConfig", "EGLint", "EGLBoolean", "EGLenum"}) ||
        StartsWith(w, "epoxy_"))
        return "GL";
    if (StartsWith(w, "curl_") ||
        IsOneOf(w, {"CURL", "CURLM", "CURLSH", "CURLU", "CURLcode", "CURLMcode", "CURLSHcode", "CURLUcode"}))
        return "curl";
    // CURLOPT_URL, CURLE_OK, CURL_GLOBAL_ALL, CURLMSG_DONE: curl's families of constants.
    if (const std::size_t underscore = w.find('_');
        StartsWith(w, "CURL") && underscore != std::string_view::npos &&
        IsOneOf(w.substr(0, underscore),
                {"CURL",           "CURLOPT",       "CURLE",       "CURLINFO",   "CURLM",        "CURLMOPT",
                 "CURLMSG",        "CURLSHOPT",     "CURLSHE",     "CURLU",      "CURLUE",       "CURLUPART",
                 "CURLAUTH",       "CURLPROTO",     "CURLSSLOPT",  "CURLPAUSE",  "CURLH",        "CURLHE",
                 "CURLPX",         "CURLWS",        "CURLUSESSL",  "CURLFOLLOW", "CURLHEADER",   "CURLVERSION",
                 "CURLSSLBACKEND", "CURLPIPE",      "CURLGSSAPI",  "CURLKHSTAT", "CURLFTP",      "CURLFTPAUTH",
                 "CURLFTPSSL",     "CURLFTPMETHOD", "CURLIOE",     "CURLIOCMD",  "CURLSOCKTYPE", "CURLPROXY",
                 "CURLALTSVC",     "CURLHSTS",      "CURLMIMEOPT", "CURLOT"}))
        return "curl";
    if ((StartsWith(w, "X") && w.find("Display") != std::string_view::npos) || StartsWith(w, "Xlib") || w == "XEvent")
        return "X11";
    return {};
}

// A shared library of the desktop backends named in a string ("libGL.so.1"), or empty.
std::string LibraryInText(std::string_view text, std::string& library) {
    static const std::vector<std::pair<std::string_view, std::string_view>> libraries = {
        {"libSDL2", "SDL"},
        {"libGLESv", "GL"},
        {"libGLX", "GL"},
        {"libGL.", "GL"},
        {"libEGL", "GL"},
        {"libepoxy", "GL"},
        {"libcurl", "curl"},
        {"libX11", "X11"},
        {"libxcb", "X11"},
        {"libwayland", "Wayland"},
        {"libfreetype", "FreeType"},
        {"libharfbuzz", "HarfBuzz"},
        {"libpng", "libpng"},
    };
    for (const auto& [name, lib] : libraries)
        for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1))
            if (at == 0 || !IsIdentChar(text[at - 1])) {
                library = lib;
                return std::string(name);
            }
    return {};
}

// Whether a project header ("engine/core/World.h") may be included from `layer`.
bool ProjectHeaderAllowed(Layer layer, std::string_view header) {
    const std::size_t slash = header.find('/');
    if (slash == std::string_view::npos) return true;  // a header beside the file
    const std::string_view top = header.substr(0, slash);
    if (!IsOneOf(top, {"game", "platform", "engine", "backends", "services", "app", "dbserver"})) return true;
    switch (layer) {
    case Layer::Game: return top == "game" || top == "platform";
    case Layer::Platform: return top == "platform";
    case Layer::Engine: return top == "engine" || top == "platform";
    }
    return false;
}

const char* LayerRule(Layer layer) {
    switch (layer) {
    case Layer::Game: return "src/game includes only platform/ and game/ headers";
    case Layer::Platform: return "src/platform includes only platform/ headers";
    case Layer::Engine: return "src/engine includes only platform/ and engine/ headers";
    }
    return "";
}

std::vector<Finding> Scan(std::string_view source, Layer layer) {
    std::vector<Finding> found;
    const Scrubbed s = Scrub(source);
    std::istringstream lines(s.code);
    std::string code;
    std::size_t offset = 0;  // of the line in the source
    for (int line = 1; std::getline(lines, code); ++line, offset += code.size() + 1) {
        // An #include that is code (not inside a comment); its name is read from the source,
        // since a quoted one is blanked like any literal.
        std::size_t p = code.find_first_not_of(" \t");
        if (p != std::string::npos && code[p] == '#') {
            std::size_t k = code.find_first_not_of(" \t", p + 1);
            if (k != std::string::npos && code.compare(k, 7, "include") == 0) {
                const std::string_view raw = source.substr(offset, code.size());
                const std::size_t open = raw.find_first_of("<\"", k + 7);
                const std::size_t close = open == std::string_view::npos
                                              ? open
                                              : raw.find(raw[open] == '<' ? '>' : '"', open + 1);
                if (close != std::string_view::npos) {
                    const std::string_view header = raw.substr(open + 1, close - open - 1);
                    const std::string written(raw.substr(open, close - open + 1));
                    if (const std::string lib = HeaderLibrary(header); !lib.empty())
                        found.push_back({line, written, "a header of " + lib + ", which only a backend may use"});
                    else if (raw[open] == '"' && !ProjectHeaderAllowed(layer, header))
                        found.push_back({line, written, LayerRule(layer)});
                }
                continue;  // the directive's own words are no identifiers
            }
        }
        for (std::size_t i = 0; i < code.size();) {
            if (!IsIdentChar(code[i])) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < code.size() && IsIdentChar(code[j])) ++j;
            const std::string_view word(code.data() + i, j - i);
            if (!std::isdigit(static_cast<unsigned char>(word[0])))
                if (const std::string lib = IdentifierLibrary(word); !lib.empty())
                    found.push_back({line, std::string(word), "a name of " + lib + ", which only a backend may use"});
            i = j;
        }
    }
    for (const Literal& lit : s.literals) {
        std::string lib;
        if (const std::string name = LibraryInText(lit.text, lib); !name.empty())
            found.push_back(
                {lit.line, "\"" + lit.text + "\"", "loads " + lib + "'s library, which only a backend may do"});
    }
    std::stable_sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return found;
}

// ---- the scanner on cases small enough to read -------------------------------------------

struct Case {
    const char* what;
    Layer layer;
    const char* source;
    std::vector<std::string> expected;  // "line:name"
};

std::vector<std::string> Render(const std::vector<Finding>& found) {
    std::vector<std::string> out;
    for (const Finding& f : found) out.push_back(std::to_string(f.line) + ":" + f.name);
    return out;
}

TEST(BackendSeamScanner, FindsDesktopNamesAndNothingElse) {
    const std::vector<Case> cases = {
        {"an SDL header, plain, prefixed and quoted",
         Layer::Engine,
         "#include <SDL.h>\n#include <SDL2/SDL_clipboard.h>\n  #  include \"SDL_mixer.h\"\n",
         {"1:<SDL.h>", "2:<SDL2/SDL_clipboard.h>", "3:\"SDL_mixer.h\""}},
        {"GL, GLES, EGL and epoxy headers",
         Layer::Engine,
         "#include <GLES3/gl3.h>\n#include <epoxy/gl.h>\n#include <GL/gl.h>\n#include <EGL/egl.h>\n",
         {"1:<GLES3/gl3.h>", "2:<epoxy/gl.h>", "3:<GL/gl.h>", "4:<EGL/egl.h>"}},
        {"curl, X11 and the text and PNG libraries' headers",
         Layer::Game,
         "#include <curl/curl.h>\n#include <X11/Xlib.h>\n#include <ft2build.h>\n#include <hb-ft.h>\n#include <png.h>\n",
         {"1:<curl/curl.h>", "2:<X11/Xlib.h>", "3:<ft2build.h>", "4:<hb-ft.h>", "5:<png.h>"}},
        {"the standard library and the engine's own libraries pass",
         Layer::Engine,
         "#include <string>\n#include <sqlite3.h>\n#include <nlohmann/json.hpp>\n#include <libdeflate.h>\n"
         "#include <emmintrin.h>\n#include \"engine/core/World.h\"\n#include \"platform/Engine.h\"\n#include "
         "\"Local.h\"\n",
         {}},
        {"GL calls, constants and types",
         Layer::Engine,
         "glClear(GL_COLOR_BUFFER_BIT);\nGLuint t = 0; GLenum e;\nglXSwapBuffers(d, w); eglSwapBuffers(d, s); "
         "EGL_NO_CONTEXT;\n",
         {"1:glClear", "1:GL_COLOR_BUFFER_BIT", "2:GLuint", "2:GLenum", "3:glXSwapBuffers", "3:eglSwapBuffers",
          "3:EGL_NO_CONTEXT"}},
        {"SDL calls, keys, mixer calls and types",
         Layer::Game,
         "if (SDL_Init(0) != 0) return;\nif (k == SDLK_AC_BACK) Mix_HaltChannel(-1);\nUint32 flags = 0;\n",
         {"1:SDL_Init", "2:SDLK_AC_BACK", "2:Mix_HaltChannel", "3:Uint32"}},
        {"curl's calls, handles, options and codes",
         Layer::Engine,
         "CURL* h = curl_easy_init();\ncurl_easy_setopt(h, CURLOPT_URL, u);\nCURLcode c = CURLE_OK; CURLM* m;\n",
         {"1:CURL", "1:curl_easy_init", "2:curl_easy_setopt", "2:CURLOPT_URL", "3:CURLcode", "3:CURLE_OK", "3:CURLM"}},
        {"X11's display",
         Layer::Platform,
         "Display* d = XOpenDisplay(nullptr);\nXlibDummy x; XEvent e;\n",
         {"1:XOpenDisplay", "2:XlibDummy", "2:XEvent"}},
        {"look-alikes are not desktop names",
         Layer::Game,
         "float global = 0; glm::vec3 v; bool glitter, glow; int CURLY = 0, CURLY_BRACE = 1;\n"
         "int GLSLVersion, XOffset, Sint, Uint; Display display; int eglish, curly_, mySDL_x, Glass;\n",
         {}},
        {"comments are not code",
         Layer::Engine,
         "// SDL_Init, glClear and <SDL.h>\n/* #include <SDL.h>\n   GL_TRUE */ int a; // curl_easy_init\n"
         "// a continued comment \\\n glClear(0);\n",
         {}},
        {"a block comment keeps the lines counted",
         Layer::Engine,
         "/* one\n two\n three */\nint x;\nglClear(0); dlopen(\"libGL.so.1\", 0);\n",
         {"5:glClear", "5:\"libGL.so.1\""}},
        {"a message may name the libraries",
         Layer::Engine,
         "Log(\"SDL_Init failed; GLSL ES 3.00, GL_RENDERER, curl_easy_perform\");\n",
         {}},
        {"a library loaded by name",
         Layer::Engine,
         "dlopen(\"libGL.so.1\", RTLD_LAZY);\ndlopen(\"libSDL2_mixer.so\", 0); dlopen(\"libGLESv2.so\", 0);\n"
         "Log(\"mylibGL.so and libglib\"); Log(\"mylibcurl, then libcurl.so.4\");\n",
         {"1:\"libGL.so.1\"", "2:\"libSDL2_mixer.so\"", "2:\"libGLESv2.so\"", "3:\"mylibcurl, then libcurl.so.4\""}},
        {"an escaped quote does not end a string",
         Layer::Engine,
         "const char* s = \"a \\\" SDL_Init \\\\\"; glClear(0);\n",
         {"1:glClear"}},
        {"a raw string is text however it is quoted",
         Layer::Engine,
         "auto s = R\"x(glClear(GL_TRUE) \")\" )x\"; SDL_Quit();\nauto t = u8R\"(SDL_Init\n)\"; glFlush();\n"
         "auto u = R\"(\" SDL_Init \")\"; glFinish();\n",
         {"1:SDL_Quit", "3:glFlush", "4:glFinish"}},
        {"digit separators and character literals",
         Layer::Engine,
         "int n = 1'000'000, m = 10'000; glClear(0); char q = '\"'; SDL_Quit();\nchar a = '\\''; double d = 0x1p-3; "
         "glFlush();\n",
         {"1:glClear", "1:SDL_Quit", "2:glFlush"}},
        {"the game sees only the platform",
         Layer::Game,
         "#include \"platform/Engine.h\"\n#include \"game/play/MainFidgetSpinner.h\"\n#include "
         "\"engine/core/World.h\"\n"
         "#include \"backends/sdl/SdlHost.h\"\n",
         {"3:\"engine/core/World.h\"", "4:\"backends/sdl/SdlHost.h\""}},
        {"the platform sees only itself",
         Layer::Platform,
         "#include \"platform/Object.h\"\n#include \"engine/core/World.h\"\n#include \"game/GameComponents.h\"\n",
         {"2:\"engine/core/World.h\"", "3:\"game/GameComponents.h\""}},
        {"the engine sees no backend, service or app",
         Layer::Engine,
         "#include \"backends/sdl/GlRenderer.h\"\n#include \"services/http/HttpWebClient.h\"\n#include "
         "\"app/Harness.h\"\n"
         "#include \"game/GameComponents.h\"\n",
         {"1:\"backends/sdl/GlRenderer.h\"", "2:\"services/http/HttpWebClient.h\"", "3:\"app/Harness.h\"",
          "4:\"game/GameComponents.h\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Render(Scan(c.source, c.layer)), c.expected);
    }
}

// ---- the tree -----------------------------------------------------------------------------

TEST(BackendSeam, GamePlatformAndEngineNameNoDesktopLibrary) {
    const fs::path src = TW_SRC_DIR;
    const struct {
        const char* folder;
        Layer layer;
    } layers[] = {{"game", Layer::Game}, {"platform", Layer::Platform}, {"engine", Layer::Engine}};
    std::string report;
    for (const auto& [folder, layer] : layers) {
        const fs::path root = src / folder;
        ASSERT_TRUE(fs::is_directory(root)) << root << " is not a folder: is TW_SRC_DIR right?";
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && IsOneOf(ext, {".h", ".hpp", ".cpp", ".cc", ".inl", ".ipp"}))
                files.push_back(entry.path());
        }
        ASSERT_FALSE(files.empty()) << "no source files under " << root;
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            ASSERT_TRUE(in) << "cannot read " << file;
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string shown = "src/" + fs::relative(file, src).generic_string();
            for (const Finding& f : Scan(text, layer))
                report += "  " + shown + ":" + std::to_string(f.line) + ": " + f.name + " (" + f.why + ")\n";
        }
    }
    EXPECT_TRUE(report.empty()) << "desktop-only code in the portable layers; move it behind the backend seam "
                                   "(src/backends or src/services) and reach it through a src/platform interface:\n"
                                << report;
}

}  // namespace
