# telvar_folder_sources(<var>)
# Sets <var> to the sources of the calling folder (*.cpp, *.h, *.ui). Code that differs by
# platform lives in files of its own: *_linux.cpp is built only on Linux, *_windows.cpp only on
# Windows.
function(telvar_folder_sources var)
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        list(FILTER sources EXCLUDE REGEX "_linux\\.cpp$")
    endif()
    if(NOT WIN32)
        list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
    endif()
    set(${var} ${sources} PARENT_SCOPE)
endfunction()
