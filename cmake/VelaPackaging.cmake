# Installation and the Debian package. `cmake --install` lays out the same files under any prefix;
# for the prefix /usr (and so in the package) the systemd unit and the udev rule go to /lib, where
# Debian's systemd and udev look for them.
include(GNUInstallDirs)

# Installs a file below lib/ of the prefix, or below /lib when the prefix is /usr. Decided when
# installing, so that the one build tree serves both.
function(vela_install_below_lib file directory)
    install(CODE "
        if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
            set(vela_lib_dir \"/lib/${directory}\")
        else()
            set(vela_lib_dir \"\${CMAKE_INSTALL_PREFIX}/lib/${directory}\")
        endif()
        file(INSTALL DESTINATION \"\${vela_lib_dir}\" TYPE FILE FILES \"${file}\")
    ")
endfunction()

# Debian wants manual pages and the changelog compressed, reproducibly (no name, no time stamp).
function(vela_gzip output input)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9nc ${input} > ${output}
        DEPENDS ${input}
        VERBATIM)
endfunction()

set(vela_programs vela-service vela-accounts vela-cutpath vela-hwsim)
install(TARGETS ${vela_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
vela_install_below_lib(${PROJECT_SOURCE_DIR}/packaging/vela-service.service systemd/system)
vela_install_below_lib(${PROJECT_SOURCE_DIR}/scripts/udev/60-vela-service.rules udev/rules.d)

set(vela_compressed_docs)
foreach(program ${vela_programs})
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
    vela_gzip(${page} ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    list(APPEND vela_compressed_docs ${page})
endforeach()
set(vela_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vela-service)
vela_gzip(${CMAKE_BINARY_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/changelog)
list(APPEND vela_compressed_docs ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz packaging/copyright DESTINATION ${vela_doc_dir})
add_custom_target(vela_docs ALL DEPENDS ${vela_compressed_docs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vela-service)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vela Service maintainers <maintainers@${VELA_ORGANIZATION_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo sticker printing and cutting service for kiosks")
set(CPACK_PACKAGE_DESCRIPTION [=[
Vela Service takes photos and cut outlines from a photo kiosk over a REST API,
keeps every order as a folder on disk, prints each 6 x 4 inch sheet with
registration marks on a DNP DS620-family printer and has a drag-knife
sticker cutter cut it along an outline from an SVG file or traced from the
picture. A built-in web page lets an operator watch and steer the machine.

The package runs the service under systemd as the system user vela and
brings the tools vela-accounts, vela-cutpath and the hardware simulator
vela-hwsim.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The package's files land at their places below / (/usr/bin, /lib/systemd/system, ...).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
include(CPack)
