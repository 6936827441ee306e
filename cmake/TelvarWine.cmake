# Test programs of a tree cross-built for Windows run under wine (scripts/wine-run.sh), each in a
# throw-away prefix, with Qt's DLLs and plugins and the compiler's runtime found where they are.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
    return()
endif()

function(telvar_runtime_folder dll var)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}")
        # The compiler names only what is in its own folders; the thread library is the target's.
        find_file(path_found ${dll} PATHS /usr/${CMAKE_CXX_COMPILER_TARGET} /usr/x86_64-w64-mingw32/lib
                  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
        set(path "${path_found}")
    endif()
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "${dll} not found: the tests could not start under wine")
    endif()
    get_filename_component(folder "${path}" DIRECTORY)
    set(${var} "${folder}" PARENT_SCOPE)
endfunction()

telvar_runtime_folder(libstdc++-6.dll cxx_runtime)
telvar_runtime_folder(libwinpthread-1.dll thread_runtime)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh"
    --dlls "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}:${cxx_runtime}:${thread_runtime}"
    --plugins "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
# Qt's offscreen platform, which the widget tests use, finds no fonts in a wine prefix: it gets the
# host's DejaVu fonts (Debian fonts-dejavu-core), so that text has its usual size.
set(TELVAR_WINE_FONT_DIR /usr/share/fonts/truetype/dejavu)
if(NOT EXISTS ${TELVAR_WINE_FONT_DIR})
    message(WARNING "${TELVAR_WINE_FONT_DIR} is missing (fonts-dejavu-core): widget tests under wine measure text without fonts")
endif()
set(TELVAR_TEST_PLATFORM_ENV "QT_QPA_FONTDIR=${TELVAR_WINE_FONT_DIR}")
