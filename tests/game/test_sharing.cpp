// Screenshots, shares and invitations: the three captures (file, folder, size, what a
// failed write does), the share sheet's path and the three intents' exact calls on the
// Java bridge, and the home screen's invitation flow with its counter and reward.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>

#include "game/home/ButtonsControllerForHome.h"
#include "game/sharing/Screenshots.h"
#include "game/sharing/ShareImage.h"
#include "game/state/GameConstantsController.h"
#include "platform/Files.h"
#include "support/Support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
// Serves both as the probe address in the harness settings and as the key under which the scripted
// answers are stored, so the two must stay the same text or a scripted answer would not reach the
// game's request.
constexpr const char* kProbe = "http://probe.test/";

// Width and height from a PNG's header.
std::pair<int, int> PngSize(const fs::path& file) {
    // Binary mode keeps the bytes as they are. The buffer starts zeroed, and a missing file or one
    // shorter than 24 bytes leaves the stream failed, which gives {-1, -1}, a size that matches no
    // expected picture.
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> head(24);
    in.read(reinterpret_cast<char*>(head.data()), 24);
    if (!in || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return {-1, -1};
    // PNG stores its numbers with the highest byte first, width at byte 16 and height at byte 20.
    // A width of 1080 is the bytes 0, 0, 4, 56, and (4 << 8) | 56 = 1080.
    auto be = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
    return {be(16), be(20)};
}

class Sharing : public ::testing::Test {
protected:
    // A test starts on the home screen with empty extra prefs and outside the editor. One that
    // needs another scene, other prefs or the editor calls Launch again, which throws this first
    // harness away.
    Sharing() { Launch(); }
    ~Sharing() override { Harness::SetSound(false); }

    // Replaces the whole harness, so recorded Java calls, shares and log lines start afresh, and
    // no pointer or reference taken from the earlier harness may be used afterwards.
    void Launch(const std::map<std::string, int>& ints = {}, const std::map<std::string, std::string>& strings = {},
                bool editor = false, const std::string& scene = "HomeScene") {
        // The old harness is destroyed before the new one is built, so two never exist side by
        // side.
        h.reset();
        HarnessOptions o = test::GameAssets();
        o.settings.probeUrl = kProbe;
        o.editor = editor;
        h = std::make_unique<Harness>(o);
        // Prefs go in before the scene loads, because the scene reads stored values as it is made.
        // Setting them later would test a change to a running scene instead.
        for (auto& [k, v] : ints) h->Prefs().SetInt(k, v);
        for (auto& [k, v] : strings) h->Prefs().SetString(k, v);
        h->Load(scene);
        h->Frames(1);
        h->Web().SetAnswer(kProbe, {200, "ok", "", 2});
    }
    // An error text is what makes the probe report no connection. Call this after Launch, which
    // puts the good answer back.
    void Offline() { h->Web().SetAnswer(kProbe, {0, "", "Could not resolve host: probe.test", 2}); }
    // Dated screenshots and the invitation picture FidgetSpinner.png are written here, while the
    // picture of shareImage goes to the cache folder.
    fs::path Data() const { return h->App().persistentDataPath(); }
    fs::path Cache() const { return h->App().temporaryCachePath(); }
    // The list grows with each share of one harness, so tests either start from a fresh Launch or
    // compare against the size it had before.
    const std::vector<ShareContent>& Shared() { return h->ShareSheet().shared(); }
    std::vector<std::string> JavaCalls() { return h->Java().calls(); }
    // Built from the running game's own settings, so the expected text follows the store page that
    // the harness was given.
    std::string StoreLink() { return std::string(kShareSentence) + "\n" + h->runtime().settings().storePage; }
    std::unique_ptr<Harness> h;
};

// --- captures -------------------------------------------------------------------------

TEST_F(Sharing, EachCaptureWritesItsOwnFileAtTheScreensCurrentSize) {
    // The GameController object used below is in the player scene, not in the home scene the
    // fixture opens with.
    Launch({}, {}, false, "PlayerScene");
    h->App().SetUnixTime(1709647502);  // 2024-03-05 14:05:02 UTC
    h->Call("GameController", "ShareImage", "shareImage");
    EXPECT_EQ(PngSize(Cache() / "shared img.png"), std::make_pair(1080, 1920));
    // After a resize the next capture has the new size, and replaces the file.
    h->App().Resize(720, 1600);
    // Call returns with the picture already written, which is why no Frames is needed before the
    // file is read.
    h->Call("GameController", "ShareImage", "shareImage");
    EXPECT_EQ(PngSize(Cache() / "shared img.png"), std::make_pair(720, 1600));
    h->Call("GameController", "ShareImage", "ShareScreenshot");
    // The expected name comes from DatedPictureName itself, so this test holds in whatever time
    // zone the machine is set to. The exact digits are checked in the next test.
    const std::string dated = DatedPictureName(1709647502) + ".png";
    // Just the length is compared: 17 characters of date and time plus 4 of \".png\" make 21.
    EXPECT_EQ(dated.size(), std::string("2024-03-05-141502.png").size());
    EXPECT_EQ(PngSize(Data() / dated), std::make_pair(720, 1600));
    // A name with \".tmp-\" would be a temporary that was never renamed to its final name.
    for (auto& e : fs::directory_iterator(Data())) EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos);
}

