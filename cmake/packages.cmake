# cpack in the build folder: on Linux the Debian packages (-G DEB), one per
# install component (cmake/install.cmake):
#   brelk_VERSION_ARCH.deb         the command and its man page
#   libbrelk2_VERSION_ARCH.deb     the shared library libbrelk.so.2
#   libbrelk-dev_VERSION_ARCH.deb  header, libbrelk.a, the .so link, pkg-config
#                                  and CMake files
# on a Windows build brelk-VERSION-win64.zip, holding all of them.

set(brelk_package_version ${PROJECT_VERSION}-1)  # the program's version, then the package's release
set(brelk_maintainer "brelk maintainers <maintainers@users.noreply.c-seed-b13abd53.example>")
set(brelk_debian_packages command:brelk library:libbrelk2 development:libbrelk-dev)
# brelk-gdk-pixbuf: the GdkPixbuf loader, its MIME type and thumbnailer
# entry (desktop/), where the loader is built.
if(TARGET pixbufloader_brelk)
  list(APPEND brelk_debian_packages desktop:brelk-gdk-pixbuf)
endif()

# The newest section of CHANGELOG.md, for the Debian changelog (one entry,
# "## VERSION (YYYY-MM-DD)" and its "- " items, as the packages have never
# had another release) and the time of every file in the packages. The check
# of CHANGELOG.md against the version is tests/check_version.cmake.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md brelk_changes)
string(FIND "${brelk_changes}" "\n## " brelk_at)
string(SUBSTRING "${brelk_changes}" ${brelk_at} -1 brelk_changes)
string(SUBSTRING "${brelk_changes}" 1 -1 brelk_changes)
string(FIND "${brelk_changes}" "\n## " brelk_at)
string(SUBSTRING "${brelk_changes}" 0 ${brelk_at} brelk_changes)
if(NOT brelk_changes MATCHES "^## ([0-9.]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)\n")
  message(FATAL_ERROR "CHANGELOG.md: the newest section has no \"## VERSION (YYYY-MM-DD)\" title")
endif()
set(brelk_year ${CMAKE_MATCH_2})
math(EXPR brelk_month "${CMAKE_MATCH_3}")
math(EXPR brelk_day "${CMAKE_MATCH_4}")
# That day at 12:00 UTC in seconds since 1970 (days from the civil date,
# March-based years): every file time in the packages and the zip is
# clamped to it (SOURCE_DATE_EPOCH), so that two builds of one commit give
# the same bytes.
set(brelk_y ${brelk_year})
if(brelk_month LESS_EQUAL 2)
  math(EXPR brelk_y "${brelk_year} - 1")
endif()
math(EXPR brelk_era "${brelk_y} / 400")
math(EXPR brelk_year_of_era "${brelk_y} - ${brelk_era} * 400")
math(EXPR brelk_m "(${brelk_month} + 9) % 12")
math(EXPR brelk_day_of_year "(153 * ${brelk_m} + 2) / 5 + ${brelk_day} - 1")
math(EXPR brelk_day_of_era "${brelk_year_of_era} * 365 + ${brelk_year_of_era} / 4 - ${brelk_year_of_era} / 100 + ${brelk_day_of_year}")
math(EXPR brelk_source_date_epoch "(${brelk_era} * 146097 + ${brelk_day_of_era} - 719468) * 86400 + 43200")

# The files each Debian package holds beside its own, made in the build folder
# (the block is not indented: its texts are written as they stand). They are
# built with brelk itself, so that `cmake --install` works after building any
# target that needs brelk (the demo too). gzip -n leaves out the time and
# name, so that the same sources give the same packages.
if(NOT WIN32)
find_program(BRELK_GZIP gzip REQUIRED)
set(brelk_package_dir ${CMAKE_BINARY_DIR}/package)

