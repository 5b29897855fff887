# The layers' include roots. Our own includes are written from src/ ("platform/Object.h",
# "engine/core/Runtime.h"), but no target has all of src/ on its include path. Each layer
# has a root in the build tree instead, a folder of symbolic links to the src/ folders that
# layer may use: build/layers/game holds game -> src/game and platform -> src/platform and
# nothing else, so "engine/core/Runtime.h" is no file at all for the game, and including it
# fails to compile. A library gives its root PUBLIC, so that its dependants see what its
# headers include, and links the libraries below it in a way that passes on no wider root
# than that (the game links the engine for its symbols only; see CMakeLists.txt).
#
# Which folders each layer may use (dependencies point downwards only):
#   platform   its own folder (and the standard library only)
#   game       its own folder and platform
#   engine     its own folder and platform (and nlohmann-json, SQLite, libdeflate)
#   sdl, headless, services: its own folder, engine and platform
#   dbserver   its own folder, engine and platform (and cpp-httplib, OpenSSL)
#   app        every folder but dbserver's
# cmake/LayerTests.cmake has a test per library that includes what its layer may not use
# and expects it refused.
#
# Used by the top-level CMakeLists.txt and by android/app/CMakeLists.txt.

get_filename_component(TW_LAYER_SRC "${CMAKE_CURRENT_LIST_DIR}/../src" ABSOLUTE)
set(TW_LAYER_ROOTS "${CMAKE_BINARY_DIR}/layers")

# tw_layer_root(NAME FOLDER...): makes ${TW_LAYER_ROOTS}/NAME with a link for each FOLDER of
# src/ (a nested one, such as backends/sdl, links that folder alone), and sets TW_INCLUDE_<NAME>
# to it. A root whose folders changed since the last configure is made afresh (removing a
# root removes its links, never what they point to).
function(tw_layer_root name)
  set(root "${TW_LAYER_ROOTS}/${name}")
  set(manifest "${TW_LAYER_ROOTS}/${name}.links")
  list(SORT ARGN)
  set(wanted "${ARGN}")
  set(had "")
  if(EXISTS "${manifest}")
    file(READ "${manifest}" had)
  endif()
  if(NOT had STREQUAL wanted)
    file(REMOVE_RECURSE "${root}")
  endif()
  foreach(folder IN LISTS wanted)
    set(target "${TW_LAYER_SRC}/${folder}")
    set(link "${root}/${folder}")
    if(NOT IS_DIRECTORY "${target}")
      message(FATAL_ERROR "the include root of ${name} names src/${folder}, which is no folder")
    endif()
    if(IS_SYMLINK "${link}")
      file(READ_SYMLINK "${link}" points_to)
      if(points_to STREQUAL target)
        continue()
      endif()
      file(REMOVE "${link}")
    endif()
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  endforeach()
  file(WRITE "${manifest}" "${wanted}")
  set(TW_INCLUDE_${name} "${root}" PARENT_SCOPE)
endfunction()

tw_layer_root(platform platform)
tw_layer_root(game platform game)
tw_layer_root(engine platform engine)
tw_layer_root(sdl platform engine backends/sdl)
tw_layer_root(headless platform engine backends/headless)
tw_layer_root(services platform engine services)
tw_layer_root(dbserver platform engine dbserver)
tw_layer_root(app platform engine game backends services app)

# The generated headers, each in a folder of its own, given only to the targets that
# include them: the build's settings and how it was built to the apps (BuildSettings.cpp),
# the install layout to the apps (AssetDir.cpp) and the window backend (the fonts a bundle
# carries, FontAtlas.cpp).
set(TW_GENERATED_SETTINGS "${CMAKE_BINARY_DIR}/generated/settings")
set(TW_GENERATED_BUILDINFO "${CMAKE_BINARY_DIR}/generated/buildinfo")
set(TW_GENERATED_INSTALL "${CMAKE_BINARY_DIR}/generated/install")

# tw_portable_layers(LIBRARY...): the libraries every build makes alike from src/, whatever
# the platform: twplatform (the standard library only), twengine (linked to LIBRARY..., the
# build's JSON, SQLite, threads and libdeflate), twgame (linked to the engine for its symbols
# only, through $<LINK_ONLY:twengine>, so neither the game nor its dependants get the
# engine's include root from it) and twheadlessbackend. The desktop's CMakeLists.txt and
# cmake/Web.cmake call it after the include roots above are made.
function(tw_portable_layers)
  file(GLOB_RECURSE platform CONFIGURE_DEPENDS ${TW_LAYER_SRC}/platform/*.cpp)
  add_library(twplatform STATIC ${platform})
  target_include_directories(twplatform PUBLIC ${TW_INCLUDE_platform})

  file(GLOB_RECURSE engine CONFIGURE_DEPENDS ${TW_LAYER_SRC}/engine/*.cpp)
  add_library(twengine STATIC ${engine})
  target_include_directories(twengine PUBLIC ${TW_INCLUDE_engine})
  target_link_libraries(twengine PUBLIC twplatform ${ARGN})

  file(GLOB_RECURSE game CONFIGURE_DEPENDS ${TW_LAYER_SRC}/game/*.cpp)
  add_library(twgame STATIC ${game})
  target_include_directories(twgame PUBLIC ${TW_INCLUDE_game})
  target_link_libraries(twgame PUBLIC twplatform INTERFACE $<LINK_ONLY:twengine>)

  file(GLOB_RECURSE headless CONFIGURE_DEPENDS ${TW_LAYER_SRC}/backends/headless/*.cpp)
  add_library(twheadlessbackend STATIC ${headless})
  target_include_directories(twheadlessbackend PUBLIC ${TW_INCLUDE_headless})
  target_link_libraries(twheadlessbackend PUBLIC twengine)
endfunction()
