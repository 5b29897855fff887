package com.twirlaxy.spinner3d;

import android.content.ClipData;
import android.content.Intent;
import android.content.pm.ActivityInfo;
import android.content.pm.PackageManager;
import android.content.res.AssetManager;
import android.net.Uri;
import android.os.Bundle;
import android.system.ErrnoException;
import android.system.Os;
import android.util.Log;

import androidx.core.content.FileProvider;
import androidx.core.content.IntentCompat;

import org.libsdl.app.SDLActivity;

import java.io.File;
import java.io.FileInputStream;
import java.io.FileNotFoundException;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;

/**
 * The game's activity: SDL's, with what the game needs of Android around it.
 *
 * <ul>
 * <li>The native libraries, SDL's first and the game's (which holds SDL_main) last.</li>
 * <li>The game's content: the engine reads plain files, so the APK's assets are unpacked once
 *     for each install or update into a folder of their own, which SDL_main gets as
 *     {@code --asset-dir}; the fonts among them are named by {@code TW_FONT_DIR}.</li>
 * <li>The cache folder: the window backend takes its cache from {@code XDG_CACHE_HOME}, which is
 *     set to {@link #getCacheDir()} before SDL starts.</li>
 * <li>Portrait only: SDL would let a resizable window turn with the device.</li>
 * <li>Files leave the app as content:// addresses: every file:// address in an intent the game
 *     starts (a share's stream, a picture to open) becomes one of the FileProvider, readable by
 *     the app it goes to, as Android 7 and later require.</li>
 * </ul>
 */
public class TwirlaxyActivity extends SDLActivity {
    private static final String TAG = "Twirlaxy";
    /** The content's folders under assets/ (the APK also lists the system's own at its root). */
    private static final String[] CONTENT = {"audio", "scenes", "sprites", "templates", "fonts"};
    private static final String CONTENT_FOLDER = "content";
    private static final String STAMP = ".unpacked";

    private String contentDir;

    @Override
    protected void onCreate(Bundle savedInstanceState) {
        contentDir = unpackContent();
        try {
            Os.setenv("XDG_CACHE_HOME", getCacheDir().getAbsolutePath(), true);
            if (contentDir != null) Os.setenv("TW_FONT_DIR", new File(contentDir, "fonts").getAbsolutePath(), true);
        } catch (ErrnoException e) {
            Log.w(TAG, "the folders cannot be handed to the game", e);
        }
        super.onCreate(savedInstanceState);  // loads the libraries; SDL_main starts later, on SDL's thread
    }

    @Override
    protected String[] getLibraries() {
        // libSDL2_mixer.so is loaded here and opened again by name when the sound device opens.
        return new String[] {"SDL2", "SDL2_mixer", "twirlaxy"};
    }

    @Override
    protected String[] getArguments() {
        return contentDir != null ? new String[] {"--asset-dir", contentDir} : new String[0];
    }

    @Override
    public void setOrientationBis(int w, int h, boolean resizable, String hint) {
        setRequestedOrientation(ActivityInfo.SCREEN_ORIENTATION_PORTRAIT);
    }

    // Activity.startActivity(Intent) comes here too, and so does SDL_OpenURL.
    @Override
    public void startActivity(Intent intent, Bundle options) {
        super.startActivity(withContentUris(intent), options);
    }

    // ---- file:// to content:// ----------------------------------------------------------

    private static boolean isFileUri(Uri uri) {
        return uri != null && "file".equals(uri.getScheme());
    }

    /** The provider's address for a file:// one; IllegalArgumentException for a file outside res/xml/file_paths.xml. */
    private Uri contentUri(Uri fileUri) {
        return FileProvider.getUriForFile(this, getPackageName() + ".fileprovider", new File(fileUri.getPath()));
    }

