# Debian packages: `cpack -G DEB` in the build directory makes strpack,
# libstrpack2 and libstrpack-dev from the three install components. Each
# package also carries the files Debian asks of every package, which a plain
# installation leaves out: usr/share/doc/PACKAGE/copyright (machine-readable),
# usr/share/doc/PACKAGE/changelog.gz (NEWS.md, the release's news) and
# usr/share/doc/PACKAGE/changelog.Debian.gz (the packaging's own log), and a
# lintian override for the one tag that only an upload to Debian can answer.

set(STRPACK_MAINTAINER "strpack maintainers <strpack@example.org>" CACHE STRING
  "Maintainer field of the Debian packages: \"Name <e-mail address>\"")

set(STRPACK_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the packages' version")
set(STRPACK_DEB_VERSION ${PROJECT_VERSION}-${STRPACK_DEBIAN_REVISION})

set(deb_packages strpack libstrpack2 libstrpack-dev)
set(deb_component_strpack programs)
set(deb_component_libstrpack2 library)
set(deb_component_libstrpack-dev development)

find_program(GZIP_EXECUTABLE gzip)
if(NOT GZIP_EXECUTABLE)
  message(STATUS "gzip not found: no Debian packages")
  return()
endif()
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
# -n: no name or time stamp, so that the same text gives the same bytes.
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND ${GZIP_EXECUTABLE} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/NEWS.md > ${changelog}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/NEWS.md
  COMMENT "Compressing NEWS.md as the packages' changelog.gz")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.Debian.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${debian_changelog}
  COMMAND ${GZIP_EXECUTABLE} -9nc ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian
          > ${debian_changelog}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian
  COMMENT "Compressing the packages' changelog.Debian.gz")
add_custom_target(debian_changelog ALL DEPENDS ${changelog} ${debian_changelog})

foreach(package IN LISTS deb_packages)
  # Installed only by cpack, which names the component.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright ${changelog}
                ${debian_changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${package}-debian EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian/${package}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    COMPONENT ${package}-debian EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME strpack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${STRPACK_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT ${STRPACK_MAINTAINER})
# The first line of each package's description is its synopsis.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${STRPACK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE strpack)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Times in the packages come from SOURCE_DATE_EPOCH, which this sets to the
# time of the last commit when it is not set already.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in
  ${CPACK_PROJECT_CONFIG_FILE} @ONLY)

set(CPACK_DEBIAN_STRPACK_PACKAGE_NAME strpack)
set(CPACK_DEBIAN_STRPACK_PACKAGE_SECTION utils)
# The completion scripts are loaded by bash-completion's loader.
set(CPACK_DEBIAN_STRPACK_PACKAGE_RECOMMENDS bash-completion)
string(CONCAT CPACK_DEBIAN_STRPACK_DESCRIPTION
  "${PROJECT_DESCRIPTION}\n"
  "strpack turns a plain text file of short texts, separated by delimiter\n"
  "lines, into an indexed data file in which any text can be reached\n"
  "directly; strunpack turns such a data file back into text, and strget\n"
  "prints chosen texts of it, by number or at random.")

set(CPACK_DEBIAN_LIBSTRPACK2_PACKAGE_NAME libstrpack2)
set(CPACK_DEBIAN_LIBSTRPACK2_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
string(CONCAT CPACK_DEBIAN_LIBSTRPACK2_DESCRIPTION
  "Library that reads the indexed data files of strpack\n"
  "libstrpack reads the header of a data file made by strpack and any one\n"
  "of its texts through the offset table, reading only that text. Written\n"
  "in C, it needs the C library alone; it has a C interface, usable through\n"
  "the foreign-function interface of other languages, and a C++ one.\n"
  ".\n"
  "This package contains the shared library.")

set(CPACK_DEBIAN_LIBSTRPACK-DEV_PACKAGE_NAME libstrpack-dev)
set(CPACK_DEBIAN_LIBSTRPACK-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBSTRPACK-DEV_PACKAGE_DEPENDS "libstrpack2 (= ${STRPACK_DEB_VERSION})")
string(CONCAT CPACK_DEBIAN_LIBSTRPACK-DEV_DESCRIPTION
  "Development files of the library that reads strpack data files\n"
  "libstrpack reads the header of a data file made by strpack and any one\n"
  "of its texts through the offset table, reading only that text.\n"
  ".\n"
  "This package contains the C++ header <strpack/datafile.h>, the C header\n"
  "<strpack/strpack.h>, the static library, a CMake package\n"
  "(find_package(Strpack)) and strpack.pc for pkg-config.")

# cpack runs ldconfig from the shared library's maintainer scripts; Debian
# runs it from a dpkg trigger instead. This script rebuilds that package so.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/LdconfigTrigger.cmake)

include(CPack)

foreach(package IN LISTS deb_packages)
  cpack_add_component_group(${package})
  cpack_add_component(${deb_component_${package}} GROUP ${package})
  cpack_add_component(${package}-debian GROUP ${package})
endforeach()
