# Cross build for 32-bit big-endian PowerPC with Debian's powerpc-linux-gnu
# toolchain. Test programs run under qemu-ppc with the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++-12)
set(CMAKE_AR powerpc-linux-gnu-ar CACHE FILEPATH "")
set(CMAKE_RANLIB powerpc-linux-gnu-ranlib CACHE FILEPATH "")
set(CMAKE_NM powerpc-linux-gnu-nm CACHE FILEPATH "")
set(CMAKE_READELF powerpc-linux-gnu-readelf CACHE FILEPATH "")
set(CMAKE_OBJCOPY powerpc-linux-gnu-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP powerpc-linux-gnu-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc;-L;/usr/powerpc-linux-gnu)
