# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread model, so that
# std::thread works). Used for the Qt built by scripts/build-qt-windows and for the programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TORVEX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TORVEX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORVEX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TORVEX_MINGW}-windres)
# Libraries and headers only from the Windows side (and the Qt prefix Qt's own toolchain file
# adds); the build's tools (moc, rcc) from the machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TORVEX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