TEST_F(Sharing, DatedNamesFollowTheLocalClock) {
    // The name is made from local time, so the zone is fixed first. tzset makes the C library take
    // up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(DatedPictureName(1709647502), "2024-03-05-140502");
    EXPECT_EQ(DatedPictureName(0), "1970-01-01-000000");
    // The last second of a leap year: one more and the date, the month and the year would all roll
    // over.
    EXPECT_EQ(DatedPictureName(1735689599), "2024-12-31-235959");
}

TEST_F(Sharing, TwoDatedCapturesInOneSecondLeaveOneFileAndAnotherSecondAnother) {
    Launch({}, {}, true, "PlayerScene");  // the editor: the files are written, nothing shared
    h->App().SetUnixTime(1709647502);
    auto* share = h->Object("GameController").GetComponent<ShareImage>();
    // Both runs are started before a frame passes, so they finish in the same frame and the same
    // clock second. They get one name, and the second write replaces the first file.
    share->StartCoroutine(share->ShareScreenshot());
    share->StartCoroutine(share->ShareScreenshot());
    h->Frames(1);
    h->App().SetUnixTime(1709647503);
    h->Call("GameController", "ShareImage", "ShareScreenshot");
    int pngs = 0;
    for (auto& e : fs::directory_iterator(Data())) pngs += e.path().extension() == ".png";
    // Three captures give two files: two runs at ...502 share a name and the one at ...503 has its
    // own.
    EXPECT_EQ(pngs, 2);
    EXPECT_TRUE(fs::exists(Data() / (DatedPictureName(1709647502) + ".png")));
    EXPECT_TRUE(fs::exists(Data() / (DatedPictureName(1709647503) + ".png")));
    EXPECT_TRUE(JavaCalls().empty());
    EXPECT_TRUE(Shared().empty());
}

TEST_F(Sharing, AFailedWriteIsAnErrorLineAndTheFollowUpDoesNotRun) {
    Launch({}, {}, false, "PlayerScene");
    // The cache folder is a file now: nothing can be written inside it.
    fs::remove_all(Cache());
    // The stream is a temporary object, so the file is written and closed by the end of this
    // statement, before the capture tries to use the path as a folder.
    std::ofstream(Cache()) << "not a folder";
    h->Call("GameController", "ShareImage", "shareImage");
    h->Frames(1);
    auto errors = h->Errors();
    // Stops the test here if the count is wrong, since errors[0] is read next.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("the screenshot was not saved: cannot write " + (Cache() / "shared img.png").string()),
              std::string::npos)
        << errors[0];
    EXPECT_TRUE(Shared().empty()) << "no share without its picture";
    h->runtime().ClearErrors();
}

