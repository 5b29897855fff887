# cmake -DTW_PROBE=<file> -DTW_TARGET=<name> -DTW_WORK=<folder> -P CheckIncludeRoots.cmake
#
# Preprocesses each header of TW_ALLOWED and TW_REFUSED (from the file TW_PROBE, which
# cmake/LayerTests.cmake generates) with the include folders a library compiles with and
# with those it gives its dependants: an allowed one must be found, a refused one must be
# missing, by name. Says every header that went the wrong way.

cmake_minimum_required(VERSION 3.22)
include("${TW_PROBE}")
file(MAKE_DIRECTORY "${TW_WORK}")
set(wrong "")

foreach(view OWN GIVEN)
  set(flags "")
  foreach(dir IN LISTS TW_SEES_${view})
    # The compiler's own folders are left out, as the build leaves them out.
    if(NOT dir IN_LIST TW_COMPILER_FOLDERS)
      list(APPEND flags "-I${dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES flags)
  if(view STREQUAL "OWN")
    set(seen "its own sources")
  else()
    set(seen "its dependants")
  endif()
  foreach(header IN LISTS TW_ALLOWED TW_REFUSED)
    string(MAKE_C_IDENTIFIER "${header}" name)
    set(source "${TW_WORK}/${name}.cpp")
    # Ours from src/ in quotes, a desktop library's (<SDL.h>) as its users write it.
    if(header MATCHES "/")
      file(WRITE "${source}" "#include \"${header}\"\n")
    else()
      file(WRITE "${source}" "#include <${header}>\n")
    endif()
    execute_process(COMMAND "${TW_COMPILER}" -std=c++20 -E ${flags} "${source}" -o "${TW_WORK}/${name}.i"
                    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
    string(REPLACE "." "\\." pattern "${header}")
    # GCC: "fatal error: x.h: No such file or directory"; Clang: "fatal error: 'x.h' file not found".
    if(errors MATCHES "${pattern}: No such file|'${pattern}' file not found")
      set(missing TRUE)
    else()
      set(missing FALSE)
    endif()
    if(header IN_LIST TW_ALLOWED)
      if(NOT result EQUAL 0)
        string(APPEND wrong "  ${header}: not found for ${seen}, but the layer may use it:\n${errors}\n")
      endif()
    elseif(result EQUAL 0)
      string(APPEND wrong "  ${header}: found for ${seen}, but the layer may not use it\n")
    elseif(NOT missing)
      string(APPEND wrong "  ${header}: refused for ${seen}, but for another reason than being no file:\n${errors}\n")
    endif()
  endforeach()
endforeach()

if(wrong)
  message(FATAL_ERROR "${TW_TARGET}'s include folders are not its layer's:\n${wrong}")
endif()
list(LENGTH TW_ALLOWED allowed)
list(LENGTH TW_REFUSED refused)
message(STATUS "${TW_TARGET}: ${allowed} headers found and ${refused} refused, for its sources and its dependants")
