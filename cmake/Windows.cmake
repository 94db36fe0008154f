# The Windows build: cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake, through the
# toolchain file of the Qt that scripts/build-qt-windows makes) and tested under Wine by the
# `windows` tests of the Linux build. Each platform piece comes from one file per system:
# platform/win32/ here in place of the termios, eventfd and GLib ones.
#
# Programs link the C and C++ run-time statically, so that they need only the system's DLLs
# (and Qt's, for those that use Qt).
add_link_options(-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread
                 -Wl,--no-whole-archive,-Bdynamic)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
# The run-time library of Windows has no disk-quota error: the errno mapping's case for it takes
# a value that no call sets (mingw's own 122 is ENOMSG).
add_compile_definitions(EDQUOT=-1)

# The serial layer on the Win32 serial functions, and the tick count and events beside it.
add_library(torvex_serial_win32 STATIC
    platform/win32/SerialWin32.cpp platform/win32/Win32CommPort.cpp
    platform/win32/SyncEventWin32.cpp platform/win32/TicksWin32.cpp)
target_include_directories(torvex_serial_win32 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(torvex_serial_win32 PUBLIC Threads::Threads)

# The serial layer's probe that tests/windows runs under Wine against a pseudo-terminal.
add_executable(serial_win32_probe tests/windows/SerialWin32Probe.cpp)
target_link_libraries(serial_win32_probe PRIVATE torvex_serial_win32)

# The simulated instrument on a COM port: the same files as on Linux but for its line and its
# end signals.
add_library(torvex_instrument STATIC
    instrument/InstrumentArgs.cpp instrument/Reply.cpp instrument/SimulatedInstrument.cpp
    instrument/win32/ComPortLineWin32.cpp instrument/win32/EndSignalsWin32.cpp)
target_include_directories(torvex_instrument PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(torvex_instrument PUBLIC Threads::Threads PRIVATE winmm)
add_executable(torvex-instrument instrument/main.cpp)
target_link_libraries(torvex-instrument PRIVATE torvex_instrument)
target_compile_definitions(torvex-instrument PRIVATE TORVEX_VERSION="${PROJECT_VERSION}")

# The rest needs Qt (the Qt of scripts/build-qt-windows).
find_package(Qt6 6.4 COMPONENTS Core)
if(NOT Qt6_FOUND)
    return()
endif()

# The platform pieces of the port component: the same files as on Linux where they are plain
# Qt, platform/win32/ where the system differs.
add_library(torvex_platform STATIC
    platform/Exceptions.cpp platform/NotifyWindow.cpp platform/WorkerThreads.cpp
    platform/Serial.cpp platform/PortAssignments.cpp platform/ConfigFile.cpp
    platform/ShownText.cpp platform/WriteFully.cpp
    platform/BackgroundAppender.cpp platform/win32/Utf16.cpp
    platform/EventPumpQtWait.cpp platform/win32/EventPumpQt.cpp
    platform/win32/XdgFoldersWin32.cpp
    platform/win32/FolderWriteProbeWin32.cpp platform/win32/CRealWin32.cpp
    platform/win32/BackgroundAppenderFileWin32.cpp platform/win32/FileStatusWin32.cpp
    platform/win32/SignalNotifierWin32.cpp platform/win32/SerialDevicesWin32.cpp
    platform/SerialDeviceWatch.cpp platform/win32/SerialDeviceWatchWin32.cpp
    platform/TextFileWriter.cpp platform/FileReplace.cpp platform/win32/TextFileWin32.cpp
    platform/win32/FileReplaceWin32.cpp
    platform/win32/ComDefaultWin32.cpp
    platform/win32/LocalTimeWin32.cpp)
target_include_directories(torvex_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(torvex_platform PUBLIC torvex_serial_win32 Qt6::Core Threads::Threads
                      PRIVATE setupapi)

add_library(torvex_comm STATIC comm/CommThreads.cpp comm/CommX.cpp)
target_include_directories(torvex_comm PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(torvex_comm PUBLIC torvex_platform Qt6::Core Threads::Threads)
set_target_properties(torvex_comm PROPERTIES AUTOMOC ON)

# The port component's probe that tests/windows runs under Wine.
add_executable(commx_win32_probe tests/windows/CommXWin32Probe.cpp)
target_link_libraries(commx_win32_probe PRIVATE torvex_comm)

# The plug notices' probe that tests/windows runs under Wine.
add_executable(device_watch_win32_probe tests/windows/DeviceWatchWin32Probe.cpp)
target_link_libraries(device_watch_win32_probe PRIVATE torvex_platform)

# The text files' probe that tests/windows runs under Wine.
add_executable(textfile_win32_probe tests/windows/TextFileWin32Probe.cpp)
target_link_libraries(textfile_win32_probe PRIVATE torvex_platform)

# The measurement logic and torvex-run: the same files as on Linux.
include(measurement/Sources.cmake)
add_library(torvex_measurement STATIC ${TORVEX_MEASUREMENT_SOURCES})
target_include_directories(torvex_measurement PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(torvex_measurement PUBLIC torvex_platform)

add_executable(torvex-run cli/torvex-run.cpp cli/RunOptions.cpp cli/TerminalView.cpp
                          cli/win32/TerminalWin32.cpp)
target_link_libraries(torvex-run PRIVATE torvex_measurement torvex_comm Qt6::Core)
target_compile_definitions(torvex-run PRIVATE TORVEX_VERSION="${PROJECT_VERSION}")

# The window: Qt Widgets, with the same files as on Linux where they are plain Qt.
find_package(Qt6 6.4 COMPONENTS Gui Widgets)
if(NOT Qt6Widgets_FOUND)
    return()
endif()
include(platform/widgets/Sources.cmake)
add_library(torvex_platform_widgets STATIC ${TORVEX_WIDGETS_SOURCES}
            platform/win32/FontConfigLoadNone.cpp platform/win32/FrameExtentsWin32.cpp
            platform/win32/SerialOpenWin32.cpp)
target_include_directories(torvex_platform_widgets PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(torvex_platform_widgets PUBLIC torvex_platform Qt6::Widgets)
set_target_properties(torvex_platform_widgets PROPERTIES AUTOMOC ON)

include(app/Sources.cmake)
add_library(torvex_app STATIC ${TORVEX_APP_SOURCES})
target_include_directories(torvex_app PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(torvex_app PUBLIC torvex_platform_widgets torvex_measurement torvex_comm
                      Qt6::Widgets)
set_target_properties(torvex_app PROPERTIES AUTOMOC ON)
qt_add_resources(torvex_app torvex_help PREFIX /help BASE ${PROJECT_SOURCE_DIR}/docs/help
                 FILES ${TORVEX_HELP_PAGES})
qt_add_resources(torvex_app torvex_icons PREFIX /icons BASE ${PROJECT_SOURCE_DIR}/dist/icons
                 FILES ${TORVEX_ICON_IMAGES})

add_executable(torvex WIN32 app/main.cpp)
target_link_libraries(torvex PRIVATE torvex_app)
target_compile_definitions(torvex PRIVATE TORVEX_VERSION="${PROJECT_VERSION}"
                                          TORVEX_APP_ID="org.torvex.torvex")

# The SVG drawings that tests/windows/svg-under-wine.sh compares with the Linux build's.
add_executable(svg_export_probe tests/windows/SvgExportProbe.cpp)
target_link_libraries(svg_export_probe PRIVATE torvex_app)

# The tests' picture of the Wine desktop.
add_executable(screen_grab tests/windows/ScreenGrab.cpp)
target_link_libraries(screen_grab PRIVATE Qt6::Gui)

# The program's icon in torvex.exe, the shortcut's and the installer's.
set(torvex_ico ${CMAKE_BINARY_DIR}/torvex.ico)
set(icon_sizes 16 24 32 48 64 128 256)
list(TRANSFORM icon_sizes REPLACE "(.+)" "${PROJECT_SOURCE_DIR}/dist/icons/torvex-\\1.png"
     OUTPUT_VARIABLE icon_pngs)
add_custom_command(OUTPUT ${torvex_ico}
                   COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-ico ${torvex_ico} ${icon_pngs}
                   DEPENDS ${icon_pngs} ${PROJECT_SOURCE_DIR}/scripts/make-ico)
file(WRITE ${CMAKE_BINARY_DIR}/torvex.rc "1 ICON \"torvex.ico\"\n")
set_source_files_properties(${CMAKE_BINARY_DIR}/torvex.rc PROPERTIES OBJECT_DEPENDS ${torvex_ico})
target_sources(torvex PRIVATE ${CMAKE_BINARY_DIR}/torvex.rc)