TEST(WriteFileReplacing, AFailedWriteLeavesNoTemporaryFileAndTheOldFileWhole) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("twirlaxy-write-" + std::to_string(::getpid()));
    fs::create_directories(dir / "taken");
    // A rename onto a folder fails after the bytes were written: the temporary goes again.
    std::string error;
    // \"taken\" is a folder, and a file cannot be renamed over a folder. This reaches the failure
    // that comes after the bytes are on disk, when there is a temporary to remove.
    EXPECT_FALSE(WriteFileReplacing((dir / "taken").string(), {1, 2, 3}, error));
    EXPECT_NE(error, "");
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    // A good write replaces the file whole.
    ASSERT_TRUE(WriteFileReplacing((dir / "a.png").string(), {1, 2, 3}, error)) << error;
    ASSERT_TRUE(WriteFileReplacing((dir / "a.png").string(), {9, 8}, error)) << error;
    // Two bytes, not three: the shorter content leaves no tail of the longer one before it.
    EXPECT_EQ(fs::file_size(dir / "a.png"), 2u);
    // No folder to write in: an error naming the file, nothing made.
    error.clear();
    // The text is emptied first so that the message checked below can come from this call alone
    // and not from the failed rename above.
    EXPECT_FALSE(WriteFileReplacing((dir / "missing" / "b.png").string(), {1}, error));
    EXPECT_NE(error.find("cannot write " + (dir / "missing" / "b.png").string()), std::string::npos) << error;
    int files = 0;
    // Folders are not counted, so \"taken\" does not matter, but a temporary left behind by either
    // failed write would raise the count above 1.
    for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "only a.png";
    fs::remove_all(dir);
}

// A full disk, where this machine lets a test mount a tiny one (root with CAP_SYS_ADMIN):
// the write fails with the reason, the old file under the name stays whole, and no
// temporary file is left behind.
TEST(WriteFileReplacing, AFullDiskKeepsTheOldFileWhole) {
    const fs::path dir = fs::temp_directory_path() / ("twirlaxy-full-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // 64k is 65536 bytes: the first write of 1000 fits and the second of 200 * 1024 = 204800
    // cannot. The quotes keep a path with spaces in one piece for the shell.
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + dir.string() + "' 2>/dev/null";
    // Without the right to mount, the test is skipped rather than failed, and the folder made for
    // it is removed first.
    if (std::system(mount.c_str()) != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "no tiny file system can be mounted here";
    }
    const std::string file = (dir / "FidgetSpinner.png").string();
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(file, std::vector<std::uint8_t>(1000, 7), error)) << error;
    EXPECT_FALSE(WriteFileReplacing(file, std::vector<std::uint8_t>(200 * 1024, 9), error));
    // This is the system's own text for a full disk on Linux, so the message must carry the reason
    // and not just the file name.
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(file), 1000u);
    std::ifstream in(file, std::ios::binary);
    // Size and first byte together show the old content: the first write was 1000 bytes of 7, the
    // failed one was made of 9s.
    EXPECT_EQ(in.get(), 7);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
    // An open file keeps the file system busy and umount would fail, so the stream is closed
    // before it and the folder is removed only after it.
    in.close();
    EXPECT_EQ(std::system(("umount '" + dir.string() + "'").c_str()), 0);
    fs::remove_all(dir);
}

// --- shares -----------------------------------------------------------------------------

