# Tests that each layer's library refuses the includes its layer may not use: for every
# library below, one header of each src/ folder is preprocessed with the include folders
# the library compiles with, and again with those it gives its dependants. A header of a
# folder the layer may use must be found; any other must be no file at all. So must the
# desktop libraries' own headers (<SDL.h>, FreeType's, HarfBuzz's) for the portable layers,
# whose folders no portable library may have on its path.
#
# The table says what each layer may use on its own, apart from cmake/Layers.cmake, so that
# a root or a link made wider than its layer (all of src/ given to the engine, the engine's
# root passed on to the game's dependants, SDL linked into the engine) fails here by name.
# Included from the top-level CMakeLists.txt when the tests are built.

# One header of each folder, as the code includes it.
set(TW_PROBE_platform "platform/Object.h")
set(TW_PROBE_game "game/GameComponents.h")
set(TW_PROBE_engine "engine/core/Runtime.h")
set(TW_PROBE_sdl "backends/sdl/SdlHost.h")
set(TW_PROBE_headless "backends/headless/HeadlessHost.h")
set(TW_PROBE_services "services/http/HttpWebClient.h")
set(TW_PROBE_dbserver "dbserver/DbServer.h")
set(TW_PROBE_app "app/Harness.h")
set(TW_PROBE_FOLDERS platform game engine sdl headless services dbserver app)
set(TW_PROBE_DESKTOP "SDL.h" "ft2build.h" "hb.h")

# tw_layer_test(TARGET PORTABLE|DESKTOP FOLDER...): TARGET may use the headers of FOLDERs.
function(tw_layer_test target kind)
  set(allowed "")
  set(refused "")
  foreach(folder IN LISTS TW_PROBE_FOLDERS)
    if(folder IN_LIST ARGN)
      list(APPEND allowed "${TW_PROBE_${folder}}")
    else()
      list(APPEND refused "${TW_PROBE_${folder}}")
    endif()
  endforeach()
  if(kind STREQUAL "PORTABLE")
    list(APPEND refused ${TW_PROBE_DESKTOP})
  endif()
  set(probe "${CMAKE_BINARY_DIR}/layer-tests/${target}.cmake")
  file(GENERATE OUTPUT "${probe}" CONTENT
"set(TW_COMPILER \"${CMAKE_CXX_COMPILER}\")
set(TW_COMPILER_FOLDERS \"${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}\")
set(TW_ALLOWED \"${allowed}\")
set(TW_REFUSED \"${refused}\")
set(TW_SEES_OWN \"$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>\")
set(TW_SEES_GIVEN \"$<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>\")
")
  add_test(NAME layers.${target}
           COMMAND ${CMAKE_COMMAND} -DTW_PROBE=${probe} -DTW_TARGET=${target}
                   -DTW_WORK=${CMAKE_BINARY_DIR}/layer-tests/${target}
                   -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludeRoots.cmake)
  set_tests_properties(layers.${target} PROPERTIES TIMEOUT 120 LABELS layers)
endfunction()

tw_layer_test(twplatform PORTABLE platform)
tw_layer_test(twgame PORTABLE platform game)
tw_layer_test(twengine PORTABLE platform engine)
tw_layer_test(twsdl DESKTOP platform engine sdl)
tw_layer_test(twheadlessbackend DESKTOP platform engine headless)
tw_layer_test(twservices DESKTOP platform engine services)
tw_layer_test(twdbserver DESKTOP platform engine dbserver)
tw_layer_test(twapp DESKTOP platform engine game sdl headless services app)
