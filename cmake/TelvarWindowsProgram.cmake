# telvar_windows_program(<target>)
# Gives one of the agent's executables what every Windows program of it needs: its manifest
# (cmake/windows/program.manifest: UTF-8 as the process's code page). Nothing on other systems.
if(WIN32)
    enable_language(RC)
endif()

function(telvar_windows_program target)
    if(NOT WIN32)
        return()
    endif()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows/program.rc)
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/cmake/windows/program.rc APPEND PROPERTY
                 OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest)
endfunction()
