# The man page brelk.1, made at build time from its scdoc source
# docs/brelk.1.scd, which the README and docs/ point to instead of repeating
# it. scdoc (Debian's scdoc, 50 kB, no dependencies) is made for man pages
# alone, where pandoc would bring 170 MB to every machine that builds the
# demo. The page names the project's version and, as its date, the day of the
# newest section of CHANGELOG.md, so that the same sources give the same page.
# Included by cmake/packages.cmake with brelk_package_dir and
# brelk_source_date_epoch (the changelog's day, which scdoc prints as the
# page's date) set; gives brelk_manual, the page's path in the build folder.
find_program(BRELK_SCDOC scdoc)
if(NOT BRELK_SCDOC)
  message(FATAL_ERROR "scdoc not found: install Debian's scdoc, which makes the man page")
endif()

set(brelk_manual_source ${brelk_package_dir}/brelk.1.scd)
set(brelk_manual ${brelk_package_dir}/brelk.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/brelk.1.scd ${brelk_manual_source} @ONLY)
add_custom_command(OUTPUT ${brelk_manual}
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${brelk_source_date_epoch}
          sh -c "\"$0\" < \"$1\" > \"$2.new\" && mv \"$2.new\" \"$2\"" ${BRELK_SCDOC} ${brelk_manual_source} ${brelk_manual}
  DEPENDS ${brelk_manual_source} VERBATIM)
