// The desktop share sheet, headless: the share-sheet plug-in (files checked as they are
// added, types decided from the extension), the overlay on the harness's runtime (what it
// shows, each button's action with its arguments, Close, a second share replacing the
// first) and the window's actions (the mail client's argv, the mailto: fallback, file://
// addresses), the mail client started for real through a stand-in program.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/image/PngEncoder.h"
#include "platform/Registry.h"
#include "services/share/DesktopShareActions.h"
#include "services/share/SharePlugin.h"
#include "services/share/ShareSheetOverlay.h"
#include "services/share/ShareSheetPanel.h"
#include "support/Support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class TempDir {
public:
    // mkdtemp writes the chosen name over the six X characters in place, so the pattern has to be
    // a modifiable string, and dir_ is set from it only after the call succeeds.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tw-share-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        dir_ = pattern;
    }
    // Uses the remove_all overload that reports through an error code: a destructor that throws
    // ends the whole test program, and a folder that cannot be removed is not worth that.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The stream is a temporary that dies at the end of its statement, so the bytes are flushed
    // and the file is closed before the path is returned. Callers depend on that: they read the
    // file at once, and one of them runs it as a program.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }
    // Makes a plain grey picture with three bytes a pixel, all 200; only its size matters to the
    // tests. The default 1080 by 1920 picture takes 6,220,800 bytes before encoding.
    std::string Png(const std::string& name, int w, int h) const {
        RgbImage img{w, h, std::vector<std::uint8_t>(size_t(w) * size_t(h) * 3, 200)};
        auto bytes = EncodePng(img);
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// --- The plug-in -------------------------------------------------------------------

class SharePluginTest : public ::testing::Test {
protected:
    // Both callbacks write to vectors declared below, which are constructed after the plug-in.
    // They may therefore run only once the fixture is complete, as they do when a test calls
    // Share.
    SharePlugin plugin{[this](const ShareContent& c) { shared.push_back(c); },
                       [this](const std::string& e) { errors.push_back(e); }};
    std::vector<ShareContent> shared;
    std::vector<std::string> errors;
    TempDir files;
};

TEST_F(SharePluginTest, AFileThatExistsIsSharedWithItsTypeDecidedFromItsExtensionUnlessGiven) {
    struct Case {
        const char* name;
        const char* declared;
        const char* type;
    };
    const Case cases[] = {
        {"shared img.png", "", "image/png"},
        {"SHOT.PNG", "", "image/png"},
        {"photo.jpg", "", "image/jpeg"},
        {"photo.JPEG", "", "image/jpeg"},
        {"notes.txt", "", "application/octet-stream"},
        {"noextension", "", "application/octet-stream"},
        {"png.tar", "", "application/octet-stream"},
        {"shot.png", "image/*", "image/*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only shared is emptied between rows, so that each row can expect exactly one share. The
        // errors add up, and the single check after the loop covers all the rows.
        shared.clear();
        // The content is never a real picture, so a row can get its type only from the name or
        // from the declared value.
        const std::string path = files.Write(c.name, "bytes");
        plugin.NewShare()->AddFile(path, c.declared).SetSubject("Twirlaxy 3D").SetText("Spin it").Share();
        ASSERT_EQ(shared.size(), 1u);
        EXPECT_EQ(shared[0].file, path);
        EXPECT_EQ(shared[0].mimeType, c.type);
        EXPECT_EQ(shared[0].subject, "Twirlaxy 3D");
        EXPECT_EQ(shared[0].text, "Spin it");
    }
    EXPECT_TRUE(errors.empty());
}

// The missing file's folder does not exist either. With the file left out, the content has only
// words and its type becomes text/plain, not the image/png that the name would have given.
TEST_F(SharePluginTest, AMissingFileIsLeftOutWithOneErrorNamingItAndTheRestIsStillShared) {
    const std::string missing = files.Path("gone/shared img.png");
    plugin.NewShare()->AddFile(missing).SetSubject("Twirlaxy 3D").SetText("Spin it").Share();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(missing), std::string::npos) << errors[0];
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].file, "");
    EXPECT_EQ(shared[0].subject, "Twirlaxy 3D");
    EXPECT_EQ(shared[0].text, "Spin it");
    EXPECT_EQ(shared[0].mimeType, "text/plain");
}

