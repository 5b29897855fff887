// The desktop's Java bridge: Android's names and values, the intents it delivers as shares
// (directly and through a chooser), the exposed file Uri, Java's exceptions, the call log,
// and a share through the model reaching the harness's share sheet.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "services/android/DesktopJava.h"
#include "services/share/ShareSheetPanel.h"
#include "support/Support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// The std::string parameter turns a literal into a string before JavaValue is built from it, so
// the brace lists below can mix strings with ints, objects and null.
JavaValue S(const std::string& s) { return JavaValue(s); }

// Gives each test a bridge of its own. What the bridge delivers lands in `shared`, what was called
// on it is read from java.calls(), and the helpers below build intents through the same calls a
// game would make, so they leave lines in that log too.
class Java : public ::testing::Test {
public:  // the cases' lambdas reach the fixture
    // The handler keeps `this` and appends to `shared`, so a test that starts several intents must
    // clear `shared` between them to count one delivery per start.
    Java() : java([this](const ShareContent& c) { shared.push_back(c); }) {}

    // Each use asks the bridge again and adds a "GetClass ..." line to the call log. A test that
    // compares the whole log either counts these lines or keeps the class in a variable.
    std::shared_ptr<JavaClass> Intent() { return java.GetClass("android.content.Intent"); }
    std::shared_ptr<JavaClass> Uri() { return java.GetClass("android.net.Uri"); }
    std::shared_ptr<JavaObject> NewIntent(const std::string& action) {
        auto intent = Intent()->New();
        // An empty action means setAction is not called at all, which gives the intent with no
        // action that startActivity refuses.
        if (!action.empty()) intent->Call("setAction", {S(action)});
        return intent;
    }
    std::shared_ptr<JavaObject> Chooser(const std::shared_ptr<JavaObject>& target, const std::string& title) {
        // The result is unwrapped to an object so that a chooser can itself be the target of
        // another chooser.
        return JavaObjectOf(Intent()->CallStatic("createChooser", {target, S(title)}));
    }
    // CurrentActivity is logged before startActivity, so after a Start the last log line is the
    // one for startActivity, whether it delivered or threw.
    void Start(const JavaValue& intent) { java.CurrentActivity()->Call("startActivity", {intent}); }
    // The JavaError message of `f`, or "no error".
    template <class F>
    std::string ErrorOf(F f) {
        // Only JavaError is turned into text; another exception escapes and fails the test. "no
        // error" is the start of none of the expected messages, so a call that wrongly succeeds
        // fails the comparison.
        try {
            f();
        } catch (const JavaError& e) {
            return e.what();
        }
        return "no error";
    }

    std::vector<ShareContent> shared;
    // Declared after `shared`, so it is built after the vector its handler writes to and destroyed
    // before it. Keep this order.
    DesktopJava java;
};

TEST_F(Java, IntentsStaticFieldsHaveAndroidsValues) {
    // Other tests pass these strings as literals instead of asking GetStatic. This table is what
    // ties the literals to the constants the bridge hands out.
    const struct {
        const char* field;
        const char* value;
    } fields[] = {
        {"ACTION_SEND", "android.intent.action.SEND"},     {"ACTION_CHOOSER", "android.intent.action.CHOOSER"},
        {"EXTRA_STREAM", "android.intent.extra.STREAM"},   {"EXTRA_TEXT", "android.intent.extra.TEXT"},
        {"EXTRA_SUBJECT", "android.intent.extra.SUBJECT"}, {"EXTRA_TITLE", "android.intent.extra.TITLE"},
    };
    auto intent = Intent();
    EXPECT_EQ(intent->name(), "android.content.Intent");
    for (auto& f : fields) EXPECT_EQ(JavaString(intent->GetStatic(f.field)), f.value) << f.field;
}