# The licence as Debian's machine-readable copyright file: LICENSE's text,
# each line indented, empty lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE brelk_licence)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" brelk_licence "${brelk_licence}")
string(REGEX REPLACE "\n$" "" brelk_licence "${brelk_licence}")
string(REGEX REPLACE "\n\n" "\n.\n" brelk_licence "${brelk_licence}")
string(REGEX REPLACE "\n" "\n " brelk_licence "${brelk_licence}")
file(CONFIGURE OUTPUT ${brelk_package_dir}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: brelk
Upstream-Contact: ${brelk_maintainer}

Files: *
Copyright: 2026 The brelk developers
License: Expat

License: Expat
 ${brelk_licence}
")

# The man page, of that day (cmake/manual.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/manual.cmake)

# The changelog's day of the week, from that day's number (1970-01-01 was a
# Thursday).
math(EXPR brelk_weekday "(${brelk_source_date_epoch} / 86400 + 4) % 7")
set(brelk_names Sun Mon Tue Wed Thu Fri Sat)
list(GET brelk_names ${brelk_weekday} brelk_weekday)
math(EXPR brelk_month "${brelk_month} - 1")
set(brelk_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET brelk_names ${brelk_month} brelk_month)
# Items "- text" with continuation lines "  text" become "  * text", "    text".
string(REGEX REPLACE "^## [^\n]*\n+" "" brelk_changes "${brelk_changes}")
string(REGEX REPLACE "\n+$" "" brelk_changes "${brelk_changes}")
string(REGEX REPLACE "\n\n+" "\n" brelk_changes "${brelk_changes}")
string(REGEX REPLACE "(^|\n)- " "\\1  * " brelk_changes "${brelk_changes}")
string(REGEX REPLACE "\n  ([^ *])" "\n    \\1" brelk_changes "${brelk_changes}")
file(CONFIGURE OUTPUT ${brelk_package_dir}/changelog.Debian @ONLY CONTENT
"brelk (${brelk_package_version}) unstable; urgency=medium

${brelk_changes}

 -- ${brelk_maintainer}  ${brelk_weekday}, ${brelk_day} ${brelk_month} ${brelk_year} 12:00:00 +0000
")

set(brelk_gzipped)
foreach(file IN ITEMS ${brelk_manual} ${brelk_package_dir}/changelog.Debian)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${brelk_package_dir}/${name}.gz
    COMMAND ${BRELK_GZIP} -9 -n -c ${file} > ${brelk_package_dir}/${name}.gz
    DEPENDS ${file} VERBATIM)
  list(APPEND brelk_gzipped ${brelk_package_dir}/${name}.gz)
endforeach()
add_custom_target(package_files ALL DEPENDS ${brelk_gzipped})
# The demo builds them too, so that `cmake --install` works after the demo
# command alone; the command itself does not wait for them.
add_dependencies(demo package_files)
install(FILES ${brelk_package_dir}/brelk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT command)

# Every package has its copyright file and changelog in /usr/share/doc/PACKAGE
# and its lintian overrides, each with its reason.
foreach(package IN LISTS brelk_debian_packages)
  string(REPLACE ":" ";" package ${package})
  list(GET package 0 component)
  list(GET package 1 package)
  file(CONFIGURE OUTPUT ${brelk_package_dir}/${package}/lintian-overrides @ONLY CONTENT
"# brelk is packaged by its own build, not uploaded to Debian: its first
# changelog entry has no Debian bug (an ITP) to close.
${package}: initial-upload-closes-no-bugs [usr/share/doc/${package}/changelog.Debian.gz:1]
")
  install(FILES ${brelk_package_dir}/copyright ${brelk_package_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${brelk_package_dir}/${package}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
          COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/library.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libbrelk-dev COMPONENT development)

# libbrelk2's control files: the symbols it exports, each with the first
# version that has it (dpkg-shlibdeps takes a program's dependency from them;
# tests/exports_test.sh checks them against the built library), the same for
# tools that read only shlibs, and the trigger that runs ldconfig once
# dpkg is done.
configure_file(${PROJECT_SOURCE_DIR}/cmake/libbrelk2.symbols ${brelk_package_dir}/libbrelk2/symbols
               COPYONLY)
file(WRITE ${brelk_package_dir}/libbrelk2/shlibs
     "libbrelk ${PROJECT_VERSION_MAJOR} libbrelk2 (>= ${PROJECT_VERSION})\n")
file(WRITE ${brelk_package_dir}/libbrelk2/triggers "activate-noawait ldconfig\n")
# What cmake/cpack-time.cmake runs dpkg-shlibdeps on, and where.
file(GENERATE OUTPUT ${brelk_package_dir}/shared-library CONTENT "$<TARGET_FILE:brelk_shared>")
file(WRITE ${brelk_package_dir}/shlibdeps/debian/control "")
endif()  # NOT WIN32

set(CPACK_PACKAGE_NAME brelk)
set(CPACK_PACKAGE_VENDOR "The brelk developers")
set(CPACK_PACKAGE_CONTACT "${brelk_maintainer}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_STRIP_FILES ON)
set(CPACK_BRELK_SOURCE_DATE_EPOCH ${brelk_source_date_epoch})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-before.cmake)
# Read by cpack itself: SOURCE_DATE_EPOCH for the packages' times and for
# the strip of Windows files, which would write the time into their header.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-time.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME brelk-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL command library development)
  if(TARGET pixbufloader_brelk)
    list(APPEND CPACK_COMPONENTS_ALL desktop)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SOURCE brelk)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_BRELK_PACKAGE_DIR ${brelk_package_dir})
  # The library packages may be installed for several architectures at once
  # (CPack writes no Multi-Arch field: cmake/cpack-after.cmake adds it).
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-after.cmake)
  set(CPACK_BRELK_MULTI_ARCH_SAME libbrelk${PROJECT_VERSION_MAJOR} libbrelk-dev)

  # Descriptions as they appear in the packages, the first line the synopsis;
  # CPack indents them.
  set(brelk_about "\
brelk reads a .cvt container, a memory image of 128 x 128 pages of palette
indices, 15-bit palettes and frames built from rectangular pieces, and makes
one uncompressed 8-bit BMP picture with a 256-colour table for every frame it
holds, at most 100. It is made for containers nobody checked: it never reads
outside the container and ends every run with one of its documented statuses.")

  set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME brelk)
  set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_COMMAND_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_COMMAND_DESCRIPTION "convert .cvt containers into 8-bit BMP pictures