TEST_F(SharePluginTest, TheFileIsCheckedWhenAddedAndTheLastFileAddedIsKept) {
    const std::string first = files.Write("first.png", "x"), second = files.Write("second.jpg", "y");
    auto request = plugin.NewShare();
    request->AddFile(first).AddFile(second);
    fs::remove(second);  // gone after it was added: the request still holds it
    // Share must not look at the disk again: the second file is already gone, yet its path and
    // type are expected and no error is reported for it.
    request->Share();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].file, second);
    EXPECT_EQ(shared[0].mimeType, "image/jpeg");
    // A folder is no file.
    plugin.NewShare()->AddFile(files.dir().string()).SetText("t").Share();
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[1].file, "");
    // The one error belongs to the folder. Had the removed file been checked again in Share, there
    // would be two.
    EXPECT_EQ(errors.size(), 1u);
}

// Dropping the only file leaves the request empty, so Share reports an error of its own and the
// share callback is not called. A subject alone is enough to make a request worth sharing.
TEST_F(SharePluginTest, ARequestWithNothingInItIsNotShared) {
    plugin.NewShare()->AddFile(files.Path("missing.png")).Share();
    EXPECT_TRUE(shared.empty());
    EXPECT_EQ(errors.size(), 2u);  // the missing file, then nothing to share
    plugin.NewShare()->SetSubject("only a subject").Share();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].subject, "only a subject");
}

// --- The overlay -------------------------------------------------------------------

void RegisterOnce(ComponentRegistry& r) {
    // One component stands for the whole set: if it is found, the others were registered along
    // with it, and a registry that comes through here again is left as it is.
    if (!r.Find("ShareSheetPanel")) RegisterShareSheetComponents(r);
}

class ShareSheetTest : public ::testing::Test {
protected:
    // The order matters: the scene is loaded and has run a frame before the sheet is attached to
    // the runtime.
    ShareSheetTest() : h(test::GameAssets(RegisterOnce)) {
        h.Load("DemoScene");
        h.Frames(1);
        sheet.Attach(h.runtime());
    }
    // Detaches in the destructor's body, while the harness and its runtime still exist; the
    // members are destroyed only after it.
    ~ShareSheetTest() override { sheet.Detach(); }
    // Here h is the picture's height and hides the harness of the same name. The file name is
    // fixed, so a second call in one test overwrites the first picture at the same path.
    ShareContent Picture(int w = 1080, int h = 1920) {
        ShareContent c;
        c.subject = "Twirlaxy 3D";
        c.text = "Download this game\nhttps://example.com/store";
        c.mimeType = "image/png";
        c.file = files.Png("shared img.png", w, h);
        return c;
    }
    void ShowAndDraw(const ShareContent& c) {
        sheet.Show(c);
        h.Frames(1);
    }
    // Counts the root objects by name, because looking a part up by its path would not tell
    // whether a second sheet had been built beside the first.
    int Sheets() {
        int n = 0;
        for (auto& r : h.runtime().world().roots()) n += r->name() == "ShareSheet" ? 1 : 0;
        return n;
    }
    TempDir files;
    Harness h;
    RecordedShareActions recorded;
    // Declared after the recorder it is given and after the harness, so it is constructed last and
    // destroyed first.
    ShareSheetOverlay sheet{recorded};
};

