# The window's sources and resources, the same on every system: its library here and the Windows
# build (cmake/Windows.cmake) both take them from these lists.
set(TORVEX_APP_SOURCES
    About.cpp AutoSaveDialog.cpp BandedScrollBarStyle.cpp CompareView.cpp DigitsReadout.cpp HelpViewer.cpp
    LiveUpdates.cpp MainForm.cpp MainFormAutoSave.cpp MainFormJournal.cpp MainFormLayout.cpp MainFormProgress.cpp
    MainFormSettings.cpp PaneLines.cpp PaneScrollBar.cpp PlotAxis.cpp PlotExport.cpp PlotExportDialog.cpp
    PlotHeader.cpp PlotView.cpp PlotViewLive.cpp PlotWindow.cpp PortDialog.cpp ProgramIcon.cpp RememberedSettings.cpp
    RunHistory.cpp RunStatisticsTable.cpp WindowKeys.cpp)
list(TRANSFORM TORVEX_APP_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
# The help document and the window icon travel inside the program.
set(TORVEX_HELP_PAGES
    ${PROJECT_SOURCE_DIR}/docs/help/correction.html
    ${PROJECT_SOURCE_DIR}/docs/help/graph.html
    ${PROJECT_SOURCE_DIR}/docs/help/index.html
    ${PROJECT_SOURCE_DIR}/docs/help/journal.html
    ${PROJECT_SOURCE_DIR}/docs/help/ports.html
    ${PROJECT_SOURCE_DIR}/docs/help/run.html
    ${PROJECT_SOURCE_DIR}/docs/help/save.html
    ${PROJECT_SOURCE_DIR}/docs/help/settings.html
    ${PROJECT_SOURCE_DIR}/docs/help/stop.html)
set(TORVEX_ICON_IMAGES
    ${PROJECT_SOURCE_DIR}/dist/icons/torvex-16.png
    ${PROJECT_SOURCE_DIR}/dist/icons/torvex-22.png
    ${PROJECT_SOURCE_DIR}/dist/icons/torvex-24.png
    ${PROJECT_SOURCE_DIR}/dist/icons/torvex-32.png
    ${PROJECT_SOURCE_DIR}/dist/icons/torvex-48.png
    ${PROJECT_SOURCE_DIR}/dist/icons/torvex-64.png
    ${PROJECT_SOURCE_DIR}/dist/icons/torvex-128.png
    ${PROJECT_SOURCE_DIR}/dist/icons/torvex-256.png)
