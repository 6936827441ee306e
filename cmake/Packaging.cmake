# Debian package telvar-agent_<version>-1_<arch>.deb, made by `cpack -G DEB` in the build folder
# after a build. The programs go to /opt/telvar-agent, the application folder where the
# administrator places Orvel.mdb and the recipient list; desktop entries, the icon, the service
# unit, the machine-wide settings and the Debian documentation go to their system places.
#
# Those system files belong to the component "deb", which a plain `cmake --install` leaves out:
# installing into an application folder must not write to /usr, /etc or /lib.

set(TELVAR_DEB_NAME telvar-agent)
set(TELVAR_DEB_APP_DIR /opt/${TELVAR_DEB_NAME})
set(TELVAR_DEB_RELEASE 1)
set(TELVAR_DEB_VERSION "${PROJECT_VERSION}-${TELVAR_DEB_RELEASE}")
set(TELVAR_DEB_MAINTAINER "Telvar agent maintainers <maintainers@users.noreply.c-seed-409e4ad0.example>")

set(pkg_src "${PROJECT_SOURCE_DIR}/packaging")
set(pkg_bin "${PROJECT_BINARY_DIR}/packaging")
set(doc_dir /usr/share/doc/${TELVAR_DEB_NAME})

# Debian wants the changelog compressed without a name or time stamp, so that the same source
# gives the same package.
configure_file("${pkg_src}/changelog" "${pkg_bin}/changelog.Debian" @ONLY)
execute_process(COMMAND gzip -9n -c "${pkg_bin}/changelog.Debian"
                OUTPUT_FILE "${pkg_bin}/changelog.Debian.gz" RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip failed on the Debian changelog (${gzip_result})")
endif()

macro(telvar_deb_install file destination)
    install(FILES "${file}" DESTINATION "${destination}" COMPONENT deb EXCLUDE_FROM_ALL ${ARGN})
endmacro()
telvar_deb_install("${pkg_src}/telvar-agent.desktop" /usr/share/applications)
telvar_deb_install("${pkg_src}/telvar-agent-autostart.desktop" /etc/xdg/autostart RENAME telvar-agent.desktop)
telvar_deb_install("${pkg_src}/telvar-agent.svg" /usr/share/icons/hicolor/scalable/apps)
telvar_deb_install("${pkg_src}/telvar-agent.service" /lib/systemd/system)
telvar_deb_install("${pkg_src}/Options.ini" /etc/xdg/TelvarDeviceMonitoring)
telvar_deb_install("${pkg_src}/copyright" ${doc_dir})
telvar_deb_install("${pkg_bin}/changelog.Debian.gz" ${doc_dir})
telvar_deb_install("${PROJECT_SOURCE_DIR}/README.md" ${doc_dir})
telvar_deb_install("${pkg_src}/lintian-overrides" /usr/share/lintian/overrides RENAME ${TELVAR_DEB_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TELVAR_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Telvar")
set(CPACK_PACKAGE_CONTACT "${TELVAR_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor time recorders by ICMP echo and mail failures")
# Debian shows the long description as it stands: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "The agent reads the time recorders of an installation from its Access"
    "database (Orvel.mdb), sends each one ICMP echo at a fixed interval, logs"
    "one line per device and mails the lines of the devices that did not"
    "answer to a recipient list. It runs as a desktop program with a window,"
    "or headless as the telvar-agent service.")

# Absolute destinations above need DESTDIR staging; without it cpack would write them to the
# running system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${TELVAR_DEB_APP_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX ${TELVAR_DEB_APP_DIR})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME ${TELVAR_DEB_NAME})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TELVAR_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TELVAR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser and setcap for the maintainer scripts. The window's platform plugins come with Qt's GUI
# library; the service (telvar-agentd) loads no GUI library at all.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${pkg_src}/postinst;${pkg_src}/prerm;${pkg_src}/postrm;${pkg_src}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)

# The package test installs and purges the package on this machine: root only, meant for CI.
option(TELVAR_PACKAGE_TEST "Register the Debian package test (installs the package: root, CI)" OFF)
if(TELVAR_PACKAGE_TEST AND BUILD_TESTING)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/package ${PROJECT_BINARY_DIR}/tests/package)
endif()
