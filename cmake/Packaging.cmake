# What a desktop installs beside the two programs. The Debian package is built from
# debian/ (scripts/package); `cpack -G DEB` in the build folder makes a quick one without
# debhelper.

set(NERIT_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(NERIT_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)

if(NERIT_GUI)
    install(FILES ${NERIT_PACKAGING_DIR}/vastrel-nerit.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${NERIT_PACKAGING_DIR}/com.vastrel.nerit.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    foreach(size 48 64 128 256)
        install(FILES ${NERIT_PACKAGING_DIR}/icons/vastrel-nerit-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME vastrel-nerit.png)
    endforeach()
    install(FILES ${NERIT_PACKAGING_DIR}/icons/vastrel-nerit.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(FILES ${NERIT_PACKAGING_DIR}/bash-completion/vastrel-nerit-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The user's guides beside the manual pages: they are the companion's (the window has its
# manual page), so a headless box gets them with it.
file(GLOB NERIT_GUIDES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${NERIT_GUIDES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vastrel-nerit-cli)

# The Ansible collection vastrel.nerit, where Debian's Ansible looks for collections, and
# the playbook the guide shows. Its README and LICENSE are for building it with
# ansible-galaxy; installed, the guide and the copyright file say the same.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ansible/ansible_collections/vastrel/nerit/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ansible/collections/ansible_collections/vastrel/nerit
        PATTERN __pycache__ EXCLUDE PATTERN README.md EXCLUDE PATTERN LICENSE EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ansible/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vastrel-nerit-cli/examples/ansible)

# Manual pages and the changelog go compressed, without a time stamp, so builds compare.
set(compressed)
foreach(file packaging/man/vastrel-nerit.1 packaging/man/vastrel-nerit-cli.1 debian/changelog)
    get_filename_component(name ${file} NAME)
    set(out ${NERIT_PACKAGING_OUT}/${name}.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${NERIT_PACKAGING_OUT}
        COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${file} > ${out}
        DEPENDS ${PROJECT_SOURCE_DIR}/${file} VERBATIM)
    list(APPEND compressed ${out})
endforeach()
add_custom_target(nerit_packaging_files ALL DEPENDS ${compressed})
install(FILES ${NERIT_PACKAGING_OUT}/vastrel-nerit-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(NERIT_GUI)
    install(FILES ${NERIT_PACKAGING_OUT}/vastrel-nerit.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# debian/rules leaves these to debhelper, which installs them from debian/ itself.
option(NERIT_DEBIAN_DOC_FILES "Install the copyright and changelog files" ON)
if(NERIT_DEBIAN_DOC_FILES)
    install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${NERIT_PACKAGING_OUT}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vastrel-nerit-cli)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vastrel-nerit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Vastrel Nerit developers <nerit@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find, configure and open Vastrel Nerit network modules")
# Lines as the package shows them, each under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
"A utility for technicians who install Vastrel Nerit network modules. It finds
the modules on the Ethernet segment and lists their IP address, subnet mask,
MAC address and device ID; changes one module's address settings; opens a
module's web page; and drives a serial setup converter on a COM port from a
small console window.

The command-line companion vastrel-nerit-cli does the same from a terminal and
tells why a module is not found.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries follow the binaries; what they load or start at run time is named here:
# the display plugins and the opener of the web page; the fonts the windows are drawn
# with (DejaVu, AR PL UMing for CJK texts) and "arp" are recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-arphic-uming, net-tools")
if(NOT NERIT_GUI)
    set(CPACK_PACKAGE_NAME vastrel-nerit-cli)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "")
endif()
include(CPack)
