# The measurement logic's sources, the same on every system: its library here and the Windows
# build (cmake/Windows.cmake) both take them from this list.
set(TORVEX_MEASUREMENT_SOURCES
    AutoSave.cpp Extended.cpp FileNames.cpp HeadlessSettingsControls.cpp JournalReader.cpp
    MeasurementRun.cpp NumText.cpp ReceiveLoops.cpp ResultFiles.cpp RunDifference.cpp
    RunJournal.cpp RunProgress.cpp RunSummary.cpp RunsTable.cpp SamplingSettings.cpp
    SaveCommand.cpp SettingsHandlers.cpp)
list(TRANSFORM TORVEX_MEASUREMENT_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
