/*
 * Hands text and pictures to other apps by two routes: the engine's share sheet, and Android
 * intents put together call by call through the Java bridge. The two capture routines give
 * CaptureScreen one function that names the picture file and another that shares the file whose
 * path it receives. Awake has to run before either of them, since it builds the link text that
 * both put in their message.
 */
#include "game/sharing/ShareImage.h"

#include "game/sharing/Screenshots.h"
#include "platform/Engine.h"
#include "platform/Registry.h"

namespace tw {

namespace {

// A Java string argument.
JavaValue Str(const std::string& s) { return JavaValue(s); }

}  // namespace

void ShareImage::Awake() {
    // The store page is a setting of the build, known once the component has its engine.
    gameLink = std::string(kShareSentence) + "\n" + engine().settings().storePage;
}

void ShareImage::shareImage() { StartCoroutine(TakeSSAndShare()); }

Routine ShareImage::TakeSSAndShare() {
    Engine& e = engine();
    // The fields are read here, at the call. The callback holds these copies and the engine, not
    // the component, so a later change to a field does not alter the message.
    const std::string subjectText = shareText, text = gameLink;
    return CaptureScreen(
        e, [&e] { return SharePicturePath(e); },
        [&e, subjectText, text](const std::string& file) {
            e.shareSheet().NewShare()->AddFile(file).SetSubject(subjectText).SetText(text).Share();
        });
}

void ShareImage::OnShareClicked() {
    JavaBridge& java = engine().java();
    auto intentClass = java.GetClass("android.content.Intent");
    auto intent = intentClass->New();
    intent->Call("setAction", {intentClass->GetStatic("ACTION_SEND")});
    intent->Call("putExtra", {intentClass->GetStatic("EXTRA_TEXT"), Str(kOnShareText)});
    // Android matches a send intent to apps by its MIME type, so this one reaches apps that accept
    // plain text.
    intent->Call("setType", {Str("text/plain")});
    auto activity = java.CurrentActivity();
    // createChooser wraps the intent in another one that shows the system's app picker, so
    // startActivity gets the wrapper.
    JavaValue chooser = intentClass->CallStatic("createChooser", {intent, Str("Share")});
    activity->Call("startActivity", {chooser});
}

Routine ShareImage::ShareScreenshot() {
    Engine& e = engine();
    const std::string text = shareText + gameLink, subjectText = subject;
    // The clock is read when the path is asked for, not when the routine is made.
    return CaptureScreen(
        e, [&e] { return DatedPicturePath(e, e.app().UnixTime()); },
        [&e, text, subjectText](const std::string& file) {
            if (e.isEditor()) return;  // the file is written; nothing is shared from the editor
            JavaBridge& java = e.java();
            auto intentClass = java.GetClass("android.content.Intent");
            auto intent = intentClass->New();
            intent->Call("setAction", {intentClass->GetStatic("ACTION_SEND")});
            auto uriClass = java.GetClass("android.net.Uri");
            JavaValue uri = uriClass->CallStatic("parse", {Str("file://" + file)});
            intent->Call("putExtra", {intentClass->GetStatic("EXTRA_STREAM"), uri});
            intent->Call("putExtra", {intentClass->GetStatic("EXTRA_SUBJECT"), Str(subjectText)});
            intent->Call("putExtra", {intentClass->GetStatic("EXTRA_TEXT"), Str(text)});
            // The file is a PNG, and receivers go by the declared type.
            intent->Call("setType", {Str("image/png")});
            JavaValue chooser = intentClass->CallStatic("createChooser", {intent, Str("Share Via")});
            auto activity = java.CurrentActivity();
            activity->Call("startActivity", {chooser});
        });
}

// Static, so the engine is an argument and no component's fields are used. If the file is missing,
// that is logged and the intent still goes out with its texts, but without a picture.
void ShareImage::ShareImage2(Engine& engine, const std::string& imageFileName, const std::string& subject,
                             const std::string& title, const std::string& message) {
    JavaBridge& java = engine.java();
    auto intentClass = java.GetClass("android.content.Intent");
    auto intent = intentClass->New();
    intent->Call("setAction", {intentClass->GetStatic("ACTION_SEND")});
    intent->Call("setType", {Str("image/*")});
    intent->Call("putExtra", {intentClass->GetStatic("EXTRA_SUBJECT"), Str(subject)});
    intent->Call("putExtra", {intentClass->GetStatic("EXTRA_TITLE"), Str(title)});
    intent->Call("putExtra", {intentClass->GetStatic("EXTRA_TEXT"), Str(message)});
    auto file = java.GetClass("java.io.File")->New({Str(imageFileName)});
    // fromFile only turns the path into a URI and does not look at the disk, so it can come before
    // the exists check.
    JavaValue uri = java.GetClass("android.net.Uri")->CallStatic("fromFile", {file});
    const bool exists = JavaBool(file->Call("exists"));
    engine.Log(std::string("File exist : ") + (exists ? "True" : "False"));
    if (exists) intent->Call("putExtra", {intentClass->GetStatic("EXTRA_STREAM"), uri});
    auto activity = java.CurrentActivity();
    activity->Call("startActivity", {intent});
}

void ShareImage::Register(ComponentRegistry& r) {
    using S = ShareImage;
    // The ShareScreenshot handler is bound to StartShareScreenshot, because ShareScreenshot itself
    // only returns a Routine that still has to be started.
    r.Add<S>("ShareImage")
        .Readable("shareText", &S::shareText)
        .Readable("gameLink", &S::gameLink)
        .Readable("subject", &S::subject)
        .Handler("shareImage", &S::shareImage)
        .Handler("OnShareClicked", &S::OnShareClicked)
        .Handler("ShareScreenshot", &S::StartShareScreenshot);
}

}  // namespace tw
