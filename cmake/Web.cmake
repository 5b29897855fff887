# The browser build: the game as WebAssembly with WebGL2, configured by the `web` preset with
# Emscripten's toolchain (CMakePresets.json). The top-level CMakeLists.txt includes this file
# instead of its desktop part when CMAKE_SYSTEM_NAME is Emscripten.
#
# The libraries come from TW_WEB_DEPS, the prefix scripts/web-deps builds from Debian's
# sources. The layers are the desktop's, from the same sources and include roots; only the
# parts that are the desktop's own are left out (libcurl's transport, the LAN server, the
# script runner) and the browser's put in (the fetch transport, the web share actions, the
# page's entry point).
#
# Targets:
#   twirlaxy-web    web/twirlaxy.js, .wasm and .data: the game, for web/index.html
#   twirlaxy-node   a whole headless game in node, for the benchmark (bench/web/)
#   web-site        the site folder (build-web/site): the page, the manifest, the icons,
#                   the service worker and the game, ready to serve
set(TW_WEB_DEPS "$ENV{TW_WEB_DEPS}" CACHE PATH "The prefix of the web libraries (scripts/web-deps prints it)")
if(NOT EXISTS "${TW_WEB_DEPS}/.complete")
  message(FATAL_ERROR "TW_WEB_DEPS ('${TW_WEB_DEPS}') holds no complete build of the web libraries: "
                      "run scripts/web (it runs scripts/web-deps), or set TW_WEB_DEPS to what scripts/web-deps prints")
endif()

# Every C++ file is compiled with exceptions (the game throws and catches them) and without
# threads: the page runs on one thread, and nothing of a frame waits on another.
add_compile_options(-fexceptions)
# libc++ 13 has its coroutines in <experimental/coroutine> only (see platform/Routine.h).
add_compile_options(-Wno-deprecated-experimental-coroutine)
add_link_options(-fexceptions)
if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
  add_compile_options(-Os)
  add_link_options(-Os)
endif()

function(tw_web_lib name file)
  add_library(${name} STATIC IMPORTED)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${TW_WEB_DEPS}/lib/${file}")
  target_include_directories(${name} INTERFACE ${TW_WEB_DEPS}/include ${ARGN})
