# Cross build of xqtrack.dll for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix). The -posix variant of the compilers is needed:
# the -win32 variant has no std::thread or std::mutex.
#
#   cmake --preset windows   (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
#
# The DLL and the test programs link libgcc, libstdc++ and the threads runtime
# statically, so they run without any DLL of the toolchain beside them. Tests
# run under Wine through cmake/wine-run.sh (set as the cross-compiling
# emulator below), with a Wine prefix of its own in <build>/wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XQ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${XQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${XQ_MINGW_TRIPLE}-windres)

# Libraries and packages of the target only; programs of the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${XQ_MINGW_TRIPLE})  # after any given with -D
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not offer the build machine's libraries (the GStreamer
# element, say, is then left out as on any machine without them).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${XQ_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# -static makes the linker take libwinpthread (and every other library it
# can) from its archive; the Windows system DLLs stay dynamic.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# The Windows x64 ABI keeps the stack 16-byte aligned, and GCC does not
# realign it for 32-byte AVX spills; the assembler turns aligned vector moves
# into unaligned ones, so AVX code cannot fault on a spill slot.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Test programs (and test discovery) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