TEST_F(Java, IntentSettersReturnTheSameIntentAndTheLastValueCounts) {
    auto intent = Intent()->New();
    EXPECT_EQ(intent->className(), "android.content.Intent");
    // The calls run in list order on one intent, and each must return that very object, not an
    // equal copy. The repeats check overwriting: had the first setAction counted, the intent would
    // still be a VIEW, which startActivity refuses, and nothing would be shared.
    for (auto [method, args] : std::vector<std::pair<std::string, std::vector<JavaValue>>>{
             {"setAction", {S("android.intent.action.VIEW")}},
             {"setAction", {S("android.intent.action.SEND")}},
             {"setType", {S("image/jpeg")}},
             {"setType", {S("image/png")}},
             {"putExtra", {S("android.intent.extra.TEXT"), S("first")}},
             {"putExtra", {S("android.intent.extra.TEXT"), S("second")}},
             {"putExtra", {S("android.intent.extra.STREAM"), S("file:///not-a-uri.png")}},
             {"putExtra", {S("android.intent.extra.SUBJECT"), S("Subject")}},
         })
        EXPECT_EQ(JavaObjectOf(intent->Call(method, args)), intent) << method;
    Start(intent);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].text, "second");
    EXPECT_EQ(shared[0].mimeType, "image/png");
    EXPECT_EQ(shared[0].subject, "Subject");
    EXPECT_EQ(shared[0].file, "") << "a stream given as a string is no Uri: no receiver takes it as a file";
}

TEST_F(Java, ASendIntentIsSharedWithItsExtrasAndItsOwnTitle) {
    auto intent = NewIntent("android.intent.action.SEND");
    intent->Call("setType", {S("image/*")});
    intent->Call("putExtra", {S("android.intent.extra.SUBJECT"), S("Twirlaxy 3D")});
    intent->Call("putExtra", {S("android.intent.extra.TEXT"), S("line one\nline \"two\"")});
    intent->Call("putExtra", {S("android.intent.extra.TITLE"), S("Pick one")});
    intent->Call("putExtra",
                 {S("android.intent.extra.STREAM"), Uri()->CallStatic("parse", {S("file:///tmp/a%20b.png")})});
    Start(intent);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].subject, "Twirlaxy 3D");
    EXPECT_EQ(shared[0].text, "line one\nline \"two\"");
    // No chooser surrounds this intent, so the title can only come from EXTRA_TITLE.
    EXPECT_EQ(shared[0].title, "Pick one");
    EXPECT_EQ(shared[0].mimeType, "image/*");
    EXPECT_EQ(shared[0].file, "/tmp/a b.png") << "the Uri's path, decoded";
}

