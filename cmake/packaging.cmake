# The Debian package (`make package`, or cpack in the build folder): the executable alone in its
# folder under /opt, where it keeps config.json, log.log and identity.txt beside itself, plus the
# systemd unit, the seed config.json and the maintainer scripts from packaging/.
if(WIN32 OR NOT TARGET tarnwell-print-server)
  return()
endif()

set(TW_INSTALL_DIR opt/tarnwell-print-server)
install(TARGETS tarnwell-print-server RUNTIME DESTINATION ${TW_INSTALL_DIR})
install(FILES packaging/tarnwell-print-server.service DESTINATION lib/systemd/system)
install(FILES packaging/config.json DESTINATION usr/share/tarnwell-print-server)
install(FILES README.md DESTINATION usr/share/doc/tarnwell-print-server)
install(FILES embed/LICENSE.txt DESTINATION usr/share/doc/tarnwell-print-server RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwell-print-server)
set(CPACK_PACKAGE_VERSION ${TW_VERSION})
set(CPACK_PACKAGE_VENDOR Tarnwell)
set(CPACK_PACKAGE_CONTACT "Tarnwell Print Server team <print-server@tarnwell.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Label and document print service for packing stations")
# CPack puts the summary on the first line of the description itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Takes labels (ZPL, EPL2, DPL), pictures, PDF documents and packing slips from\n"
    "local web pages, beanstalkd tubes, Amazon SQS queues and a heartbeat server,\n"
    "and prints them through CUPS. Runs as the systemd service\n"
    "tarnwell-print-server from /opt/tarnwell-print-server.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# The paths above are relative to the file system's root.
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries (libcups2, Poco, OpenSSL, curl, the image libraries) come from
# dpkg-shlibdeps; what the program runs or the scripts call is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ghostscript, adduser")
# The print queues live in a cupsd, normally the station's own; lpadmin and lpinfo set them up.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups, cups-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
