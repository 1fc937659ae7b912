# The Debian package (`make package`): /usr/bin/veskador, its manual page,
# /usr/share/doc/veskador with the machine-readable copyright file and the
# changelog, and lintian's override for the LibRaw built in, made by CPack's
# DEB generator. Depends comes from the binary (dpkg-shlibdeps), never typed
# here.
include(GNUInstallDirs)

set(VESKADOR_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(VESKADOR_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})

# The release a package is built on is in its version: it depends on that
# release's libraries (dpkg-shlibdeps) and installs only there, so the
# package built on Debian 12 is veskador_1.0.0+deb12_amd64.deb and the one
# built on Debian 13 veskador_1.0.0+deb13_amd64.deb (another system: its
# /etc/os-release ID and VERSION_ID, as in +ubuntu24.04). The Makefile reads
# the version from the cache to find the file.
set(VESKADOR_PACKAGE_RELEASE "")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release VESKADOR_OS_RELEASE REGEX "^(ID|VERSION_ID)=")
  set(os_id "")
  set(os_version "")
  foreach(line IN LISTS VESKADOR_OS_RELEASE)
    if(line MATCHES "^ID=\"?([a-z0-9._-]+)\"?$")
      set(os_id ${CMAKE_MATCH_1})
    elseif(line MATCHES "^VERSION_ID=\"?([0-9.]+)\"?$")
      set(os_version ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(os_id STREQUAL "debian")
    set(os_id deb)
  endif()
  if(os_id AND os_version)
    set(VESKADOR_PACKAGE_RELEASE "+${os_id}${os_version}")
  endif()
endif()
set(VESKADOR_PACKAGE_VERSION "${PROJECT_VERSION}${VESKADOR_PACKAGE_RELEASE}" CACHE INTERNAL "The Debian package's version")

# Debian wants the changelog and the manual page compressed with gzip -9n
# (no name, no time stamp, so that builds are reproducible). The changelog's
# latest entry takes the package's version, which names the release.
set(VESKADOR_GZIPPED)
foreach(pair "debian/changelog:changelog.gz" "veskador.1:veskador.1.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 gzipped)
  set(edit "")
  if(source STREQUAL "debian/changelog")
    set(edit "1s/^${PROJECT_NAME} (${PROJECT_VERSION})/${PROJECT_NAME} (${VESKADOR_PACKAGE_VERSION})/")
  endif()
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/package/${gzipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/package
    COMMAND sh -c "sed -e \"$1\" \"$2\" | gzip -9n > \"$3\"" sh "${edit}" ${VESKADOR_PACKAGING_DIR}/${source}
            ${CMAKE_CURRENT_BINARY_DIR}/package/${gzipped}
    DEPENDS ${VESKADOR_PACKAGING_DIR}/${source}
    VERBATIM)
  list(APPEND VESKADOR_GZIPPED ${CMAKE_CURRENT_BINARY_DIR}/package/${gzipped})
endforeach()
add_custom_target(veskador_package_files ALL DEPENDS ${VESKADOR_GZIPPED})

install(TARGETS veskador RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler's notes go too, as dh_strip drops them (CPack strips the
# symbols).
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/veskador\" COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/veskador.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VESKADOR_PACKAGING_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.gz
        DESTINATION ${VESKADOR_DOC_DIR})
# LibRaw is linked in on purpose; the override says why.
install(FILES ${VESKADOR_PACKAGING_DIR}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${PROJECT_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${VESKADOR_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_CURRENT_SOURCE_DIR}/dist)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CONTACT "veskador developers <veskador@example.org>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "delete duplicate pictures in a folder tree")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "veskador asks for a folder, walks it and every folder below it, keys each
picture by a BLAKE3 digest of its decoded samples and deletes the later
copies of a picture it has met before, whatever their names, containers,
compression or metadata. It reads JPEG, PNG, TIFF, WebP, GIF, BMP, PNM (PBM,
PGM, PPM, PAM), QOI, ICO and CUR, HEIF/HEIC, AVIF, JPEG XL, JPEG 2000 and
camera raw files (DNG, CR2, NEF, ARW and the others LibRaw reads), and speaks
Simplified Chinese.")
include(CPack)
