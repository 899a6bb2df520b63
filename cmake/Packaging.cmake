# The Debian package, made by CPack's DEB generator (scripts/package.sh configures a Release
# build and runs cpack), and what it holds besides the programs: the AppStream metadata, the
# copyright file and the changelog.

set(TOLVAN_PACKAGE_MAINTAINER "TolvanPacker developers <tolvanpacker@example.org>" CACHE STRING
  "Maintainer of the Debian package, as \"Name <address>\"")
set(TOLVAN_SCREENSHOT_BASE_URL "https://raw.githubusercontent.com/tolvanpacker/tolvanpacker/main/docs/screenshots"
  CACHE STRING "https address of the folder that serves docs/screenshots, for the AppStream metadata")
if(NOT TOLVAN_SCREENSHOT_BASE_URL MATCHES "^https://[^ \t\r\n\"'`<>&\\\\]+[^/]$")
  message(FATAL_ERROR "TOLVAN_SCREENSHOT_BASE_URL must be an https address without white space, quotes, "
    "XML specials or a closing /, got: ${TOLVAN_SCREENSHOT_BASE_URL}")
endif()
if(NOT TOLVAN_PACKAGE_MAINTAINER MATCHES "^[^<>\n]+ <[^<> \n]+@[^<> \n]+>$")
  message(FATAL_ERROR "TOLVAN_PACKAGE_MAINTAINER must read \"Name <address>\", got: ${TOLVAN_PACKAGE_MAINTAINER}")
endif()

set(TOLVAN_APPSTREAM_ID com.tolvan.tolvanpacker)
set(_packaging_out ${PROJECT_BINARY_DIR}/packaging)

# Debian's changelog wants the date as RFC 2822; noon keeps the day the same in every zone.
execute_process(COMMAND date -u -R -d "${TOLVAN_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE TOLVAN_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_packaging_out}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${_packaging_out}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/${TOLVAN_APPSTREAM_ID}.metainfo.xml.in
  ${_packaging_out}/${TOLVAN_APPSTREAM_ID}.metainfo.xml @ONLY)
add_custom_command(OUTPUT ${_packaging_out}/changelog.gz
  COMMAND gzip -9nf -k ${_packaging_out}/changelog
  DEPENDS ${_packaging_out}/changelog
  VERBATIM)
add_custom_target(tolvan_changelog ALL DEPENDS ${_packaging_out}/changelog.gz)

# The package is native (made by the project itself, no Debian revision): Debian names its
# changelog changelog.gz then.
install(FILES ${_packaging_out}/copyright ${_packaging_out}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvanpacker)
if(TOLVAN_BUILD_GUI)
  install(FILES ${_packaging_out}/${TOLVAN_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvanpacker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TolvanPacker developers")
set(CPACK_PACKAGE_CONTACT "${TOLVAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack Windows programs into apps that run under Wine")
# The long description is broken by hand: the control file keeps lines as they are given.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "TolvanPacker turns a Windows executable into an app bundle on the Desktop\n"
  "that runs the program under Wine, in a Wine prefix of its own, with the\n"
  "program's icon and a menu entry.\n"
  "\n"
  "The window (tolvanpacker) packs programs, runs the Windows Steam client in\n"
  "a Wine prefix of its own and lists the packed apps with the logs of their\n"
  "runs. The tolvanpack command does the same from a terminal.")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link are found by dpkg-shlibdeps; what they run is named here:
# curl fetches the Steam installer. Wine is what packed apps run, but packing needs none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "curl")
# The libraries loaded on first use, which dpkg-shlibdeps cannot see: the packages that hold them
# here, by name.
foreach(_file IN LISTS TOLVAN_LAZY_LIBRARY_FILES)
  file(REAL_PATH ${_file} _real)
  foreach(_path IN ITEMS ${_file} ${_real})
    execute_process(COMMAND dpkg-query -S ${_path} OUTPUT_VARIABLE _owner RESULT_VARIABLE _found ERROR_QUIET)
    if(_found EQUAL 0 AND _owner MATCHES "^([^:,]+)")
      string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
      break()
    endif()
  endforeach()
endforeach()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
