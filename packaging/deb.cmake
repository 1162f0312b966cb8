# The Debian package (cpack -G DEB in build/default, or the `deb` target): the binary in
# /usr/bin, a sandboxed systemd service of its own user with its settings in /etc and its data
# in /var/lib, log rotation, the manual page and the installer's guide.
set(QVL_MANTENEDOR "Quelvia <soporte@quelvia.es>" CACHE STRING "Maintainer of the Debian package")
set(QVL_DEB ${CMAKE_SOURCE_DIR}/packaging/deb)
set(QVL_DEB_GEN ${CMAKE_BINARY_DIR}/packaging/deb)
set(QVL_DOC share/doc/quelvia-agente)

install(TARGETS quelvia-agente RUNTIME DESTINATION bin)
install(FILES ${QVL_DEB}/quelvia-agente.service DESTINATION /lib/systemd/system)
install(FILES ${QVL_DEB}/logrotate DESTINATION /etc/logrotate.d RENAME quelvia-agente)
install(FILES ${QVL_DEB}/default DESTINATION /etc/default RENAME quelvia-agente)
install(FILES ${QVL_DEB}/copyright DESTINATION ${QVL_DOC})
install(FILES ${CMAKE_SOURCE_DIR}/docs/guia.md DESTINATION ${QVL_DOC})

# Compressed at build time with -n, so the package does not change with the time it was built.
configure_file(${QVL_DEB}/changelog.in ${QVL_DEB_GEN}/changelog @ONLY)
add_custom_command(OUTPUT ${QVL_DEB_GEN}/changelog.gz
                   COMMAND gzip -9nf -k ${QVL_DEB_GEN}/changelog
                   DEPENDS ${QVL_DEB_GEN}/changelog)
add_custom_command(OUTPUT ${QVL_DEB_GEN}/quelvia-agente.8.gz
                   COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/quelvia-agente.8
                           > ${QVL_DEB_GEN}/quelvia-agente.8.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/docs/quelvia-agente.8)
add_custom_target(deb_ficheros ALL DEPENDS ${QVL_DEB_GEN}/changelog.gz ${QVL_DEB_GEN}/quelvia-agente.8.gz)
install(FILES ${QVL_DEB_GEN}/changelog.gz DESTINATION ${QVL_DOC})
install(FILES ${QVL_DEB_GEN}/quelvia-agente.8.gz DESTINATION share/man/man8)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelvia-agente)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QVL_MANTENEDOR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.52)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "endpoint agent that watches what is sent to AI services\nAn AI gateway on 127.0.0.1:8788 for the Anthropic and OpenAI APIs that finds\nSpanish personal data and secrets in every request and warns or refuses, a DNS\nfilter on 127.0.0.1:5353 that records and can block lookups of AI services, a\nlocal document redaction service, and reporting to a central console.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QVL_DEB}/conffiles ${QVL_DEB}/postinst ${QVL_DEB}/prerm ${QVL_DEB}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