    /** The intent, changed in place: its data, its stream and a chooser's target carry content:// addresses. */
    private Intent withContentUris(Intent intent) {
        if (intent == null) return null;
        Uri granted = null;
        Uri data = intent.getData();
        if (isFileUri(data)) {
            granted = contentUri(data);
            intent.setDataAndType(granted, intent.getType());  // setData alone would drop the type
        }
        Uri stream = IntentCompat.getParcelableExtra(intent, Intent.EXTRA_STREAM, Uri.class);
        if (isFileUri(stream)) {
            granted = contentUri(stream);
            intent.putExtra(Intent.EXTRA_STREAM, granted);
        }
        if (Intent.ACTION_CHOOSER.equals(intent.getAction())) {
            // createChooser copied the target's stream into its clip when the game made it, as
            // a file:// address then: the grant is made again from the changed target.
            Intent target = IntentCompat.getParcelableExtra(intent, Intent.EXTRA_INTENT, Intent.class);
            if (target != null) {
                withContentUris(target);
                intent.putExtra(Intent.EXTRA_INTENT, target);
                if (target.getClipData() != null) {
                    intent.setClipData(target.getClipData());
                    intent.addFlags(Intent.FLAG_GRANT_READ_URI_PERMISSION);
                }
            }
        }
        if (granted != null) {
            intent.setClipData(ClipData.newRawUri("", granted));
            intent.addFlags(Intent.FLAG_GRANT_READ_URI_PERMISSION);
        }
        return intent;
    }

    // ---- the content as files -------------------------------------------------------------

    /** The folder holding the game's content as files, unpacked if this install has not yet; null when it cannot be. */
    private String unpackContent() {
        File base = getNoBackupFilesDir();
        File dir = new File(base, CONTENT_FOLDER);
        String stamp = installStamp();
        if (stamp.equals(readText(new File(dir, STAMP)))) return dir.getAbsolutePath();
        File fresh = new File(base, CONTENT_FOLDER + ".new");
        deleteTree(fresh);
        try {
            AssetManager assets = getAssets();
            for (String folder : CONTENT) copyAssets(assets, folder, new File(fresh, folder));
            writeText(new File(fresh, STAMP), stamp);
        } catch (IOException e) {
            Log.e(TAG, "the game's content cannot be unpacked into " + fresh, e);
            deleteTree(fresh);
            return null;
        }
        // The stamp is written last, so a launch killed meanwhile unpacks again.
        deleteTree(dir);
        if (!fresh.renameTo(dir)) {
            Log.e(TAG, "the game's content cannot be moved to " + dir);
            return null;
        }
        return dir.getAbsolutePath();
    }

    /** Changes with every install and update of the app. */
    private String installStamp() {
        try {
            return Long.toString(getPackageManager().getPackageInfo(getPackageName(), 0).lastUpdateTime);
        } catch (PackageManager.NameNotFoundException e) {
            return "";
        }
    }

    private static void copyAssets(AssetManager assets, String path, File to) throws IOException {
        String[] children = assets.list(path);
        if (children != null && children.length > 0) {
            if (!to.isDirectory() && !to.mkdirs()) throw new IOException("cannot make " + to);
            for (String child : children) copyAssets(assets, path + "/" + child, new File(to, child));
            return;
        }
        InputStream in;
        try {
            in = assets.open(path);
        } catch (FileNotFoundException e) {  // an empty folder lists nothing and cannot be opened
            if (!to.isDirectory() && !to.mkdirs()) throw new IOException("cannot make " + to);
            return;
        }
        try (InputStream source = in; OutputStream out = new FileOutputStream(to)) {
            byte[] buffer = new byte[64 * 1024];
            for (int n; (n = source.read(buffer)) > 0; ) out.write(buffer, 0, n);
        }
    }

    private static String readText(File file) {
        try (InputStream in = new FileInputStream(file)) {
            byte[] bytes = new byte[256];
            int n = in.read(bytes);
            return n > 0 ? new String(bytes, 0, n, StandardCharsets.UTF_8) : "";
        } catch (IOException e) {
            return null;
        }
    }

    private static void writeText(File file, String text) throws IOException {
        try (FileOutputStream out = new FileOutputStream(file)) {
            out.write(text.getBytes(StandardCharsets.UTF_8));
            out.getFD().sync();
        }
    }

    private static void deleteTree(File file) {
        File[] children = file.listFiles();
        if (children != null)
            for (File child : children) deleteTree(child);
        if (file.exists() && !file.delete()) Log.w(TAG, "cannot delete " + file);
    }
}
