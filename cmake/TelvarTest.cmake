# telvar_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>] [WRAPPER <cmd...>]
#                 [TIMEOUT <s>] [LABELS <labels...>] [LINUX_ONLY <reason>] [WINDOWS_ONLY])
# Builds a QtTest executable and registers it with CTest. WRAPPER runs the test through a script
# (for example the network namespace rig); such wrappers exit 77 to skip. A cross-built test runs
# through CMAKE_CROSSCOMPILING_EMULATOR (wine), inside the wrapper. LINUX_ONLY leaves the test out
# on other systems, for the reason given; WINDOWS_ONLY tests a Windows backend.
function(telvar_add_test name)
    cmake_parse_arguments(T "WINDOWS_ONLY" "TIMEOUT;LINUX_ONLY" "SOURCES;LIBS;ENV;WRAPPER;LABELS" ${ARGN})
    if((T_LINUX_ONLY AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux") OR (T_WINDOWS_ONLY AND NOT WIN32))
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE telvar_options Qt6::Test ${T_LIBS})
    if(T_WRAPPER)
        add_test(NAME ${name} COMMAND ${T_WRAPPER} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(environment QT_QPA_PLATFORM=offscreen ${TELVAR_TEST_PLATFORM_ENV} TELVAR_SOURCE_DIR=${PROJECT_SOURCE_DIR}
        TELVAR_BINARY_DIR=${PROJECT_BINARY_DIR} ${T_ENV})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        SKIP_RETURN_CODE 77
        ENVIRONMENT "${environment}")
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()
