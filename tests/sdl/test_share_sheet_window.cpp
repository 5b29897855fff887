// The desktop share sheet in a real window (SDL's offscreen driver, GLES 3): a "file:"
// sprite shows the PNG file's own pixels, a file written again shows its new picture, and a
// broken file is one error line and a plain panel. Under Xvfb with xclip, "Copy text"
// reaches the X clipboard that other programs read.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/WindowApp.h"
#include "backends/sdl/GlRenderer.h"
#include "engine/core/Runtime.h"
#include "engine/image/PngEncoder.h"
#include "platform/Registry.h"
#include "platform/UI.h"
#include "services/share/DesktopShareActions.h"
#include "services/share/ShareSheetOverlay.h"
#include "services/share/ShareSheetPanel.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Rgb = std::array<int, 3>;

// Shows PNG files in the share sheet of an offscreen game window and compares the drawn pixels
// with the colours written to the file, then checks copied text against a real X server. WritePng
// makes a picture of two flat halves; the fixture's Share opens the sheet on it, Frames draws and
// reads the screen back, and Halves samples both colours. Failures are counted through the
// runtime's log, which keeps growing during a test. The clipboard test stands apart from the
// fixture: it starts its own Xvfb, switches SDL to it, and restores the environment at the end.
void WritePng(const fs::path& path, int w, int h, Rgb top, Rgb bottom) {
    RgbImage img{w, h, std::vector<std::uint8_t>(size_t(w) * size_t(h) * 3)};
    // Rows above h / 2 take the top colour: with h = 160, rows 0 to 79 are top and 80 to 159 are
    // bottom.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                img.pixels[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)] = std::uint8_t(
                    y < h / 2 ? top[size_t(k)] : bottom[size_t(k)]);
    auto bytes = EncodePng(img);
    // Written beside and renamed, as a game writes its screenshot.
    fs::path part = path;
    part += ".part";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the rename puts the complete file under its final name.
    std::ofstream(part, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    fs::rename(part, path);
}

class ShareSheetWindow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir_ = fs::temp_directory_path() / ("twirlaxy-sheet-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        WindowOptions o;
        o.hidden = true;
        o.scene = "DemoScene";
        o.launchScene = "";
        o.echoLog = false;
        o.dataDir = (dir_ / "data").string();
        o.prewarmPictures = false;
        try {
            game_ = std::make_unique<WindowGame>(o);
        } catch (const std::exception& e) {
            GTEST_SKIP() << "no GLES 3 context here: " << e.what();
        }
        // The app registers the sheet's components once it carries the sheet; until then
        // (and harmlessly after) the test adds them to the runtime's registry itself.
        if (!rt().registry().Find("ShareSheetPanel"))
            RegisterShareSheetComponents(const_cast<ComponentRegistry&>(rt().registry()));
        // Attached last, once the game exists and its registry knows the sheet's components. After
        // a skip this is never reached and sheet_ stays null, which TearDown allows for.
        sheet_ = std::make_unique<ShareSheetOverlay>(recorded_);
        sheet_->Attach(rt());
    }
    // Goes in reverse of SetUp: the sheet is detached while the runtime it hangs on still lives,
    // and the folder goes last because the game's data directory is inside it. The error_code
    // overload keeps a failed removal from throwing.
    void TearDown() override {
        if (sheet_) sheet_->Detach();
        sheet_.reset();
        game_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Runtime& rt() { return game_->runtime(); }
    RgbImage Frames(int n) {
        for (int i = 0; i < n; ++i) game_->Frame(1.0f / 60, {});
        return rt().capture().ReadScreen();
    }
    // Looked up anew on every call, so the rectangle follows the current layout. The sheet's panel
    // must be in the world when this is called.
    Rect PictureRect() {
        return rt().world().FindPath("ShareSheet/Panel/PictureFrame/Picture")->GetComponent<RectTransform>()->rect();
    }
    Rgb At(const RgbImage& img, float x, float y) {
        float s = rt().ui().scale();
        // Turns layout units into pixels, clamped to the image. At a scale of 0.25 the point (100,
        // 40) is pixel (25, 10), which in an image 270 wide starts at byte (10 * 270 + 25) * 3 =
        // 8175.
        int px = std::clamp(int(x * s), 0, img.width - 1), py = std::clamp(int(y * s), 0, img.height - 1);
        const std::uint8_t* p = &img.pixels[(size_t(py) * size_t(img.width) + size_t(px)) * 3];
        return {p[0], p[1], p[2]};
    }
    // The picture's colour a quarter from its top and a quarter from its bottom.
    std::pair<Rgb, Rgb> Halves(const RgbImage& img) {
        // The quarter points stay clear of the seam in the middle, where scaling may blend the two
        // colours, and of the panel's edges.
        Rect r = PictureRect();
        return {At(img, r.x + r.w / 2, r.y + r.h / 4), At(img, r.x + r.w / 2, r.y + r.h * 3 / 4)};
    }
    // The largest difference in one channel, not a sum: {230, 40, 40} against {225, 50, 38} gives
    // 10.
    static int Distance(Rgb a, Rgb b) {
        return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    }
    // Lines and levels are parallel lists matched by index. The result covers the whole log so
    // far, so a test with several failures compares counts before and after.
    std::vector<std::string> ErrorLines() {
        std::vector<std::string> out;
        for (size_t i = 0; i < rt().logLines().size(); ++i)
            if (rt().logLevels()[i] == LogLevel::Error) out.push_back(rt().logLines()[i]);
        return out;
    }
    void Share(const fs::path& file) {
        ShareContent c;
        c.subject = "Twirlaxy 3D";
        c.text = "Spin it";
        c.file = file.string();
        sheet_->Show(c);
    }
    fs::path dir_;
    std::unique_ptr<WindowGame> game_;
    // Declared before sheet_, which is built from it, so it is destroyed after the sheet.
    RecordedShareActions recorded_;
    std::unique_ptr<ShareSheetOverlay> sheet_;
};