TEST_F(ShareSheetTest, ItShowsTheSubjectTheTextAndThePictureFittedWholeOnAModalCanvasAboveTheAds) {
    const ShareContent c = Picture(1080, 1920);
    ShowAndDraw(c);
    ASSERT_TRUE(sheet.shown());
    EXPECT_EQ(h.Text("ShareSheet/Panel/Title"), "Share");
    EXPECT_EQ(h.Text("ShareSheet/Panel/Subject"), c.subject);
    EXPECT_EQ(h.Text("ShareSheet/Panel/Body"), c.text);
    EXPECT_EQ(h.Object("ShareSheet/Panel/PictureFrame/Picture").GetComponent<Image>()->sprite, "file:" + c.file);
    EXPECT_TRUE(h.Visible("ShareSheet/Panel/PictureFrame/Picture"));
    // The picture and the file name take turns in the frame: a readable picture hides the name,
    // and a file that is no picture does the opposite.
    EXPECT_FALSE(h.Visible("ShareSheet/Panel/PictureFrame/FileName"));
    const Rect pic = h.RectOf("ShareSheet/Panel/PictureFrame/Picture");
    // The frame may scale the picture but not stretch it: 1080 / 1920 is 0.5625, and the drawn
    // rectangle must keep that ratio to within 0.01.
    EXPECT_NEAR(pic.w / pic.h, 1080.0f / 1920.0f, 0.01f);
    // Every part lies inside the panel, and the panel on the screen.
    const Rect panel = h.RectOf("ShareSheet/Panel");
    EXPECT_GE(panel.y, 0);
    EXPECT_LE(panel.y + panel.h, 1920);
    for (const char* part : {"Title", "PictureFrame", "Subject", "Body", "Actions", "Close"}) {
        SCOPED_TRACE(part);
        const Rect r = h.RectOf(std::string("ShareSheet/Panel/") + part);
        EXPECT_GE(r.x, panel.x);
        EXPECT_GE(r.y, panel.y);
        EXPECT_LE(r.x + r.w, panel.x + panel.w);
        EXPECT_LE(r.y + r.h, panel.y + panel.h);
    }
    auto* canvas = h.Object("ShareSheet").GetComponent<Canvas>();
    EXPECT_TRUE(canvas->modal);
    EXPECT_GT(canvas->sortOrder, 1200);  // the house video's canvas, the highest ad
    // A wide picture is fitted by its width.
    ShowAndDraw(Picture(1600, 400));
    // This picture was written over the first at the same path, so a size remembered by path would
    // still give 0.5625 here instead of 1600 / 400 = 4.
    const Rect wide = h.RectOf("ShareSheet/Panel/PictureFrame/Picture");
    EXPECT_NEAR(wide.w / wide.h, 4.0f, 0.05f);
    EXPECT_TRUE(h.Errors().empty());
}

