#pragma once
// The renderer includes <epoxy/gl.h>, the desktop's GL loader. Android has no libepoxy and
// needs none: the renderer calls only OpenGL ES 3.0 core functions, which libGLESv3 exports
// directly. This header stands in for the loader's in the Android build only (CMakeLists.txt
// puts this folder first on the renderer's include path).
#include <GLES3/gl3.h>
