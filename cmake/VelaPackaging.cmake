# Installation and the Debian packages. `cmake --install` lays out the same files under any
# prefix; for the prefix /usr (and so in the packages) the systemd unit and the udev rule go to
# /lib and the init script to /etc. Two components, one package each: the
# service with its tools (vela-service), and the hardware simulator (vela-hwsim), which a kiosk
# does not need.
include(GNUInstallDirs)

# Installs a file into directory (such as lib/systemd/system or etc/init.d) below the prefix, or
# below / when the prefix is /usr, where Debian's systemd, udev and init look. Decided when
# installing, so that the one build tree serves both. TYPE is FILE or PROGRAM; RENAME names the file.
function(vela_install_at_root file directory component)
    cmake_parse_arguments(ARG "" "TYPE;RENAME" "" ${ARGN})
    if(NOT ARG_TYPE)
        set(ARG_TYPE FILE)
    endif()
    set(rename)
    if(ARG_RENAME)
        set(rename "RENAME ${ARG_RENAME}")
    endif()
    install(CODE "
        if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
            set(vela_root_dir \"/${directory}\")
        else()
            set(vela_root_dir \"\${CMAKE_INSTALL_PREFIX}/${directory}\")
        endif()
        file(INSTALL DESTINATION \"\${vela_root_dir}\" TYPE ${ARG_TYPE} FILES \"${file}\" ${rename})
    " COMPONENT ${component})
endfunction()

# Debian wants manual pages and the changelog compressed, reproducibly (no name, no time stamp).
function(vela_gzip output input)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9nc ${input} > ${output}
        DEPENDS ${input}
        VERBATIM)
endfunction()

# A stripped install (and so the package) also drops the compiler's notes, as Debian's own
# packages do.
function(vela_install_programs component)
    install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    foreach(program ${ARGN})
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" COMMAND_ERROR_IS_FATAL ANY)
            endif()
        " COMPONENT ${component})
    endforeach()
endfunction()

# The package's documents: manual pages (section from the file name), the changelog and the
# copyright in /usr/share/doc/<package>.
function(vela_install_docs component package)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/doc/${package})
    set(compressed)
    foreach(page ${ARGN})
        get_filename_component(name ${page} NAME)
        string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
        set(output ${CMAKE_BINARY_DIR}/man/${name}.gz)
        vela_gzip(${output} ${page})
        install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
        list(APPEND compressed ${output})
    endforeach()
    # The one changelog, headed by the package it is shipped in.
    file(READ ${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
    string(REGEX REPLACE "^vela-service " "${package} " changelog "${changelog}")
    file(WRITE ${CMAKE_BINARY_DIR}/doc/${package}/changelog "${changelog}")
    set(changelog_gz ${CMAKE_BINARY_DIR}/doc/${package}/changelog.gz)
    vela_gzip(${changelog_gz} ${CMAKE_BINARY_DIR}/doc/${package}/changelog)
    install(FILES ${changelog_gz} ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    list(APPEND compressed ${changelog_gz})
    set(vela_compressed_docs ${vela_compressed_docs} ${compressed} PARENT_SCOPE)
endfunction()

# The settings manual and the example settings file, written from the settings table.
set(vela_settings_manual ${CMAKE_BINARY_DIR}/man/vela-service.ini.5)
set(vela_settings_template ${PROJECT_SOURCE_DIR}/docs/man/vela-service.ini.5.in)
set(vela_settings_example ${CMAKE_BINARY_DIR}/doc/vela-service/examples/VelaService.ini)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/doc/vela-service/examples)
add_custom_command(OUTPUT ${vela_settings_manual}
    COMMAND vela-settings-manual --manual ${vela_settings_template} > ${vela_settings_manual}
    DEPENDS vela-settings-manual ${vela_settings_template}
    VERBATIM)
add_custom_command(OUTPUT ${vela_settings_example}
    COMMAND vela-settings-manual --example > ${vela_settings_example}
    DEPENDS vela-settings-manual
    VERBATIM)

set(vela_compressed_docs ${vela_settings_example})
vela_install_programs(service vela-service vela-accounts vela-cutpath)
vela_install_at_root(${PROJECT_SOURCE_DIR}/packaging/vela-service.service lib/systemd/system service)
vela_install_at_root(${PROJECT_SOURCE_DIR}/scripts/udev/60-vela-service.rules lib/udev/rules.d service)
vela_install_at_root(${PROJECT_SOURCE_DIR}/packaging/vela-service.init etc/init.d service TYPE PROGRAM
    RENAME vela-service)
vela_install_docs(service vela-service ${PROJECT_SOURCE_DIR}/docs/man/vela-service.1
    ${PROJECT_SOURCE_DIR}/docs/man/vela-accounts.1 ${PROJECT_SOURCE_DIR}/docs/man/vela-cutpath.1
    ${vela_settings_manual})
install(FILES ${vela_settings_example} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vela-service/examples
    COMPONENT service)
vela_install_programs(hwsim vela-hwsim)
vela_install_docs(hwsim vela-hwsim ${PROJECT_SOURCE_DIR}/docs/man/vela-hwsim.1)
add_custom_target(vela_docs ALL DEPENDS ${vela_compressed_docs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vela-service)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vela Service maintainers <maintainers@${VELA_ORGANIZATION_DOMAIN}>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service hwsim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The package's files land at their places below / (/usr/bin, /lib/systemd/system, ...).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME vela-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION misc)
# Qt loads its WebP and HEIC decoders as plugins, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser, qt5-image-formats-plugins, kimageformat-plugins")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION [=[photo sticker printing and cutting service for kiosks
Vela Service takes photos and cut outlines from a photo kiosk over a REST API,
keeps every order as a folder on disk, prints each 6 x 4 inch sheet with
registration marks on a DNP DS620-family printer and has a drag-knife
sticker cutter cut it along an outline from an SVG file or traced from the
picture. A built-in web page lets an operator watch and steer the machine.

The package runs the service under systemd as the system user vela and
brings the tools vela-accounts and vela-cutpath.]=])

set(CPACK_DEBIAN_HWSIM_PACKAGE_NAME vela-hwsim)
set(CPACK_DEBIAN_HWSIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_HWSIM_DESCRIPTION [=[simulated printer and sticker cutter for Vela Service
vela-hwsim stands in for the hardware of Vela Service: a DNP DS620-family
photo printer with the Vela cutter unit or the Orla cutter, presented as USB
printer-class devices below a directory of its own. It writes each printed
sheet and the knife's track over it as pictures, and injects faults on
request. For trying the service and testing it without the machine.]=])
include(CPack)
