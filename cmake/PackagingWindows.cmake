# The Windows installer and archive, made by `cpack` in build/windows after a build:
#   telvar-agent-<version>-win64-setup.exe   NSIS (Debian's makensis): Program Files, a Start menu
#                                            entry, an optional start at logon, the service
#                                            registered but not started, an uninstaller
#   telvar-agent-<version>-win64.zip         the same application folder, to unpack anywhere
#
# The application folder holds the programs with every DLL they load that is not Windows' own (Qt,
# qtkeychain, libcurl, the compiler's runtime) and the Qt plugins the programs need: the Windows
# platform, SQLite for the history, the Schannel TLS backend, the native widget style.

set(TELVAR_WIN_NAME telvar-agent)
set(win_src "${PROJECT_SOURCE_DIR}/packaging/windows")

# Folders the DLLs are found in: Qt's and the libraries' own prefix, the compiler's runtime (found as
# for the tests under wine).
if(NOT COMMAND telvar_runtime_folder)
    message(FATAL_ERROR "The Windows packages are made from a tree cross-built with mingw-w64 (cmake/TelvarWine.cmake)")
endif()
set(TELVAR_WIN_DLL_FOLDERS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
foreach(runtime libstdc++-6.dll libwinpthread-1.dll)
    telvar_runtime_folder(${runtime} folder)
    list(APPEND TELVAR_WIN_DLL_FOLDERS "${folder}")
endforeach()

set(qt_plugins "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
foreach(plugin platforms/qwindows sqldrivers/qsqlite tls/qschannelbackend tls/qcertonlybackend
        styles/qwindowsvistastyle imageformats/qico)
    if(NOT EXISTS "${qt_plugins}/${plugin}.dll")
        message(FATAL_ERROR "Qt plugin ${plugin}.dll is missing in ${qt_plugins}")
    endif()
    get_filename_component(plugin_folder ${plugin} DIRECTORY)
    install(FILES "${qt_plugins}/${plugin}.dll" DESTINATION ${plugin_folder})
endforeach()

# The programs' DLLs, and the plugins' (which the programs do not name), read from their import
# tables.
set(pe_files "$<TARGET_FILE:telvar-agent>" "$<TARGET_FILE:telvar-agentd>" "$<TARGET_FILE:telvar-device-reader>"
    "$<TARGET_FILE:telvar-mdb-writer>" "${qt_plugins}/platforms/qwindows.dll" "${qt_plugins}/sqldrivers/qsqlite.dll"
    "${qt_plugins}/tls/qschannelbackend.dll" "${qt_plugins}/styles/qwindowsvistastyle.dll")
install(CODE "
    set(TELVAR_OBJDUMP \"${CMAKE_OBJDUMP}\")
    set(TELVAR_STRIP \"${CMAKE_STRIP}\")
    set(TELVAR_DLL_FOLDERS \"${TELVAR_WIN_DLL_FOLDERS}\")
    set(TELVAR_PE_FILES \"${pe_files}\")
    set(TELVAR_DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/TelvarWindowsDlls.cmake\")
")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME ${TELVAR_WIN_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Telvar")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor time recorders by ICMP echo and mail failures")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Telvar Agent")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Telvar Agent")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/packaging/copyright")
set(CPACK_STRIP_FILES TRUE)
# The generators name their files apart (-setup.exe, .zip): see the per-generator settings.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackWindowsOptions.cmake")
configure_file("${win_src}/CPackWindowsOptions.cmake.in" "${CPACK_PROJECT_CONFIG_FILE}" @ONLY)

set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME "Telvar device monitoring agent")
set(CPACK_NSIS_PACKAGE_NAME "Telvar device monitoring agent")
set(CPACK_NSIS_UNINSTALL_NAME "Uninstall")
set(CPACK_NSIS_INSTALLED_ICON_NAME "telvar-agent.exe")
set(CPACK_NSIS_MODIFY_PATH OFF)
# The NSIS commands reach the script as they stand here, backslashes and dollar signs included.
set(CPACK_VERBATIM_VARIABLES ON)
file(READ "${win_src}/install.nsh" CPACK_NSIS_EXTRA_INSTALL_COMMANDS)
file(READ "${win_src}/uninstall.nsh" CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS)
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "  CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\Telvar agent.lnk' '$INSTDIR\\telvar-agent.exe'")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "  Delete '$SMPROGRAMS\\$MUI_TEMP\\Telvar agent.lnk'")
# A 64-bit installer for 64-bit programs: it sees the system's own registry and folders, not the
# 32-bit views. FileFunc reads the installer's own options (/AUTOSTART).
set(CPACK_NSIS_DEFINES "  Target amd64-unicode\n  !include FileFunc.nsh")

include(CPack)