TEST_F(Sharing, ShareImageSharesAFreshPictureThroughTheShareSheet) {
    Launch({}, {}, false, "PlayerScene");
    h->Call("GameController", "ShareImage", "shareImage");
    ASSERT_EQ(Shared().size(), 1u);
    // shareImage reuses one fixed name in the cache folder, unlike ShareScreenshot with its dated
    // names in the data folder.
    EXPECT_EQ(Shared()[0].file, (Cache() / "shared img.png").string());
    EXPECT_EQ(Shared()[0].subject, "Twirlaxy 3D");
    EXPECT_EQ(Shared()[0].text, StoreLink());
    EXPECT_TRUE(JavaCalls().empty()) << "the plug-in path makes no Java call";
}

TEST_F(Sharing, OnShareClickedSharesTextOnlyThroughAChooserTitledShare) {
    // The editor makes no difference to this share, whereas ShareScreenshot sends nothing there.
    // Launch inside the loop empties the recorded calls between the two rounds.
    for (bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "in the editor" : "in the game");
        Launch({}, {}, editor, "PlayerScene");
        h->Call("GameController", "ShareImage", "OnShareClicked");
        // The whole list is compared, so an added, dropped or reordered bridge call fails the
        // test. No EXTRA_STREAM is put in, which is why the shared file below is empty.
        EXPECT_EQ(
            JavaCalls(),
            (std::vector<std::string>{
                "GetClass android.content.Intent",
                "new android.content.Intent()",
                "GetStatic android.content.Intent.ACTION_SEND",
                "android.content.Intent.setAction(android.intent.action.SEND)",
                "GetStatic android.content.Intent.EXTRA_TEXT",
                "android.content.Intent.putExtra(android.intent.extra.TEXT, \"Here's the text I want to share.\")",
                "android.content.Intent.setType(text/plain)",
                "CurrentActivity",
                "android.content.Intent.createChooser(Intent, \"Share\")",
                "android.app.Activity.startActivity(Intent chooser \"Share\")",
            }));
        ASSERT_EQ(Shared().size(), 1u);
        EXPECT_EQ(Shared()[0].text, kOnShareText);
        EXPECT_EQ(Shared()[0].mimeType, "text/plain");
        EXPECT_EQ(Shared()[0].title, "Share");
        EXPECT_EQ(Shared()[0].file, "");
    }
}

TEST_F(Sharing, ShareScreenshotSharesTheDatedPictureAsAPngThroughShareVia) {
    Launch({}, {}, false, "PlayerScene");
    h->App().SetUnixTime(1709647502);
    h->Call("GameController", "ShareImage", "ShareScreenshot");
    const std::string file = (Data() / (DatedPictureName(1709647502) + ".png")).string();
    // The subject and the sentence are joined with nothing between them. The next line pins this:
    // 11 characters of \"Twirlaxy 3D\" and 9 of \"Download \" are the 20 compared.
    const std::string text = "Twirlaxy 3D" + StoreLink();
    EXPECT_EQ(text.substr(0, 20), "Twirlaxy 3DDownload ");
    ASSERT_TRUE(fs::exists(file));
    // Here the chooser is created before the current activity is fetched, the reverse of
    // OnShareClicked. The name is also put in the text, and the subject is sent empty.
    EXPECT_EQ(JavaCalls(), (std::vector<std::string>{
                               "GetClass android.content.Intent",
                               "new android.content.Intent()",
                               "GetStatic android.content.Intent.ACTION_SEND",
                               "android.content.Intent.setAction(android.intent.action.SEND)",
                               "GetClass android.net.Uri",
                               "android.net.Uri.parse(file://" + file + ") exposed",
                               "GetStatic android.content.Intent.EXTRA_STREAM",
                               "android.content.Intent.putExtra(android.intent.extra.STREAM, Uri file://" + file + ")",
                               "GetStatic android.content.Intent.EXTRA_SUBJECT",
                               "android.content.Intent.putExtra(android.intent.extra.SUBJECT, \"\")",
                               "GetStatic android.content.Intent.EXTRA_TEXT",
                               "android.content.Intent.putExtra(android.intent.extra.TEXT, \"" + text + "\")",
                               "android.content.Intent.setType(image/png)",
                               "android.content.Intent.createChooser(Intent, \"Share Via\")",
                               "CurrentActivity",
                               "android.app.Activity.startActivity(Intent chooser \"Share Via\")",
                           }));
    ASSERT_EQ(Shared().size(), 1u);
    EXPECT_EQ(Shared()[0].file, file);
    EXPECT_EQ(Shared()[0].mimeType, "image/png");
    EXPECT_EQ(Shared()[0].text, text);
    EXPECT_EQ(Shared()[0].title, "Share Via");
}

