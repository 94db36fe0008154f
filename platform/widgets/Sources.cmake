# The widget stand-ins that are the same on every system: their library here and the Windows
# build (cmake/Windows.cmake) both take them from this list, each adding its own frame query.
set(TORVEX_WIDGETS_SOURCES
    AppTitle.cpp Application.cpp ApplicationStyle.cpp Forms.cpp Guard.cpp JapaneseFileDialog.cpp
    QtOperatorDialogs.cpp SpinEdit.cpp SvgDevice.cpp)
list(TRANSFORM TORVEX_WIDGETS_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
