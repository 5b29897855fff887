#pragma once
// The build's settings (CMake cache variables, see cmake/Settings.cmake); the struct
// itself lives in platform/Settings.h so that the game can read it.
#include "platform/Settings.h"
