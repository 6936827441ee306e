# telvar_folder_sources(<var>)
# Sets <var> to the sources of the calling folder (*.cpp, *.h, *.ui). Code that differs by
# platform lives in files of its own: *_linux.cpp/.h are built only on Linux, *_windows.cpp/.h only
# on Windows.
function(telvar_folder_sources var)
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        list(FILTER sources EXCLUDE REGEX "_linux\\.(cpp|h)$")
    endif()
    if(NOT WIN32)
        list(FILTER sources EXCLUDE REGEX "_windows\\.(cpp|h)$")
    endif()
    set(${var} ${sources} PARENT_SCOPE)
endfunction()
