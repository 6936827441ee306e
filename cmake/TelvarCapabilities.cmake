# telvar_grant_capabilities(<target>)
# The agent opens raw ICMP sockets where ping sockets are not allowed and binds UDP port 1004, as
# Debian's own ping does with its file capability. A staged install (DESTDIR, as cpack makes the
# package) is not where the agent runs: the package's postinst grants them there.
function(telvar_grant_capabilities target)
    if(WIN32)
        return()
    endif()
    install(CODE "
      if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        execute_process(COMMAND setcap cap_net_raw,cap_net_bind_service=+ep \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${target}>\"
                        RESULT_VARIABLE rc ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
            message(WARNING \"setcap failed (\${err}); run the install step as root to grant the capabilities\")
        endif()
      endif()
    ")
endfunction()