TEST_F(Sharing, ShareImage2AddsTheStreamOnlyForAFileThatExistsAndRunsInTheEditorToo) {
    for (bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "existing file" : "missing file");
        Launch({}, {}, true, "PlayerScene");
        const std::string file = (Data() / "given.png").string();
        if (exists) std::ofstream(file) << "png";
        // Called directly as a static function with no frame run, so the intent must be complete
        // and started when it returns.
        ShareImage::ShareImage2(h->runtime(), file, "Subject", "Title", "Message");
        // These calls are the same for both rounds. The file and its Uri are made before exists()
        // is asked, so a missing file still shows them; only the answer differs.
        std::vector<std::string> want = {
            "GetClass android.content.Intent",
            "new android.content.Intent()",
            "GetStatic android.content.Intent.ACTION_SEND",
            "android.content.Intent.setAction(android.intent.action.SEND)",
            "android.content.Intent.setType(image/*)",
            "GetStatic android.content.Intent.EXTRA_SUBJECT",
            "android.content.Intent.putExtra(android.intent.extra.SUBJECT, \"Subject\")",
            "GetStatic android.content.Intent.EXTRA_TITLE",
            "android.content.Intent.putExtra(android.intent.extra.TITLE, \"Title\")",
            "GetStatic android.content.Intent.EXTRA_TEXT",
            "android.content.Intent.putExtra(android.intent.extra.TEXT, \"Message\")",
            "GetClass java.io.File",
            "new java.io.File(" + file + ")",
            "GetClass android.net.Uri",
            "android.net.Uri.fromFile(File " + file + ") exposed",
            std::string("java.io.File.exists() = ") + (exists ? "true" : "false"),
        };
        // Without the file, both the EXTRA_STREAM lookup and its putExtra are absent, and the
        // share goes out with its texts alone.
        if (exists) {
            want.push_back("GetStatic android.content.Intent.EXTRA_STREAM");
            want.push_back("android.content.Intent.putExtra(android.intent.extra.STREAM, Uri file://" + file + ")");
        }
        want.push_back("CurrentActivity");
        // The intent is started as it is, without a chooser, so the title checked below comes from
        // EXTRA_TITLE.
        want.push_back("android.app.Activity.startActivity(Intent)");
        EXPECT_EQ(JavaCalls(), want);
        bool logged = false;
        // The game's log writes True and False with a capital, the recorded Java call in lower
        // case.
        for (auto& line : h->Log()) logged |= line == std::string("File exist : ") + (exists ? "True" : "False");
        EXPECT_TRUE(logged);
        ASSERT_EQ(Shared().size(), 1u);
        EXPECT_EQ(Shared()[0].mimeType, "image/*");
        EXPECT_EQ(Shared()[0].file, exists ? file : "");
        EXPECT_EQ(Shared()[0].title, "Title");
    }
}

// --- invitations ------------------------------------------------------------------------

class Invitations : public Sharing {
protected:
    const std::string popup = "Canvas/WhatsAppMessagePopup";
    std::string Progress() { return h->Text(popup + "/Panel/Progress"); }
    // The popup must be open already. The sheet may stay closed, as it does without a connection
    // or with a stored count of 5 or more, hence the check before closing. The count itself is not
    // raised yet: that takes about another second.
    void SharePress() {
        h->Press(popup + "/Panel/Invite");
        h->Frames(3);  // the probe answers; the share sheet opens at the end of a frame
        if (h->ShareSheet().shown()) h->ShareSheet().Close();  // the player is back from it
    }
};

