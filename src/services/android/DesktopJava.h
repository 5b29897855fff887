#pragma once
// The desktop's Java bridge: an in-process model of the few Android classes the game
// builds its share intents with, with Android's own names and values.
//
//   android.content.Intent   static String ACTION_SEND, ACTION_CHOOSER, EXTRA_STREAM,
//                            EXTRA_TEXT, EXTRA_SUBJECT, EXTRA_TITLE;
//                            new Intent(); setAction(String), setType(String),
//                            putExtra(String, String), putExtra(String, Uri), each -> the same
//                            Intent; static createChooser(Intent, String) -> an Intent whose
//                            action is ACTION_CHOOSER, holding the target and the title
//   android.net.Uri          static parse(String), fromFile(File) ("file://" + the absolute
//                            path, percent-encoded as Android encodes it); no constructor
//   java.io.File             new File(String); exists() -> boolean (the real file system);
//                            getAbsolutePath() -> String
//   android.app.Activity     the current activity (CurrentActivity()): startActivity(Intent)
//
// startActivity of an ACTION_SEND intent, or of a chooser around one, is a share: it is
// handed to the share handler as a ShareContent (EXTRA_SUBJECT, EXTRA_TEXT, the title of the
// chooser or else EXTRA_TITLE, the type, and the decoded path of the EXTRA_STREAM Uri). An
// intent with no action or another action, or a chooser around one, has no app to take it:
// android.content.ActivityNotFoundException, as on a phone with no such app.
//
// A "file://" Uri is *exposed*: Android 7 and later refuse to let one leave the app
// (FileUriExposedException). The model marks it (" exposed" in the call log where it is made,
// and exposedUris() lists every one that startActivity handed on) and still delivers the
// share, since the desktop has no such rule.
//
// Anything else is refused the way Java would refuse it, with a JavaError whose message
// starts with the Java exception's name: java.lang.ClassNotFoundException (an unknown
// class), java.lang.NoSuchFieldError, java.lang.NoSuchMethodError (an unknown method, or
// arguments of other types than a method takes: null, std::monostate or an empty object,
// matches no parameter), java.lang.InstantiationException (new Uri).
//
// The call log: every call through the bridge, in order, one line each.
//   GetClass android.content.Intent
//   CurrentActivity
//   GetStatic android.content.Intent.ACTION_SEND
//   new android.content.Intent()                  new java.io.File(/tmp/a.png)
//   android.content.Intent.setAction(android.intent.action.SEND)
//   android.content.Intent.putExtra(android.intent.extra.TEXT, "Hello")
//   android.content.Intent.putExtra(android.intent.extra.STREAM, Uri file:///tmp/a.png)
//   android.net.Uri.parse(file:///tmp/a.png) exposed
//   android.content.Intent.createChooser(Intent, "Share Via")
//   java.io.File.exists() = true
//   android.app.Activity.startActivity(Intent chooser "Share Via")
// - A call is `class.method(arguments)`, static or not; a constructor `new class(arguments)`.
// - Arguments are separated by ", ". A string that names something (an action, an extra's
//   key, a type, a path, a Uri's text) is written bare; free text (an extra's value, a
//   chooser's title) in double quotes, exactly as given (no escapes), so "" is an empty text.
//   In a call that matches no method every string is quoted. Objects are `Intent`, `Intent
//   chooser "TITLE"` (a chooser), `Uri TEXT`, `File PATH`, `Activity`; other values `true`,
//   `false`, a number, `null`.
// - A call that gives a boolean, an int or a string ends in ` = ` and the value; one that
//   makes an exposed Uri ends in ` exposed`.
// - A call that throws ends in ` threw ` and the JavaError's message.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Java.h"
#include "platform/Share.h"

namespace tw {

class DesktopJava final : public JavaBridge {
public:
    static constexpr const char* kIntent = "android.content.Intent";
    static constexpr const char* kUri = "android.net.Uri";
    static constexpr const char* kFile = "java.io.File";
    static constexpr const char* kActivity = "android.app.Activity";

    static constexpr const char* kActionSend = "android.intent.action.SEND";
    static constexpr const char* kActionChooser = "android.intent.action.CHOOSER";
    static constexpr const char* kExtraStream = "android.intent.extra.STREAM";
    static constexpr const char* kExtraText = "android.intent.extra.TEXT";
    static constexpr const char* kExtraSubject = "android.intent.extra.SUBJECT";
    static constexpr const char* kExtraTitle = "android.intent.extra.TITLE";

    using ShareHandler = std::function<void(const ShareContent&)>;

    // `share` receives every ACTION_SEND that startActivity delivers (none: they are only
    // logged).
    explicit DesktopJava(ShareHandler share = {});
    ~DesktopJava() override;
    DesktopJava(const DesktopJava&) = delete;
    DesktopJava& operator=(const DesktopJava&) = delete;

    void SetShareHandler(ShareHandler share);

    std::shared_ptr<JavaClass> GetClass(const std::string& name) override;
    std::shared_ptr<JavaObject> CurrentActivity() override;

    // The call log (format above).
    const std::vector<std::string>& calls() const;
    void ClearCalls();
    // The text of every exposed ("file://") Uri that startActivity handed to another app, in
    // order: what a phone would have refused with FileUriExposedException.
    const std::vector<std::string>& exposedUris() const;

    // Android's Uri.encode: every byte but A-Z a-z 0-9 _ - ! . ~ ' ( ) * and those in `allow`
    // as %XX (upper case).
    static std::string UriEncode(const std::string& s, const std::string& allow = "");
    // The decoded path of a Uri's text ("file:///a%20b" -> "/a b"); empty without one.
    static std::string UriPath(const std::string& uri);

    struct Core;  // the state every class and object of this bridge shares

private:
    std::shared_ptr<Core> core_;
};

}  // namespace tw
