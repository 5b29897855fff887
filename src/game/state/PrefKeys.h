#pragma once
// Every key the game keeps in the preference store. Keys are exact and
// case-sensitive; yes/no settings hold "yes" or "no", the sound setting "on" or "off".

namespace tw::prefs {

inline constexpr const char* kPoints = "points";                      // int, the balance ("Coins")
inline constexpr const char* kTotalSpins = "totalSpins-prefs";        // float, all-time spins
inline constexpr const char* kRotationSpeed = "rotationSpeed-prefs";  // int, degrees per physics step
inline constexpr const char* kPlayer = "player-prefs";                // string, "fidget1".."fidget12"
inline constexpr const char* kEffect = "effect-prefs";                // string, "effect1".."effect9"
inline constexpr const char* kIsAngleChange = "isAngleChange-prefs";  // string, "yes" = angled view
inline constexpr const char* kVibrate = "vibrate";                    // string, "yes"/"no"
inline constexpr const char* kAudioSetting = "audio_setting";         // string, "on"/"off"
inline constexpr const char* kTotalRestarts = "totalRestarts-prefs";  // int, 0..5 then 0
inline constexpr const char* kBuyPlayer = "buyPlayer-prefs";          // string, item in a buy popup
inline constexpr const char* kRateUs = "rateUs";                      // int, 2000 = chose to rate
inline constexpr const char* kWhatsappShare = "whatsapp_share";       // int, invitations + 1
inline constexpr const char* kIsScreenShot = "isScreenShot";          // string, "yes" once captured
inline constexpr const char* kUserName = "firebase_user_name";        // string, leaderboard name
inline constexpr const char* kUserId = "firebase_user_id";            // string, database record key

// And per item, "<item>-owned-prefs" ("fidget2-owned-prefs"): "yes" once it has been
// bought. The catalogues' tables spell each one out.

}  // namespace tw::prefs