TEST_F(ShareSheetWindow, AFileSpriteShowsThePngsPixelsTheRightWayUp) {
    const fs::path png = dir_ / "shared img.png";
    WritePng(png, 90, 160, {230, 40, 40}, {40, 200, 60});
    Share(png);
    RgbImage img = Frames(2);
    auto [top, bottom] = Halves(img);
    // An upside-down picture would swap the halves, and those two colours are 190 apart, far
    // beyond the tolerance of 12.
    EXPECT_LE(Distance(top, {230, 40, 40}), 12) << top[0] << "," << top[1] << "," << top[2];
    EXPECT_LE(Distance(bottom, {40, 200, 60}), 12) << bottom[0] << "," << bottom[1] << "," << bottom[2];
    EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(ShareSheetWindow, AFileWrittenAgainShowsItsNewPicture) {
    const fs::path png = dir_ / "shared img.png";
    WritePng(png, 90, 160, {230, 40, 40}, {230, 40, 40});
    Share(png);
    auto [before, unused] = Halves(Frames(2));
    ASSERT_LE(Distance(before, {230, 40, 40}), 12);
    // The same size in bytes, another picture: only the modification time tells them apart.
    WritePng(png, 90, 160, {40, 60, 230}, {40, 60, 230});
    Share(png);
    // A single frame is drawn, so the change has to be noticed at the very next draw.
    auto [after, unused2] = Halves(Frames(1));
    EXPECT_LE(Distance(after, {40, 60, 230}), 12) << after[0] << "," << after[1] << "," << after[2];
    // Even while the sheet stays open, with no new share.
    WritePng(png, 90, 160, {250, 250, 40}, {250, 250, 40});
    auto [again, unused3] = Halves(Frames(1));
    EXPECT_LE(Distance(again, {250, 250, 40}), 12) << again[0] << "," << again[1] << "," << again[2];
    EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(ShareSheetWindow, ABrokenFileIsOneErrorLineAndAPlainPanel) {
    // One way for a file to fail: write prepares it, and says is the text its error line must
    // contain.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        const char* says;
        bool setByCode = false;  // the sprite named by code (the sheet shows a file that is no PNG by its name)
    };
    const Case cases[] = {
        {"truncated",
         [](const fs::path& p) {
             WritePng(p, 64, 64, {1, 2, 3}, {4, 5, 6});
             // Keeps the first half, so the file still begins as a PNG and fails later, in its
             // data.
             fs::resize_file(p, fs::file_size(p) / 2);
         },
         "broken PNG"},
        {"corrupted",
         [](const fs::path& p) {
             WritePng(p, 64, 64, {1, 2, 3}, {4, 5, 6});
             // Opening for both reading and writing keeps the existing content, so the 16 bytes
             // replace data in the middle and the file's length stays as it was if they fit.
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(std::streamoff(fs::file_size(p) / 2));
             f.write("garbage!garbage!", 16);
         },
         "broken PNG"},
        {"not a png", [](const fs::path& p) { std::ofstream(p) << "GIF89a, not a PNG at all"; }, "not a readable PNG",
         true},
        {"missing", [](const fs::path&) {}, "no such file", true},
        {"too large",
         [](const fs::path& p) {
             // A well-formed file refused for its size alone: 4200 is over the 4096 limit, while
             // 1400 is under it.
             WritePng(p, 4200, 1400, {9, 9, 9}, {9, 9, 9});
         },
         "at most 4096"},
    };
    size_t before = ErrorLines().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / (std::string(c.name) + ".png");
        c.write(file);
        WritePng(dir_ / "good.png", 64, 64, {1, 2, 3}, {4, 5, 6});
        Share(c.setByCode ? dir_ / "good.png" : file);
        // The sheet was opened on a good picture, so the picture element is there to have its
        // sprite swapped for the failing file.
        if (c.setByCode)
            rt().world().FindPath("ShareSheet/Panel/PictureFrame/Picture")->GetComponent<Image>()->sprite = "file:" +
                                                                                                            file.string();
        // Three frames, so an error logged on every draw would add three lines and fail the count
        // below.
        RgbImage img = Frames(3);
        auto errors = ErrorLines();
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_NE(errors.back().find("file:" + file.string()), std::string::npos) << errors.back();
        EXPECT_NE(errors.back().find(c.says), std::string::npos) << errors.back();
        before = errors.size();
        // The picture's own plain panel: white.
        auto [top, bottom] = Halves(img);
        EXPECT_GE(std::min({top[0], top[1], top[2]}), 235);
    }
}

