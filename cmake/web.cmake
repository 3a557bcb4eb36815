# WebAssembly build for the browser viewer with Debian's emscripten. Its
# emcc runs JavaScript tools of its own that find their modules (acorn)
# only through NODE_PATH, so every compile and link goes through `env`
# with it set, and so does configuring.
set(YAFA_NODE_PATH /usr/share/nodejs)
set(ENV{NODE_PATH} ${YAFA_NODE_PATH})
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_LAUNCHER env NODE_PATH=${YAFA_NODE_PATH})
  set(CMAKE_${lang}_LINKER_LAUNCHER env NODE_PATH=${YAFA_NODE_PATH})
endforeach()