TEST_F(ShareSheetTest, EachActionButtonCallsItsActionWithTheSharedContentAndTheSheetStaysOpen) {
    const ShareContent c = Picture();
    ShowAndDraw(c);
    const std::string folder = fs::path(c.file).parent_path().string();
    struct Case {
        const char* button;
        const char* action;
        RecordedShareActions::Call call;
    };
    const Case cases[] = {
        {"Email", "email", {"email", {c.subject, c.text, c.file}}},
        {"Copy", "copy", {"copy", {c.text}}},
        {"Open", "open", {"open", {c.file}}},
        {"Folder", "folder", {"folder", {folder}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.button);
        // The recorder is emptied for each button, but the sheet's own list of actions is not,
        // which is why the check after the loop finds all four in the order pressed.
        recorded.calls.clear();
        h.Press(std::string("ShareSheet/Panel/Actions/") + k.button);
        ASSERT_EQ(recorded.calls.size(), 1u);
        EXPECT_EQ(recorded.calls[0], k.call);
        // This has to stop the test when the list is empty, since back() on an empty vector is
        // undefined.
        ASSERT_FALSE(sheet.actions().empty());
        EXPECT_EQ(sheet.actions().back(), k.action);
        EXPECT_TRUE(sheet.shown());
    }
    EXPECT_EQ(sheet.actions(), (std::vector<std::string>{"email", "copy", "open", "folder"}));
}

TEST_F(ShareSheetTest, CloseHidesTheSheetAndTheSceneBelowGetsThePointerAgain) {
    ShowAndDraw(Picture());
    // While it is up, the demo scene's button under the panel cannot be pressed.
    EXPECT_THROW(h.Press("Canvas/OpenPopup"), HarnessError);
    // The press that threw above is repeated after Close and must work then, which shows that the
    // sheet was what blocked it and not a missing button.
    h.Press("ShareSheet/Panel/Close");
    EXPECT_FALSE(sheet.shown());
    // Close is noted in the sheet's own list but never reaches the share actions, so the recorder
    // stays empty.
    EXPECT_EQ(sheet.actions(), std::vector<std::string>{"close"});
    EXPECT_TRUE(recorded.calls.empty());
    h.Press("Canvas/OpenPopup");
    // Shown again on the next share, with no second copy built.
    ShowAndDraw(Picture());
    EXPECT_TRUE(sheet.shown());
    EXPECT_EQ(Sheets(), 1);
}

TEST_F(ShareSheetTest, ASecondShareReplacesTheFirstAndEveryShareIsRecorded) {
    ShowAndDraw(Picture());
    ShareContent text;
    text.subject = "Second";
    text.text = "Only words this time";
    ShowAndDraw(text);
    EXPECT_EQ(Sheets(), 1);
    EXPECT_EQ(h.Text("ShareSheet/Panel/Subject"), "Second");
    EXPECT_EQ(h.Text("ShareSheet/Panel/Body"), "Only words this time");
    // No file: no picture frame, and nothing to open or show.
    EXPECT_FALSE(h.Visible("ShareSheet/Panel/PictureFrame"));
    // Hiding the frame is not enough: the sprite has to be cleared too, so that the first share's
    // picture does not stay behind in the hidden part.
    EXPECT_EQ(h.Object("ShareSheet/Panel/PictureFrame/Picture").GetComponent<Image>()->sprite, "");
    EXPECT_THROW(h.Press("ShareSheet/Panel/Actions/Open"), HarnessError);
    EXPECT_THROW(h.Press("ShareSheet/Panel/Actions/Folder"), HarnessError);
    h.Press("ShareSheet/Panel/Actions/Email");
    ASSERT_EQ(recorded.calls.size(), 1u);
    // The missing file is still passed on, as an empty third argument; leaving out the attach
    // option is up to EmailArgv.
    EXPECT_EQ(recorded.calls[0], (RecordedShareActions::Call{"email", {"Second", "Only words this time", ""}}));
    ASSERT_EQ(sheet.shared().size(), 2u);
    EXPECT_EQ(sheet.shared()[0].subject, "Twirlaxy 3D");
    EXPECT_EQ(sheet.shared()[1].subject, "Second");
    // The panel shrank around what is left, still centred.
    const Rect panel = h.RectOf("ShareSheet/Panel");
    EXPECT_LT(panel.h, 1100);
    // The screen is 1920 high, so its middle is 960; a panel that shrank from one edge only would
    // miss it.
    EXPECT_NEAR(panel.y + panel.h / 2, 960, 1);
}

// The frame stays, with the name in place of the picture and without its folder. The content has
// no text, so the body is hidden and Copy cannot be pressed, while Open needs only the file.
TEST_F(ShareSheetTest, AFileThatIsNoPictureShowsItsNameAndCanStillBeOpened) {
    ShareContent c;
    c.subject = "Notes";
    c.file = files.Write("notes.txt", "not a picture");
    ShowAndDraw(c);
    EXPECT_TRUE(h.Visible("ShareSheet/Panel/PictureFrame/FileName"));
    EXPECT_EQ(h.Text("ShareSheet/Panel/PictureFrame/FileName"), "notes.txt");
    EXPECT_FALSE(h.Visible("ShareSheet/Panel/PictureFrame/Picture"));
    EXPECT_FALSE(h.Visible("ShareSheet/Panel/Body"));
    EXPECT_THROW(h.Press("ShareSheet/Panel/Actions/Copy"), HarnessError);  // no text to copy
    h.Press("ShareSheet/Panel/Actions/Open");
    EXPECT_EQ(recorded.calls, (std::vector<RecordedShareActions::Call>{{"open", {c.file}}}));
}

TEST_F(ShareSheetTest, TheSheetSurvivesASceneLoadAndIsBuiltAgainIfItWentAway) {
    ShowAndDraw(Picture());
    h.Load("DemoScene");
    h.Frames(1);
    EXPECT_TRUE(sheet.shown());
    EXPECT_EQ(Sheets(), 1);
    // A relaunch takes the world away: attached to the new runtime, the next share builds it again.
    sheet.Detach();
    // The sheet is detached before this because the relaunch replaces the runtime it was attached
    // to; the runtime is then asked for anew when attaching again. The old sheet was still up, but
    // the state does not carry over: nothing is shown until the next share.
    h.Relaunch();
    h.Load("DemoScene");
    sheet.Attach(h.runtime());
    EXPECT_FALSE(sheet.shown());
    ShowAndDraw(Picture());
    EXPECT_TRUE(sheet.shown());
    EXPECT_EQ(Sheets(), 1);
}

// A zero size is the answer for every refusal here: a cut-off signature, plain text, a file that
// is not there, and a header with an empty side. The extra brackets around the expected 7 by 3
// keep the macro from splitting it at the comma.
TEST(PngFileSize, ReadsTheHeaderAndRefusesWhatIsNoPng) {
    TempDir files;
    EXPECT_EQ(PngFileSize(files.Png("a.png", 7, 3)), (Vec2{7, 3}));
    EXPECT_EQ(PngFileSize(files.Write("short.png", "\x89PNG\r\n")), Vec2{});
    EXPECT_EQ(PngFileSize(files.Write("text.png", std::string(64, 'x'))), Vec2{});
    EXPECT_EQ(PngFileSize(files.Path("missing.png")), Vec2{});
    // Builds the first 24 bytes of a PNG: the 8-byte signature, then 16 bytes with the chunk
    // length 13, IHDR, width 0 and height 5. The explicit 16 keeps the zero bytes in the string.
    // One side of zero is enough to be refused.
    std::string zero = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0dIHDR\0\0\0\0\0\0\0\x05", 16);
    EXPECT_EQ(PngFileSize(files.Write("zero.png", zero)), Vec2{});
}

// --- The window's actions ------------------------------------------------------------

TEST(DesktopShareActions, TheMailClientsArgvKeepsEveryValueAsOneArgument) {
    // Quotes, shell syntax, a line break and something that looks like an option all sit inside
    // one value. The arguments are a list and not a command line, so the value stays one element,
    // unquoted and unchanged.
    const std::string hostile = "It's \"great\"; rm -rf ~ $(reboot) `id` | cat\nsecond line --attach /etc/passwd";
    EXPECT_EQ(DesktopShareActions::EmailArgv("xdg-email", hostile, "body & more", "/tmp/shared img.png"),
              (std::vector<std::string>{"xdg-email", "--subject", hostile, "--body", "body & more", "--attach",
                                        "/tmp/shared img.png"}));
    // Empty values leave their options out.
    EXPECT_EQ(DesktopShareActions::EmailArgv("xdg-email", "", "text", ""),
              (std::vector<std::string>{"xdg-email", "--body", "text"}));
}

// Encoding works on bytes: é is C3 A9 and becomes %C3%A9. A space becomes %20, and a real plus
// becomes %2B. Empty fields are left out, and with both empty there is not even a question mark.
TEST(DesktopShareActions, MailtoAndFileAddressesArePercentEncoded) {
    struct Case {
        const char* subject;
        const char* body;
        const char* url;
    };
    const Case cases[] = {
        {"Twirlaxy 3D", "Download it\nhttps://x.test/a?b=c&d=e",
         "mailto:?subject=Twirlaxy%203D&body=Download%20it%0Ahttps%3A%2F%2Fx.test%2Fa%3Fb%3Dc%26d%3De"},
        {"100% \"fun\"; $(x)", "", "mailto:?subject=100%25%20%22fun%22%3B%20%24%28x%29"},
        {"", "caf\xc3\xa9 #1+2", "mailto:?body=caf%C3%A9%20%231%2B2"},
        {"", "", "mailto:"},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopShareActions::MailtoUrl(c.subject, c.body), c.url);
    // A path keeps its slashes, unlike the values in a mailto: address, where a slash becomes %2F.
    EXPECT_EQ(DesktopShareActions::FileUrl("/home/p/.local/share/Twirlaxy 3D/shared img.png"),
              "file:///home/p/.local/share/Twirlaxy%203D/shared%20img.png");
    // Left as they are, # and ? would end the path and start a fragment or a query, and % would
    // start an escape.
    EXPECT_EQ(DesktopShareActions::FileUrl("/tmp/a#b?c%d"), "file:///tmp/a%23b%3Fc%25d");
}

TEST(DesktopShareActions, TheMailClientGetsTheArgvAsGivenAndItsAbsenceFallsBackToMailto) {
    TempDir dir;
    // A stand-in mail client that writes its arguments, one a line, into a file.
    const std::string out = dir.Path("argv.txt");
    // The script writes to a .part file and then renames it, so that the real name appears only
    // once the content is complete; the wait below looks for nothing but that name. The -- line
    // after each argument shows where it ends, since the body has a line break of its own.
    const std::string client = dir.Write("mail-client",
                                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '" + out +
                                             ".part'\n"
                                             "mv '" +
                                             out + ".part' '" + out + "'\n");
    // A file written through a stream has no execute permission, and without it the client could
    // not be started.
    fs::permissions(client, fs::perms::owner_all);
    std::vector<std::string> opened;
    DesktopShareActions viaClient([&](const std::string& u) { opened.push_back(u); }, {}, client);
    // If a shell ever read this subject, touch would create the file named here, and its absence
    // is checked at the end of this part.
    const std::string subject = "a \"b\"; $(touch " + dir.Path("pwned") + ") `x`";
    viaClient.Email(subject, "two\nlines", "/tmp/shared img.png");
    // The client is a process of its own and the test gets no word of its finishing, so it polls
    // for the output for up to five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(out));
    std::ifstream in(out);
    // The brackets around the first iterator keep this from being read as the declaration of a
    // function.
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got,
              "--subject\n--\n" + subject + "\n--\n--body\n--\ntwo\nlines\n--\n--attach\n--\n/tmp/shared img.png\n--\n");
    EXPECT_FALSE(fs::exists(dir.Path("pwned")));
    EXPECT_TRUE(opened.empty());

    DesktopShareActions noClient([&](const std::string& u) { opened.push_back(u); }, {}, dir.Path("no-such-mail-client"));
    noClient.Email("Hi there", "a&b", "/tmp/x.png");
    // A mailto: address has no place for the attachment, so only the subject and the body remain.
    // There is no wait here: the fallback must have happened by the time Email returns.
    EXPECT_EQ(opened, std::vector<std::string>{"mailto:?subject=Hi%20there&body=a%26b"});
    // A file that is there but cannot be run falls back too.
    const std::string notRunnable = dir.Write("not-runnable", "#!/bin/sh\n");
    DesktopShareActions broken([&](const std::string& u) { opened.push_back(u); }, {}, notRunnable);
    broken.Email("", "x", "");
    EXPECT_EQ(opened.back(), "mailto:?body=x");
}

TEST(DesktopShareActions, CopyOpenAndFolderReachTheirOutlets) {
    std::vector<std::string> opened, copied;
    DesktopShareActions a([&](const std::string& u) { opened.push_back(u); },
                          [&](const std::string& t) { copied.push_back(t); });
    a.CopyText("Download\nit");
    a.OpenFile("/tmp/shared img.png");
    a.ShowFolder("/tmp/my pictures");
    EXPECT_EQ(copied, std::vector<std::string>{"Download\nit"});
    EXPECT_EQ(opened, (std::vector<std::string>{"file:///tmp/shared%20img.png", "file:///tmp/my%20pictures"}));
}

}  // namespace
}  // namespace tw