TEST_F(Invitations, TheFirstEntryPressCapturesFirstAndHidesTheLeaderboardButtonUntilTheSceneIsMadeAgain) {
    // The press itself, between frames: the popup waits for the picture at the frame's end.
    auto* home = h->Object("Home").GetComponent<ButtonsControllerForHome>();
    // Runs the handler without advancing a frame, so the state between the press and the capture
    // can be seen. The pref and the hidden button change at once; the file and the popup come with
    // the next frame.
    h->runtime().world().Callback([&] { home->WhatsappInvitationButton(); });
    EXPECT_FALSE(h->Visible("Canvas/ScoreBoardButton"));
    EXPECT_FALSE(h->Visible(popup));
    // StoredPref gives the type along with the value, so this also checks that the flag is kept as
    // a string.
    EXPECT_EQ(h->StoredPref("isScreenShot"), "string yes");
    EXPECT_FALSE(fs::exists(Data() / "FidgetSpinner.png"));
    h->Frames(1);
    ASSERT_TRUE(fs::exists(Data() / "FidgetSpinner.png"));
    EXPECT_EQ(PngSize(Data() / "FidgetSpinner.png"), std::make_pair(1080, 1920));
    EXPECT_TRUE(h->Visible(popup));
    EXPECT_EQ(Progress(), "Invited 0/4");
    h->Press(popup + "/Panel/Close");
    EXPECT_FALSE(h->Visible(popup));
    EXPECT_FALSE(h->Visible("Canvas/ScoreBoardButton"));
    // A later press opens at once with the stored progress; no new picture.
    h->Prefs().SetInt("whatsapp_share", 3);
    const auto taken = fs::last_write_time(Data() / "FidgetSpinner.png");
    h->Press("Canvas/WhatsappButton");
    EXPECT_EQ(Progress(), "Invited 2/4");
    EXPECT_EQ(fs::last_write_time(Data() / "FidgetSpinner.png"), taken);
    // The entry button is decided when the scene is made: it could still be pressed above with 3
    // stored, and goes only now. The leaderboard button comes back for the same reason.
    h->Load("HomeScene");
    EXPECT_TRUE(h->Visible("Canvas/ScoreBoardButton"));
    EXPECT_FALSE(h->Visible("Canvas/WhatsappButton")) << "3 is more than 1: no entry button";
}

TEST_F(Invitations, FourPressesCountToFourAndTheFourthPays10000) {
    Launch({{"points", 250}});
    h->Press("Canvas/WhatsappButton");
    ASSERT_EQ(Progress(), "Invited 0/4");
    // Each step starts where the last ended. With 1 stored, a press leads to 2 and \"Invited
    // 1/4\"; with 4 stored it leads to 5 and \"Invited 4/4\", and pays 250 + 10000 = 10250.
    const struct {
        int before;
        const char* after;
        bool reward;
    } steps[] = {{1, "Invited 1/4", false}, {2, "Invited 2/4", false}, {3, "Invited 3/4", false}, {4, "Invited 4/4", true}};
    for (auto& s : steps) {
        SCOPED_TRACE(s.before);
        ASSERT_EQ(h->Prefs().GetInt("whatsapp_share", 1), s.before);
        // Shares pile up over the loop, so the check is for one more than before, not for a fixed
        // number.
        const size_t shares = Shared().size();
        SharePress();
        EXPECT_EQ(Shared().size(), shares + 1) << "one invitation sent";
        EXPECT_FALSE(h->Object(popup + "/Panel/Invite").GetComponent<Button>()->interactable) << "locked";
        // A little over the one second that the button stays locked. The raised count and the new
        // progress text are checked after it as well.
        h->Seconds(1.1);
        EXPECT_TRUE(h->Object(popup + "/Panel/Invite").GetComponent<Button>()->interactable);
        EXPECT_EQ(h->Prefs().GetInt("whatsapp_share", 1), s.before + 1);
        // In the fourth step the popup is already closed, yet its label can still be read.
        EXPECT_EQ(Progress(), s.after);
        EXPECT_EQ(h->Visible("Canvas/CongratsPopup"), s.reward);
        EXPECT_EQ(h->Prefs().GetInt("points", 0), s.reward ? 10250 : 250);
    }
    EXPECT_FALSE(h->Visible(popup));
    EXPECT_FALSE(h->Visible("Canvas/WhatsappButton"));
    const ShareContent& last = Shared().back();
    EXPECT_EQ(last.file, (Data() / "FidgetSpinner.png").string());
    EXPECT_EQ(last.subject, "Twirlaxy 3D");
    EXPECT_EQ(last.text, std::string(kInvitationSentence) + "\n" + h->runtime().settings().storePage);
    h->Press("Canvas/CongratsPopup/Panel/Close");
    EXPECT_FALSE(h->Visible("Canvas/CongratsPopup"));
}

