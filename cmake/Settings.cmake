# Settings of the build: outside addresses and identifiers, compiled into one
# generated struct (see src/app/BuildSettings.h). Override any of them with
# -DTW_<NAME>=value when configuring. No secret belongs in this file.
set(TW_APP_ID "com.twirlaxy.spinner3d" CACHE STRING "Application id on the store")
set(TW_STORE_PAGE "https://play.google.com/store/apps/details?id=com.twirlaxy.spinner3d" CACHE STRING "The app's store page")
set(TW_DEVELOPER_PAGE "https://play.google.com/store/apps/developer?id=Twirlaxy" CACHE STRING "The maker's developer page")
set(TW_PRIVACY_PAGE "https://twirlaxy.example/privacy" CACHE STRING "The privacy-policy page")
set(TW_PROBE_URL "https://clients3.google.com/generate_204" CACHE STRING "The connectivity probe address")
set(TW_DATABASE_URL "" CACHE STRING "The hosted realtime database URL; empty selects the embedded local database")
set(TW_BANNER_AD_ID "" CACHE STRING "Banner/interstitial ad service app id")
set(TW_REWARDED_AD_ID "" CACHE STRING "Rewarded-video ad service app id")
set(TW_PHYSICS_STEP "0.02" CACHE STRING "Length of a fixed physics step in seconds")
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettingsValues.h @ONLY)
