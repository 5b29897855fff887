#pragma once
// The renderer includes <epoxy/gl.h>, the desktop's GL loader. Android and the browser have
// no libepoxy and need none: the renderer calls only OpenGL ES 3.0 core functions, which
// libGLESv3 (and Emscripten's WebGL2 layer) export directly. This header stands in for the
// loader's in those builds only (their CMake puts this folder first on the renderer's
// include path).
#include <GLES3/gl3.h>