TEST_F(Invitations, FiveOrMorePaysAgainButSendsAndCountsNothing) {
    for (int stored : {5, 9}) {
        SCOPED_TRACE(stored);
        // Starting 5 below INT_MAX, a reward of 10000 would overflow a plain int addition, so the
        // sum must be capped. The flag is set to \"yes\" as if the first capture had been made.
        Launch({{"points", INT_MAX - 5}, {"whatsapp_share", stored}}, {{"isScreenShot", "yes"}});
        // The popup is opened by a direct call because the home screen has no entry button when
        // the stored count is above 1.
        h->Call("Home", "ButtonsControllerForHome", "ShowInviteNowPopUp", stored);
        SharePress();
        h->Seconds(1.5);
        EXPECT_TRUE(Shared().empty());
        EXPECT_EQ(h->Prefs().GetInt("whatsapp_share", 0), stored);
        EXPECT_EQ(h->Prefs().GetInt("points", 0), INT_MAX) << "held at the limit";
        EXPECT_TRUE(h->Visible("Canvas/CongratsPopup"));
    }
}

TEST_F(Invitations, TheHomeScreensStoredValuesFollowTheRewardWhileTheSceneIsUp) {
    // With 4 stored, the very next press is the paying one: 5 + 10000 = 10005.
    Launch({{"points", 5}, {"whatsapp_share", 4}}, {{"isScreenShot", "yes"}});
    ASSERT_EQ(h->Text("Canvas/Coins/Value"), "5");
    h->Call("Home", "ButtonsControllerForHome", "ShowInviteNowPopUp", 4);
    SharePress();
    // No one-second wait comes before this: the points are paid within the frames of SharePress,
    // earlier than the count is raised.
    ASSERT_EQ(h->Prefs().GetInt("points", 0), 10005);
    EXPECT_EQ(h->Text("Canvas/Coins/Value"), "10005");
    // The all-time spins likewise, whatever changes them.
    const std::string spins = h->Text("Canvas/AllTimeSpins/Value");
    h->Prefs().SetFloat("totalSpins-prefs", 321.0f);
    h->Frames(1);
    EXPECT_NE(h->Text("Canvas/AllTimeSpins/Value"), spins);
    h->Load("HomeScene");
    const std::string afterReload = h->Text("Canvas/AllTimeSpins/Value");
    // Going to 0 first forces a real change. Otherwise the label could still hold the text from
    // loading the scene, and the comparison would prove nothing about live updates.
    h->Prefs().SetFloat("totalSpins-prefs", 0.0f);
    h->Frames(1);
    h->Prefs().SetFloat("totalSpins-prefs", 321.0f);
    h->Frames(1);
    EXPECT_EQ(h->Text("Canvas/AllTimeSpins/Value"), afterReload) << "the same text as a freshly made scene";
}