endfunction()
tw_web_lib(tw_sqlite libsqlite3.a)
tw_web_lib(tw_deflate libdeflate.a)
tw_web_lib(tw_zlib libz.a)
tw_web_lib(tw_png libpng16.a)
tw_web_lib(tw_freetype libfreetype.a ${TW_WEB_DEPS}/include/freetype2)
tw_web_lib(tw_harfbuzz libharfbuzz.a ${TW_WEB_DEPS}/include/harfbuzz)
tw_web_lib(tw_sdl2 libSDL2.a ${TW_WEB_DEPS}/include/SDL2)
tw_web_lib(tw_sdl2_mixer libSDL2_mixer.a ${TW_WEB_DEPS}/include/SDL2)
target_link_libraries(tw_png INTERFACE tw_zlib)
target_link_libraries(tw_harfbuzz INTERFACE tw_freetype)
target_link_libraries(tw_sdl2_mixer INTERFACE tw_sdl2)
# nlohmann-json is headers only: Debian's, through a folder of its own (the rest of
# /usr/include is the desktop's C library, which must not be seen here).
set(TW_WEB_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${TW_WEB_JSON_INCLUDE})
if(NOT EXISTS ${TW_WEB_JSON_INCLUDE}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${TW_WEB_JSON_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(tw_json INTERFACE)
target_include_directories(tw_json SYSTEM INTERFACE ${TW_WEB_JSON_INCLUDE})

add_library(twinstalllayout INTERFACE)
target_include_directories(twinstalllayout INTERFACE ${TW_GENERATED_INSTALL})

# --- the layers, as on the desktop ------------------------------------------------------
tw_portable_layers(tw_json tw_sqlite tw_deflate)

# The window backend: WebGL2 is OpenGL ES 3.0, called directly (no loader; the gles folder
# stands in for the desktop's <epoxy/gl.h>), and SDL_mixer is linked, not opened by name.
file(GLOB_RECURSE TW_SDL_SOURCES CONFIGURE_DEPENDS src/backends/sdl/*.cpp)
add_library(twsdl STATIC ${TW_SDL_SOURCES})
target_include_directories(twsdl PUBLIC ${TW_INCLUDE_sdl})
target_include_directories(twsdl BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/cmake/gles)
target_link_libraries(twsdl PUBLIC twengine tw_sdl2 tw_sdl2_mixer tw_freetype tw_harfbuzz tw_png PRIVATE twinstalllayout)

# Services: the browser's fetch and share (src/services/web) stand in for libcurl and the
# desktop's mail client; the rest is the desktop's.
file(GLOB_RECURSE TW_SERVICE_SOURCES CONFIGURE_DEPENDS src/services/*.cpp)
# (DesktopShareActions stays for its mailto: address; its mail client cannot start here.)
list(FILTER TW_SERVICE_SOURCES EXCLUDE REGEX "/src/services/http/CurlTransport\\.cpp$")
add_library(twservices STATIC ${TW_SERVICE_SOURCES})
target_include_directories(twservices PUBLIC ${TW_INCLUDE_services})
target_link_libraries(twservices PUBLIC twengine tw_sdl2)

# The apps: the launch and the window game, without the desktop's entry and script runner.
set(TW_WEB_APP_SOURCES BuildSettings GameRegistry Launch LeaderboardDatabase WindowApp AssetDir RenderedScreen
                       sample/DemoController Harness)
list(TRANSFORM TW_WEB_APP_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/app/)
list(TRANSFORM TW_WEB_APP_SOURCES APPEND .cpp)
add_library(twapp STATIC ${TW_WEB_APP_SOURCES})
target_include_directories(twapp PUBLIC ${TW_INCLUDE_app} PRIVATE ${TW_GENERATED_SETTINGS} ${TW_GENERATED_BUILDINFO})
target_link_libraries(twapp PUBLIC twgame twengine twsdl twservices twheadlessbackend twinstalllayout)
target_compile_definitions(twapp PUBLIC TW_ASSET_DIR="/assets")

# --- the game for the page ----------------------------------------------------------------
# The content and the fonts are packed into twirlaxy.data at the paths the game reads them
# from; the page points TW_FONT_DIR at /fonts.
set(TW_WEB_FONTS /usr/share/fonts/opentype/inter/Inter-Regular.otf /usr/share/fonts/opentype/inter/Inter-Bold.otf
                 /usr/share/fonts/truetype/comfortaa/Comfortaa-Regular.ttf
                 /usr/share/fonts/truetype/comfortaa/Comfortaa-Bold.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
                 /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
set(TW_WEB_PRELOAD "--preload-file ${CMAKE_SOURCE_DIR}/assets@/assets --exclude-file '*/demo/*'")
foreach(font ${TW_WEB_FONTS})
  get_filename_component(name ${font} NAME)
  string(APPEND TW_WEB_PRELOAD " --preload-file ${font}@/fonts/${name}")
endforeach()
file(GLOB_RECURSE TW_ASSET_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/*)

set(TW_WEB_LINK
    -sUSE_WEBGL2=1 -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=67108864
    -sTOTAL_STACK=1048576 -sENVIRONMENT=web -sEXIT_RUNTIME=0 -sFILESYSTEM=1 -lidbfs.js
    "-sEXPORTED_FUNCTIONS=['_main','_malloc','_free']"
    "-sEXPORTED_RUNTIME_METHODS=['ccall','FS','IDBFS','UTF8ToString','stringToUTF8','lengthBytesUTF8','addRunDependency','removeRunDependency']"
    --js-library ${CMAKE_SOURCE_DIR}/src/services/web/library.js)
add_executable(twirlaxy-web ${CMAKE_SOURCE_DIR}/src/app/web_main.cpp)
set_target_properties(twirlaxy-web PROPERTIES OUTPUT_NAME twirlaxy SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/site)
target_link_libraries(twirlaxy-web PRIVATE twapp)
target_link_options(twirlaxy-web PRIVATE ${TW_WEB_LINK} "SHELL:${TW_WEB_PRELOAD}")
set_property(TARGET twirlaxy-web APPEND PROPERTY LINK_DEPENDS ${TW_ASSET_FILES} ${TW_WEB_FONTS}
                                                              ${CMAKE_SOURCE_DIR}/src/services/web/library.js)

# --- a whole headless game in node, for the benchmark -------------------------------------
add_executable(twirlaxy-node ${CMAKE_SOURCE_DIR}/bench/web/node_game.cpp)
set_target_properties(twirlaxy-node PROPERTIES SUFFIX ".js")
target_link_libraries(twirlaxy-node PRIVATE twapp)
target_link_options(twirlaxy-node PRIVATE -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -sNODERAWFS=1 -sEXIT_RUNTIME=1
                    --js-library ${CMAKE_SOURCE_DIR}/src/services/web/library.js)

# --- the icon, drawn by our own tool, run in node -----------------------------------------
find_program(TW_NODE node REQUIRED)
add_executable(twirlaxy-icons ${CMAKE_SOURCE_DIR}/tools/icon/make_icons.cpp ${CMAKE_SOURCE_DIR}/tools/icon/SpinnerIcon.cpp)
set_target_properties(twirlaxy-icons PROPERTIES SUFFIX ".js")
target_include_directories(twirlaxy-icons PRIVATE ${CMAKE_SOURCE_DIR}/tools/icon)
target_link_libraries(twirlaxy-icons PRIVATE tw_png)
target_link_options(twirlaxy-icons PRIVATE -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1)
set(TW_WEB_ICON_SIZES 192 512)
set(TW_WEB_ICONS)
foreach(size ${TW_WEB_ICON_SIZES})
  list(APPEND TW_WEB_ICONS ${CMAKE_BINARY_DIR}/site/icons/${size}x${size}/apps/${TW_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${TW_WEB_ICONS}
                   COMMAND ${TW_NODE} --no-experimental-fetch $<TARGET_FILE:twirlaxy-icons> ${CMAKE_BINARY_DIR}/site/icons
                           ${TW_APP_ID} ${TW_WEB_ICON_SIZES}
                   DEPENDS twirlaxy-icons
                   COMMENT "Drawing the site's icons")

# --- the site: the page and the app's manifest and service worker -------------------------
file(GLOB TW_WEB_PAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*)
set(TW_WEB_SITE_FILES)
foreach(f ${TW_WEB_PAGE_FILES})
  get_filename_component(name ${f} NAME)
  list(APPEND TW_WEB_SITE_FILES ${CMAKE_BINARY_DIR}/site/${name})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/site/${name}
                     COMMAND ${CMAKE_COMMAND} -E copy ${f} ${CMAKE_BINARY_DIR}/site/${name}
                     DEPENDS ${f})
endforeach()
# The service worker's cache is named after the game's build, so a new build replaces the
# old cache instead of serving it.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/site/version.json
                   COMMAND ${CMAKE_COMMAND} -DSITE=${CMAKE_BINARY_DIR}/site -DVERSION=${PROJECT_VERSION}
                           -P ${CMAKE_SOURCE_DIR}/cmake/WebVersion.cmake
                   DEPENDS twirlaxy-web ${TW_WEB_SITE_FILES} ${CMAKE_SOURCE_DIR}/cmake/WebVersion.cmake
                   COMMENT "Naming the site's build")
add_custom_target(web-site ALL DEPENDS ${TW_WEB_SITE_FILES} ${TW_WEB_ICONS} ${CMAKE_BINARY_DIR}/site/version.json)
