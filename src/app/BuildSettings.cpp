#include "app/BuildSettings.h"

#include "BuildSettingsValues.h"

namespace tw {

BuildSettings BuildSettings::FromBuild() {
    BuildSettings s;
    s.appId = TW_SETTING_APP_ID;
    s.storePage = TW_SETTING_STORE_PAGE;
    s.developerPage = TW_SETTING_DEVELOPER_PAGE;
    s.privacyPage = TW_SETTING_PRIVACY_PAGE;
    s.probeUrl = TW_SETTING_PROBE_URL;
    s.databaseUrl = TW_SETTING_DATABASE_URL;
    s.databaseApiKey = TW_SETTING_DATABASE_API_KEY;
    s.identityUrl = TW_SETTING_IDENTITY_URL;
    s.tokenUrl = TW_SETTING_TOKEN_URL;
    s.adAppId = TW_SETTING_AD_APP_ID;
    s.bannerAdId = TW_SETTING_BANNER_AD_ID;
    s.interstitialAdId = TW_SETTING_INTERSTITIAL_AD_ID;
    s.rewardedAdId = TW_SETTING_REWARDED_AD_ID;
    s.physicsStep = static_cast<float>(TW_SETTING_PHYSICS_STEP);
    s.httpConnectTimeoutMs = TW_SETTING_HTTP_CONNECT_TIMEOUT_MS;
    s.httpTimeoutMs = TW_SETTING_HTTP_TIMEOUT_MS;
    return s;
}

} // namespace tw