TEST_F(Invitations, NoConnectionChangesNothing) {
    // The first press stores the screenshot flag, so it must come before the prefs are dumped;
    // otherwise that write would look like a change made by the failed invitation.
    h->Press("Canvas/WhatsappButton");
    Offline();
    const std::string stored = h->DumpPrefs();
    SharePress();
    h->Seconds(1.5);
    EXPECT_TRUE(h->Visible("Canvas/NetworkNotAvailablePopup"));
    EXPECT_EQ(h->DumpPrefs(), stored);
    EXPECT_TRUE(Shared().empty());
    EXPECT_TRUE(h->Object(popup + "/Panel/Invite").GetComponent<Button>()->interactable);
}

TEST_F(Invitations, LeavingBeforeTheSecondHasPassedDoesNotCount) {
    h->Press("Canvas/WhatsappButton");
    SharePress();
    // The wait that raises the count belongs to the home scene and ends with it, so the two
    // seconds that follow change nothing.
    h->Load("ShopScene");
    h->Seconds(2);
    EXPECT_EQ(h->Prefs().GetInt("whatsapp_share", 1), 1);
    EXPECT_EQ(Shared().size(), 1u) << "the share sheet was asked for all the same";
}

TEST_F(Invitations, ShareImageSendsTheInvitationWithoutCountingAndAMissingPictureIsLeftOut) {
    // Skips the entry button, whose first press takes the picture, so the file does not exist. The
    // share still goes out, and an error line names the picture.
    h->Call("Home", "ButtonsControllerForHome", "ShareImage");
    h->Seconds(1.5);
    ASSERT_EQ(Shared().size(), 1u);
    EXPECT_EQ(Shared()[0].file, "") << "no picture was ever taken";
    EXPECT_EQ(Shared()[0].subject, "Twirlaxy 3D");
    // Asks whether the pref was ever written. GetInt with a default of 1 could not tell an unset
    // count from a stored 1.
    EXPECT_FALSE(h->StoredPref("whatsapp_share"));
    auto errors = h->Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("FidgetSpinner.png"), std::string::npos) << errors[0];
    h->runtime().ClearErrors();
}

TEST_F(Invitations, TheBackKeyClosesTheShareSheetBeforeItReachesTheGame) {
    h->Call("Home", "ButtonsControllerForHome", "ShareImage");
    ASSERT_TRUE(h->ShareSheet().shown());
    // One key press must do one thing: the open sheet takes the first Escape, and only the second,
    // with the sheet gone, reaches the home screen and quits.
    h->KeyDown(Key::Escape);
    h->Frames(1);
    EXPECT_FALSE(h->ShareSheet().shown());
    EXPECT_FALSE(h->QuitRequested()) << "the home screen's back key would have quit";
    h->KeyDown(Key::Escape);
    h->Frames(1);
    EXPECT_TRUE(h->QuitRequested());
    // The share above had no picture to send, so it left an error line that is not this test's
    // concern.
    h->runtime().ClearErrors();
}

TEST_F(Invitations, TakeScreenShotAndShareOpensThePopupAtZeroAndTouchesNothingElse) {
    // A stored 3 would read \"Invited 2/4\", so the 0 below shows that this path does not use the
    // stored count.
    h->Prefs().SetInt("whatsapp_share", 3);
    h->Call("Home", "ButtonsControllerForHome", "TakeScreenShotAndShare");
    EXPECT_TRUE(fs::exists(Data() / "FidgetSpinner.png"));
    EXPECT_TRUE(h->Visible(popup));
    EXPECT_EQ(Progress(), "Invited 0/4");
    // Unlike the first press of the entry button, this path neither sets the flag nor hides the
    // leaderboard button, though it takes the same picture.
    EXPECT_FALSE(h->StoredPref("isScreenShot"));
    EXPECT_TRUE(h->Visible("Canvas/ScoreBoardButton"));
}

}  // namespace
}  // namespace tw
