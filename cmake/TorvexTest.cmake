# torvex_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                 [TIMEOUT <seconds>])
# Builds one GoogleTest executable and registers each of its tests with CTest, run with the
# offscreen Qt platform and XDG_CONFIG_HOME and XDG_DATA_HOME in temporary folders of the program's own
# (tests/support/TestConfigHome.cpp). A test that needs more of the environment sets it in its
# own code: gtest_discover_tests cannot carry a list-valued ENVIRONMENT through to the tests.
#
# torvex_add_test(<name> COMMAND <program> [<arguments>...] [LABELS <labels...>]
#                 [TIMEOUT <seconds>])
# Registers a test that runs a program or script; its exit status 77 counts as skipped (a tool
# it needs is not installed). Its XDG_CONFIG_HOME and XDG_DATA_HOME are folders of its own in the
# build tree.
function(torvex_add_test name)
    if(ARGV1 STREQUAL "COMMAND")
        cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
        add_test(NAME ${name} COMMAND ${T_COMMAND})
        if(NOT T_TIMEOUT)
            set(T_TIMEOUT 120)
        endif()
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_TIMEOUT}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}-config;XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}-data")
        if(T_LABELS)
            set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
        endif()
        return()
    endif()
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/TestConfigHome.cpp)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(props ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        list(APPEND props LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