TEST_F(Java, AChooserIsUnwrappedToItsTargetAndItsTitleWins) {
    // The title is the first non-empty one, looking from the outermost chooser inwards and at
    // EXTRA_TITLE last. With "", "Inner" and "Own" the outer title is skipped and "Inner" wins
    // before "Own" is reached.
    const struct {
        const char* what;
        int choosers;           // chooser layers around the SEND intent
        const char* titles[2];  // outermost first
        const char* extraTitle;
        const char* want;
    } cases[] = {
        {"one chooser", 1, {"Share Via", ""}, "", "Share Via"},
        {"the chooser's title over EXTRA_TITLE", 1, {"Share Via", ""}, "Own", "Share Via"},
        {"an empty chooser title leaves EXTRA_TITLE", 1, {"", ""}, "Own", "Own"},
        {"a chooser of a chooser: the outer title", 2, {"Outer", "Inner"}, "", "Outer"},
        {"an empty outer title: the inner one", 2, {"", "Inner"}, "Own", "Inner"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        shared.clear();
        auto send = NewIntent("android.intent.action.SEND");
        send->Call("putExtra", {S("android.intent.extra.TEXT"), S("hi")});
        // An empty entry leaves the extra out altogether; it does not put an empty string.
        if (*c.extraTitle) send->Call("putExtra", {S("android.intent.extra.TITLE"), S(c.extraTitle)});
        std::shared_ptr<JavaObject> outer = send;
        // Wraps from the inside out, so that titles[0] ends up outermost. With two choosers, i = 1
        // puts "Inner" around the SEND intent and i = 0 puts "Outer" around that; with one, only
        // titles[0] is used.
        for (int i = c.choosers - 1; i >= 0; --i) outer = Chooser(outer, c.titles[i]);
        java.ClearCalls();
        Start(outer);
        ASSERT_EQ(shared.size(), 1u);
        EXPECT_EQ(shared[0].title, c.want);
        EXPECT_EQ(shared[0].text, "hi");
        // The log names the outermost chooser's own title, even an empty one. In the last case it
        // shows chooser "" although the share is titled "Inner".
        EXPECT_EQ(java.calls().back(),
                  "android.app.Activity.startActivity(Intent chooser \"" + std::string(c.titles[0]) + "\")");
    }
}

TEST_F(Java, FileUrisAreMarkedExposedAndStillDelivered) {
    // The process id in the name keeps test runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("twirlaxy-java-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The space and the brackets are there for the encoding checks: one must be escaped in the
    // Uri, the others must not, and the delivered path must have all of them back.
    const std::string spaced = (dir / "my shot (1).png").string();
    std::ofstream(spaced) << "png";
    auto file = java.GetClass("java.io.File")->New({S(spaced)});
    const JavaValue fromFile = Uri()->CallStatic("fromFile", {file});
    // Android's encoding: the space goes, the brackets stay.
    EXPECT_EQ(java.calls().back(), "android.net.Uri.fromFile(File " + spaced + ") exposed");
    // The Uris are made here, before the loop counts anything. In the content Uri "media" is the
    // host part, so only /external/images/7 is left as the path.
    const struct {
        const char* what;
        JavaValue uri;
        bool exposed;
        std::string file;
    } cases[] = {
        {"fromFile", fromFile, true, spaced},
        {"parse file://", Uri()->CallStatic("parse", {S("file:///x.png")}), true, "/x.png"},
        {"parse FILE:// (schemes have no case)", Uri()->CallStatic("parse", {S("FILE:///x.png")}), true, "/x.png"},
        {"parse content://", Uri()->CallStatic("parse", {S("content://media/external/images/7")}), false,
         "/external/images/7"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        shared.clear();
        auto send = NewIntent("android.intent.action.SEND");
        send->Call("putExtra", {S("android.intent.extra.STREAM"), c.uri});
        // Making a Uri marks its log line, but the list of exposed Uris grows when an intent
        // carrying it is started. Hence the count is taken just before Start: a file Uri must add
        // one entry and a content Uri none.
        const size_t before = java.exposedUris().size();
        // The stream sits on the SEND intent inside the chooser, so the bridge has to look through
        // the chooser to find the exposed Uri.
        Start(Chooser(send, "Share Via"));
        ASSERT_EQ(shared.size(), 1u) << "delivered on the desktop either way";
        EXPECT_EQ(shared[0].file, c.file);
        EXPECT_EQ(java.exposedUris().size(), before + (c.exposed ? 1 : 0));
    }
    // The first entry comes from the fromFile case. The "/" argument keeps the separators from
    // being escaped.
    EXPECT_EQ(java.exposedUris().front(), "file://" + DesktopJava::UriEncode(spaced, "/"));
    // Checks the encoded name against a literal as well, because the line above uses the bridge's
    // own encoder on both sides and would not notice a mistake in it.
    EXPECT_NE(java.exposedUris().front().find("my%20shot%20(1).png"), std::string::npos) << java.exposedUris().front();
    // The content case ran last but added nothing, so the last entry is the upper-case one, kept
    // as it was written.
    EXPECT_EQ(java.exposedUris().back(), "FILE:///x.png");
    // The mark where the Uri is made: only for file Uris.
    java.ClearCalls();
    Uri()->CallStatic("parse", {S("content://a/b")});
    Uri()->CallStatic("parse", {S("file:///c")});
    EXPECT_EQ(java.calls(), (Calls{"GetClass android.net.Uri", "android.net.Uri.parse(content://a/b)",
                                   "GetClass android.net.Uri", "android.net.Uri.parse(file:///c) exposed"}));
    fs::remove_all(dir);
}

TEST_F(Java, FilesAskTheRealFileSystemAndKeepJavasPath) {
    const fs::path dir = fs::temp_directory_path() / ("twirlaxy-java-files-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "there.png") << "png";
    auto File = java.GetClass("java.io.File");
    // The empty path is the odd one: it does not exist, yet its absolute path is the working
    // directory. "relative.png" is resolved against the same directory, and the test relies on no
    // such file being there.
    const struct {
        std::string path;
        bool exists;
        std::string absolute;
    } cases[] = {
        {(dir / "there.png").string(), true, (dir / "there.png").string()},
        {(dir / "missing.png").string(), false, (dir / "missing.png").string()},
        {dir.string() + "//there.png", true, (dir / "there.png").string()},  // Java drops the doubled separator
        {dir.string() + "/", true, dir.string()},                            // and the trailing one
        {"relative.png", false, (fs::current_path() / "relative.png").string()},
        {"", false, fs::current_path().string()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto f = File->New({S(c.path)});
        EXPECT_EQ(JavaBool(f->Call("exists")), c.exists);
        EXPECT_EQ(JavaString(f->Call("getAbsolutePath")), c.absolute);
        // fromFile is made of the absolute path.
        auto send = NewIntent("android.intent.action.SEND");
        // The path is encoded into a Uri here and decoded again on delivery, so the receiver must
        // get exactly what getAbsolutePath gave, even for the empty path.
        send->Call("putExtra", {S("android.intent.extra.STREAM"), Uri()->CallStatic("fromFile", {f})});
        shared.clear();
        Start(send);
        ASSERT_EQ(shared.size(), 1u);
        EXPECT_EQ(shared[0].file, c.absolute);
    }
    java.ClearCalls();
    auto f = File->New({S(dir.string() + "//there.png")});
    f->Call("exists");
    f->Call("getAbsolutePath");
    // The constructor's line keeps the path as the caller wrote it, with the doubled separator;
    // only the result of getAbsolutePath shows the tidied form.
    EXPECT_EQ(java.calls(), (Calls{"new java.io.File(" + dir.string() + "//there.png)", "java.io.File.exists() = true",
                                   "java.io.File.getAbsolutePath() = " + (dir / "there.png").string()}));
    fs::remove_all(dir);
}

TEST_F(Java, WhatJavaWouldRefuseThrowsJavasExceptionAndIsLogged) {
    // `error` need only be the beginning of the message, so a case may leave out the "it takes
    // ..." part. An empty `logged` skips the comparison of the full log line, but the message must
    // still appear in that line.
    const struct {
        const char* what;
        // The fixture comes in as a parameter, so the lambdas capture nothing and each case can
        // reach both the bridge and the helpers.
        std::function<void(Java&)> call;
        std::string error;   // the message starts with this
        std::string logged;  // the last call log line
    } cases[] = {
        {"an unknown class", [](Java& t) { t.java.GetClass("com.unity3d.player.UnityPlayer"); },
         "java.lang.ClassNotFoundException: com.unity3d.player.UnityPlayer",
         "GetClass com.unity3d.player.UnityPlayer threw java.lang.ClassNotFoundException: "
         "com.unity3d.player.UnityPlayer"},
        {"an unknown static field", [](Java& t) { t.Intent()->GetStatic("ACTION_VIEW"); },
         "java.lang.NoSuchFieldError: no static field ACTION_VIEW in class android.content.Intent",
         "GetStatic android.content.Intent.ACTION_VIEW threw java.lang.NoSuchFieldError: no static field ACTION_VIEW "
         "in class "
         "android.content.Intent"},
        {"an unknown method", [](Java& t) { t.Intent()->New()->Call("addFlags", {1}); },
         "java.lang.NoSuchMethodError: no method android.content.Intent.addFlags(int)",
         "android.content.Intent.addFlags(1) threw java.lang.NoSuchMethodError: no method "
         "android.content.Intent.addFlags(int)"},
        {"an instance method called statically", [](Java& t) { t.Intent()->CallStatic("setAction", {S("x")}); },
         "java.lang.NoSuchMethodError: no static method android.content.Intent.setAction(String)",
         "android.content.Intent.setAction(\"x\") threw java.lang.NoSuchMethodError: no static method "
         "android.content.Intent.setAction(String)"},
        {"a static method called on an object", [](Java& t) { t.Intent()->New()->Call("createChooser", {}); },
         "java.lang.NoSuchMethodError: no method android.content.Intent.createChooser()", ""},
        {"putExtra of an int",
         [](Java& t) {
             // The key is fine and only the second argument is an int, so neither form of putExtra
             // fits. The message lists the types passed and both forms that exist.
             t.Intent()->New()->Call("putExtra", {S("k"), 3});
         },
         "java.lang.NoSuchMethodError: no method android.content.Intent.putExtra(String, int); it takes (String, "
         "String) or "
         "(String, Uri)",
         "android.content.Intent.putExtra(\"k\", 3) threw java.lang.NoSuchMethodError: no method "
         "android.content.Intent.putExtra(String, int); it takes (String, String) or (String, Uri)"},
        {"putExtra of a File",
         [](Java& t) {
             // The File is made while the arguments are evaluated, so its own lines are logged
             // first and the refused putExtra is still the last line.
             t.Intent()->New()->Call("putExtra", {S("k"), t.java.GetClass("java.io.File")->New({S("/x")})});
         },
         "java.lang.NoSuchMethodError: no method android.content.Intent.putExtra(String, File)", ""},
        {"setAction of nothing", [](Java& t) { t.Intent()->New()->Call("setAction", {JavaValue{}}); },
         "java.lang.NoSuchMethodError: no method android.content.Intent.setAction(null); it takes (String)",
         "android.content.Intent.setAction(null) threw java.lang.NoSuchMethodError: no method "
         "android.content.Intent.setAction(null); it takes (String)"},
        {"setType with two arguments",
         [](Java& t) {
             t.Intent()->New()->Call("setType", {S("a"), S("b")});
         },
         "java.lang.NoSuchMethodError: no method android.content.Intent.setType(String, String)", ""},
        {"createChooser of a string",
         [](Java& t) {
             t.Intent()->CallStatic("createChooser", {S("x"), S("Share")});
         },
         "java.lang.NoSuchMethodError: no static method android.content.Intent.createChooser(String, String); it takes "
         "(Intent, String)",
         ""},
        {"an Intent with an argument", [](Java& t) { t.Intent()->New({S("android.intent.action.SEND")}); },
         "java.lang.NoSuchMethodError: no constructor android.content.Intent(String); it takes ()",
         "new android.content.Intent(\"android.intent.action.SEND\") threw java.lang.NoSuchMethodError: no constructor "
         "android.content.Intent(String); it takes ()"},
        {"a File of an int", [](Java& t) { t.java.GetClass("java.io.File")->New({7}); },
         "java.lang.NoSuchMethodError: no constructor java.io.File(int); it takes (String)", ""},
        {"new Uri", [](Java& t) { t.Uri()->New({S("file:///x")}); },
         "java.lang.InstantiationException: android.net.Uri is abstract", ""},
        {"fromFile of a string", [](Java& t) { t.Uri()->CallStatic("fromFile", {S("/x")}); },
         "java.lang.NoSuchMethodError: no static method android.net.Uri.fromFile(String); it takes (File)", ""},
        {"a method of a Uri", [](Java& t) { JavaObjectOf(t.Uri()->CallStatic("parse", {S("a:b")}))->Call("getPath"); },
         "java.lang.NoSuchMethodError: no method android.net.Uri.getPath()", ""},
        {"startActivity of a string", [](Java& t) { t.Start(S("android.intent.action.SEND")); },
         "java.lang.NoSuchMethodError: no method android.app.Activity.startActivity(String); it takes (Intent)", ""},
        {"startActivity of an intent with no action", [](Java& t) { t.Start(t.NewIntent("")); },
         "android.content.ActivityNotFoundException: No Activity found to handle Intent { }",
         "android.app.Activity.startActivity(Intent) threw android.content.ActivityNotFoundException: No Activity "
         "found to "
         "handle Intent { }"},
        {"startActivity of a VIEW intent",
         [](Java& t) {
             // Type and extra are set so that the message shows every part it can have: act=, typ=
             // and "(has extras)". The value of an extra is not printed. Compare the intent with
             // no action above, which prints as "{ }".
             auto i = t.NewIntent("android.intent.action.VIEW");
             i->Call("setType", {S("text/plain")});
             i->Call("putExtra", {S("android.intent.extra.TEXT"), S("x")});
             t.Start(i);
         },
         "android.content.ActivityNotFoundException: No Activity found to handle Intent { "
         "act=android.intent.action.VIEW "
         "typ=text/plain (has extras) }",
         ""},
        {"a chooser around a VIEW intent",
         [](Java& t) { t.Start(t.Chooser(t.NewIntent("android.intent.action.VIEW"), "Open")); },
         "android.content.ActivityNotFoundException: No Activity found to handle Intent { "
         "act=android.intent.action.CHOOSER "
         "(has extras) }: no app takes its target Intent { act=android.intent.action.VIEW }",
         ""},
        {"a CHOOSER action set by hand, with no target",
         [](Java& t) { t.Start(t.NewIntent("android.intent.action.CHOOSER")); },
         "android.content.ActivityNotFoundException: No Activity found to handle Intent { "
         "act=android.intent.action.CHOOSER }: "
         "the chooser has no target",
         "android.app.Activity.startActivity(Intent chooser \"\") threw android.content.ActivityNotFoundException: No "
         "Activity "
         "found to handle Intent { act=android.intent.action.CHOOSER }: the chooser has no target"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        java.ClearCalls();
        // Any objects a case builds on its way are logged too, which is why the checks below look
        // only at the last line.
        const std::string error = ErrorOf([&] { c.call(*this); });
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        // Must stop the test here, because calling back() on an empty vector is undefined.
        ASSERT_FALSE(java.calls().empty());
        if (!c.logged.empty()) {
            EXPECT_EQ(java.calls().back(), c.logged);
        }
        // Uses the whole message, not just the beginning from the table, so the log and the
        // exception must agree to the last character in every case.
        EXPECT_NE(java.calls().back().find(" threw " + error), std::string::npos) << java.calls().back();
    }
    // `shared` is not cleared in the loop, so this one check covers all the cases.
    EXPECT_TRUE(shared.empty()) << "nothing refused is shared";
}

TEST_F(Java, TheCallLogShowsEachCallOnceInOrder) {
    // The class is kept in a variable, so GetClass for the Intent is logged once, however often it
    // is used below.
    auto intentClass = Intent();
    auto intent = intentClass->New();
    // The argument is evaluated before the call, so the GetStatic line comes ahead of the
    // setAction line in the expected log.
    intent->Call("setAction", {intentClass->GetStatic("ACTION_SEND")});
    auto uri = Uri()->CallStatic("parse", {S("file:///x.png")});
    intent->Call("putExtra", {intentClass->GetStatic("EXTRA_STREAM"), uri});
    // Quotes and the line break are logged as they are, without escaping, so a single entry can
    // span two lines. Accepted calls put quotes around texts and titles but not around actions,
    // types and extra keys, while refused calls quote those as well.
    intent->Call("putExtra", {intentClass->GetStatic("EXTRA_TEXT"), S("Say \"hi\"\nthen go")});
    intent->Call("putExtra", {intentClass->GetStatic("EXTRA_SUBJECT"), S("")});
    intent->Call("setType", {S("image/png")});
    // Fetched before the chooser is made, so "CurrentActivity" stands before the createChooser
    // line in the log. Moving it would change the expected order.
    auto activity = java.CurrentActivity();
    auto chooser = intentClass->CallStatic("createChooser", {intent, S("Share Via")});
    activity->Call("startActivity", {chooser});
    EXPECT_EQ(java.calls(), (Calls{
                                "GetClass android.content.Intent",
                                "new android.content.Intent()",
                                "GetStatic android.content.Intent.ACTION_SEND",
                                "android.content.Intent.setAction(android.intent.action.SEND)",
                                "GetClass android.net.Uri",
                                "android.net.Uri.parse(file:///x.png) exposed",
                                "GetStatic android.content.Intent.EXTRA_STREAM",
                                "android.content.Intent.putExtra(android.intent.extra.STREAM, Uri file:///x.png)",
                                "GetStatic android.content.Intent.EXTRA_TEXT",
                                "android.content.Intent.putExtra(android.intent.extra.TEXT, \"Say \"hi\"\nthen go\")",
                                "GetStatic android.content.Intent.EXTRA_SUBJECT",
                                "android.content.Intent.putExtra(android.intent.extra.SUBJECT, \"\")",
                                "android.content.Intent.setType(image/png)",
                                "CurrentActivity",
                                "android.content.Intent.createChooser(Intent, \"Share Via\")",
                                "android.app.Activity.startActivity(Intent chooser \"Share Via\")",
                            }));
    // This call logs a line of its own, so it has to come after the comparison of the whole log.
    EXPECT_EQ(java.CurrentActivity(), activity) << "one activity";
    java.ClearCalls();
    EXPECT_TRUE(java.calls().empty());
    // Objects made before a clear go on logging.
    intent->Call("setType", {S("text/plain")});
    EXPECT_EQ(java.calls(), (Calls{"android.content.Intent.setType(text/plain)"}));
}

TEST_F(Java, ObjectsOutlivingTheBridgeHandNothingOn) {
    // Declared outside the block so that both objects are still held when the bridge is destroyed.
    std::shared_ptr<JavaObject> activity, chooser;
    size_t delivered = 0;
    {
        DesktopJava gone([&](const ShareContent&) { ++delivered; });
        auto intentClass = gone.GetClass("android.content.Intent");
        auto send = intentClass->New();
        // The intent has to be one that a living bridge would deliver. Otherwise the zero at the
        // end would say nothing about the bridge being gone.
        send->Call("setAction", {S("android.intent.action.SEND")});
        chooser = JavaObjectOf(intentClass->CallStatic("createChooser", {send, S("Share")}));
        activity = gone.CurrentActivity();
    }
    // Must return quietly: it may neither reach the handler, which went with the bridge, nor
    // throw, which would fail the test.
    activity->Call("startActivity", {chooser});
    EXPECT_EQ(delivered, 0u);
}

TEST_F(Java, UriPathsAreDecodedAndTheirOtherPartsLeftOut) {
    const struct {
        const char* uri;
        const char* path;
    } cases[] = {
        {"file:///tmp/a.png", "/tmp/a.png"},
        {"file:/tmp/a.png", "/tmp/a.png"},
        {"file://host/tmp/a.png", "/tmp/a.png"},
        {"file:///tmp/a%20b%2Fc.png?x=1#top", "/tmp/a b/c.png"},
        {"file:///bad%zz%2", "/bad%zz%2"},
        {"/plain/path", "/plain/path"},
        {"file://host", ""},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(DesktopJava::UriPath(c.uri), c.path) << c.uri;
    // The second argument names further characters to leave alone, here the slash. The é is
    // escaped byte by byte in UTF-8, hence %C3%A9.
    EXPECT_EQ(DesktopJava::UriEncode("/a b/é(1)!*~'_-.png", "/"), "/a%20b/%C3%A9(1)!*~'_-.png");
}

// --- through the harness ----------------------------------------------------------------

TEST(JavaInTheHarness, ASendThroughTheModelOpensTheShareSheet) {
    Harness h(test::GameAssets());
    h.Load("PlayerScene");
    const std::string file = (h.dataDir() / "shot.png").string();
    std::ofstream(file) << "not really a png";
    JavaBridge& java = h.runtime().java();
    // Compares addresses: the bridge the game calls must be the very one whose log the harness
    // shows, or the checks on h.Java() below would look at another object.
    ASSERT_EQ(&java, &h.Java());
    auto intentClass = java.GetClass("android.content.Intent");
    auto intent = intentClass->New();
    intent->Call("setAction", {intentClass->GetStatic("ACTION_SEND")});
    auto uri = java.GetClass("android.net.Uri")->CallStatic("fromFile", {java.GetClass("java.io.File")->New({S(file)})});
    intent->Call("putExtra", {intentClass->GetStatic("EXTRA_STREAM"), uri});
    intent->Call("putExtra", {intentClass->GetStatic("EXTRA_SUBJECT"), S("Twirlaxy 3D")});
    intent->Call("putExtra", {intentClass->GetStatic("EXTRA_TEXT"), S("Look at this")});
    intent->Call("setType", {S("image/png")});
    java.CurrentActivity()->Call("startActivity", {intentClass->CallStatic("createChooser", {intent, S("Share Via")})});
    h.Frames(1);

    // Has to hold before current() is dereferenced on the next line.
    ASSERT_EQ(h.ShareSheet().shared().size(), 1u);
    const ShareContent& c = *h.ShareSheet().current();
    EXPECT_EQ(c.subject, "Twirlaxy 3D");
    EXPECT_EQ(c.text, "Look at this");
    EXPECT_EQ(c.mimeType, "image/png");
    EXPECT_EQ(c.file, file);
    EXPECT_EQ(c.title, "Share Via");
    EXPECT_TRUE(h.ShareSheet().shown());
    // On screen, and its buttons answer a player.
    auto* panel = h.ShareSheet().object()->GetComponent<ShareSheetPanel>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->subject->text, "Twirlaxy 3D");
    h.PressShareAction("copy");
    h.PressShareAction("folder");
    // The harness records the actions with their arguments: "copy" gets the shared text and
    // "folder" the directory that holds the shared file, which is the data folder because shot.png
    // was written there.
    EXPECT_EQ(h.ShareActions().calls,
              (std::vector<RecordedShareActions::Call>{{"copy", {"Look at this"}}, {"folder", {h.dataDir().string()}}}));
    h.PressShareAction("close");
    EXPECT_FALSE(h.ShareSheet().shown());
    EXPECT_THROW(h.PressShareAction("email"), HarnessError);
    // Still the last line, because pressing the sheet's buttons makes no Java calls.
    EXPECT_EQ(h.Java().calls().back(), "android.app.Activity.startActivity(Intent chooser \"Share Via\")");
    EXPECT_EQ(h.Java().exposedUris(), (std::vector<std::string>{"file://" + file}));

    // A new launch has a bridge and a sheet of its own.
    h.Relaunch();
    // Asks the harness again instead of using `java` and `c` from above, which belong to the
    // launch that has just ended.
    EXPECT_TRUE(h.Java().calls().empty());
    EXPECT_TRUE(h.ShareSheet().shared().empty());
    EXPECT_EQ(&h.runtime().java(), &h.Java());
}

TEST(JavaInTheHarness, TheEditorFlagReachesTheGameAndPlugInSharesOpenTheSameSheet) {
    // Runs from both starting values, so a flag stuck at either one would be noticed.
    for (bool editor : {false, true}) {
        HarnessOptions o = test::GameAssets();
        o.editor = editor;
        Harness h(o);
        EXPECT_EQ(h.runtime().isEditor(), editor);
        // Sets the opposite value while a launch is running; the runtime keeps the flag it started
        // with until Relaunch.
        h.SetEditor(!editor);
        EXPECT_EQ(h.runtime().isEditor(), editor) << "only from the next launch";
        h.Relaunch();
        EXPECT_EQ(h.runtime().isEditor(), !editor);
    }
    Harness h(test::GameAssets());
    h.Load("PlayerScene");
    h.runtime().shareSheet().NewShare()->SetSubject("S").SetText("T").Share();
    ASSERT_EQ(h.ShareSheet().shared().size(), 1u);
    // No type was given to the share; with a text and no file it comes out as text/plain.
    EXPECT_EQ(h.ShareSheet().current()->mimeType, "text/plain");
    // The plug-in reaches the sheet without going through the Java bridge, so the bridge's log
    // stays empty.
    EXPECT_TRUE(h.Java().calls().empty());
    // A file the plug-in cannot find is an error line of the runtime.
    h.runtime().shareSheet().NewShare()->AddFile("/nowhere/x.png").SetText("T").Share();
    ASSERT_EQ(h.Errors().size(), 1u);
    EXPECT_NE(h.Errors()[0].find("/nowhere/x.png"), std::string::npos) << h.Errors()[0];
    h.runtime().ClearErrors();
}

}  // namespace
}  // namespace tw