// --- The clipboard, for real -----------------------------------------------------------

bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    // Walks the entries between colons; the last one ends at the string's end. For "/bin:/usr/bin"
    // it tries 0 to 4, then 5 to 13, and stops when start becomes 14.
    for (size_t start = 0; start <= p.size();) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        if (access((p.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

TEST(ShareSheetClipboard, CopyTextReachesTheXClipboard) {
    if (!OnPath("Xvfb") || !OnPath("xclip")) GTEST_SKIP() << "needs Xvfb and xclip (Debian: xvfb, xclip)";
    std::string display;
    // Takes the first display number from 91 to 189 with neither a socket nor a lock file, so a
    // server already running is left alone.
    for (int n = 91; n < 190 && display.empty(); ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            display = ":" + std::to_string(n);
    ASSERT_FALSE(display.empty());
    const pid_t xvfb = fork();
    if (xvfb == 0) {
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", (char*)nullptr);
        // Reached if the exec fails. _exit ends the child at once, without running the exit
        // handlers it inherited from the test process.
        _exit(127);
    }
    // Stops the server on every return from the test, including a failed ASSERT, and waits for it
    // so that no zombie process is left.
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop{xvfb};
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    // The socket appears when the server is ready to listen; the wait is at most 200 * 10 ms, or 2
    // seconds.
    for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(socket));

    const char* oldDisplay = std::getenv("DISPLAY");
    // Copied, because the setenv below may invalidate the pointer getenv returned. Both variables
    // must be set before SDL's video starts, since it picks its driver then.
    const std::string saved = oldDisplay ? oldDisplay : "";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* w = SDL_CreateWindow("clipboard", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << SDL_GetError();

    // The newline, quotes and ampersand would show up in the final comparison if anything on the
    // way escaped or cut the text.
    const std::string text = "Download this game\nhttps://example.com/store?id=1&x=\"2\"";
    DesktopShareActions actions([](const std::string&) {});
    actions.CopyText(text);

    // xclip asks the owner of the clipboard, this process, which answers while it pumps.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execlp("xclip", "xclip", "-o", "-selection", "clipboard", (char*)nullptr);
        _exit(127);
    }
    // The parent gives up its write end; otherwise the read loop below would never see the end of
    // the data.
    close(fds[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A blocking wait would deadlock: xclip cannot finish until this process answers its request,
    // and that happens inside SDL_PumpEvents.
    while (waitpid(reader, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        SDL_PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::string got;
    char buf[256];
    // Reading after the child's exit works because the short text fits in the pipe's buffer.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(fds[0]);
    // SDL lets go of the display here, while the server still runs; stop ends it only when the
    // function returns.
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (saved.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", saved.c_str(), 1);
    // Later tests in this process expect the offscreen driver again.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // An xclip that could not be started exits with 127 and fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, text);
}

}  // namespace
}  // namespace tw
