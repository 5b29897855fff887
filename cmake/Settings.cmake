# Settings of the build: outside addresses and identifiers, compiled into one
# generated struct (see src/app/BuildSettings.h). Override any of them with
# -DTW_<NAME>=value when configuring. No secret belongs in this file.
set(TW_APP_ID "com.twirlaxy.spinner3d" CACHE STRING "Application id on the store")
set(TW_STORE_PAGE "https://play.google.com/store/apps/details?id=com.twirlaxy.spinner3d" CACHE STRING "The app's store page")
set(TW_DEVELOPER_PAGE "https://play.google.com/store/apps/developer?id=Twirlaxy" CACHE STRING "The maker's developer page")
set(TW_PRIVACY_PAGE "https://twirlaxy.example/privacy" CACHE STRING "The privacy-policy page")
set(TW_PROBE_URL "http://example.com/" CACHE STRING "The connectivity probe address: the root page of a large public site, fetched without TLS")
set(TW_DATABASE_URL "" CACHE STRING "The hosted realtime database URL; empty selects the embedded local database")
# The hosted database's players sign in anonymously with the identity service's public
# REST calls. The API key is the project's public web key (not a secret, but not ours to
# commit either): set it when building for a hosted database. Empty: no sign-in, and the
# database must have open rules.
set(TW_DATABASE_API_KEY "" CACHE STRING "The identity service's public API key for the hosted database; empty: no sign-in")
set(TW_IDENTITY_URL "https://identitytoolkit.googleapis.com" CACHE STRING "Base address of the identity service's sign-up call (/v1/accounts:signUp)")
set(TW_TOKEN_URL "https://securetoken.googleapis.com" CACHE STRING "Base address of the identity service's token refresh call (/v1/token)")
# Ad identifiers in the vendors' forms; the defaults are obviously fake (all zeros).
set(TW_AD_APP_ID "ca-app-pub-0000000000000000~0000000000" CACHE STRING "Banner/interstitial ad service: the app id")
set(TW_BANNER_AD_ID "ca-app-pub-0000000000000000/0000000000" CACHE STRING "Banner/interstitial ad service: the banner's unit id")
set(TW_INTERSTITIAL_AD_ID "ca-app-pub-0000000000000000/0000000001" CACHE STRING "Banner/interstitial ad service: the interstitial's unit id")
set(TW_REWARDED_AD_ID "0000000" CACHE STRING "Rewarded-video ad service: the game id (7 digits)")
set(TW_HTTP_CONNECT_TIMEOUT_MS "10000" CACHE STRING "Web requests: milliseconds to get a connection")
set(TW_HTTP_TIMEOUT_MS "30000" CACHE STRING "Web requests: milliseconds for a whole request")
set(TW_PHYSICS_STEP "0.02" CACHE STRING "Length of a fixed physics step in seconds")
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/settings/BuildSettingsValues.h @ONLY)