${brelk_about}

This package holds the command, brelk NAME, which writes the pictures beside
the container. It takes no options, prints one line for each run and tells by
its exit status whether the container converted, so scripts can convert whole
folders.")

  # libbrelk2's Depends come from dpkg-shlibdeps at cpack time
  # (cmake/cpack-time.cmake), not from CPack's own run of it, which would add
  # ldconfig calls to maintainer scripts where the trigger belongs.
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libbrelk2)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${brelk_package_dir}/libbrelk2/symbols
      ${brelk_package_dir}/libbrelk2/shlibs ${brelk_package_dir}/libbrelk2/triggers)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "convert .cvt containers into 8-bit BMP pictures (library)
${brelk_about}

This package holds the shared library libbrelk.so.2, which converts a
container in memory, handing each picture to the program, or to files as the
command does.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libbrelk-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  # libbrelk.a is C++ inside: a C program linking it statically links the C++
  # run time too (pkg-config --static gives -lstdc++), whose library to link
  # comes with libstdc++'s development package, not with the C compiler.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
      "libbrelk2 (= ${brelk_package_version}), libstdc++-12-dev | libstdc++-dev")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "convert .cvt containers into 8-bit BMP pictures (development files)
${brelk_about}

This package holds what programs that use the library are built with: the C
header brelk.h, the static library libbrelk.a, and the files for pkg-config
(brelk) and CMake (find_package(brelk), brelk::brelk).")

  # brelk-gdk-pixbuf, named as Debian names the loaders it ships apart from
  # their libraries (heif-gdk-pixbuf, libavif-gdk-pixbuf): the source's name
  # and -gdk-pixbuf, without "lib", which would promise a library to link.
  # Its Depends are what dpkg-shlibdeps finds the module links, and the
  # library of this same build. gdk-pixbuf's and shared-mime-info's own
  # triggers remake the loaders cache and the MIME database on install and
  # removal, so it has no maintainer script.
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME brelk-gdk-pixbuf)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})  # libbrelk.so.2
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
      "libbrelk${PROJECT_VERSION_MAJOR} (>= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "shared-mime-info, libgdk-pixbuf2.0-bin")
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_ENHANCES "eog, libgdk-pixbuf-2.0-0")
  set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "GdkPixbuf loader for brelk's .cvt containers
${brelk_about}

This package shows containers wherever pictures are read through GdkPixbuf:
image viewers such as eog open a container's first frame, and file managers
show it as the container's thumbnail (through gdk-pixbuf-thumbnailer). It
holds the loader module, the MIME type image/x-brelk of *.cvt files and the
thumbnailer entry.")
endif()
include(CPack)
if(NOT brelk_package_version STREQUAL "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
  message(FATAL_ERROR "the changelog's version ${brelk_package_version} is not the package's")
endif()
