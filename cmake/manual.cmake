# The man page brelk.1, made at build time from its scdoc source
# docs/brelk.1.scd, which the README and docs/ point to instead of repeating
# it. scdoc (Debian's scdoc, 50 kB, no dependencies) is made for man pages
# alone, where pandoc would bring 170 MB to every machine that builds the
# demo. The page names the project's version and, as its date, the day of the
# newest section of CHANGELOG.md, so that the same sources give the same page.
# Included by cmake/packages.cmake with brelk_package_dir and the changelog's
# brelk_year, brelk_month and brelk_day (numbers) set; gives
# brelk_manual, the page's path in the build folder.
find_program(BRELK_SCDOC scdoc)
if(NOT BRELK_SCDOC)
  message(FATAL_ERROR "scdoc not found: install Debian's scdoc, which makes the man page")
endif()

# The changelog's day as seconds since 1970 (SOURCE_DATE_EPOCH, which scdoc
# prints as the page's date): days from the civil date, March-based years.
set(brelk_y ${brelk_year})
if(brelk_month LESS_EQUAL 2)
  math(EXPR brelk_y "${brelk_y} - 1")
  math(EXPR brelk_shifted_month "${brelk_month} + 9")
else()
  math(EXPR brelk_shifted_month "${brelk_month} - 3")
endif()
math(EXPR brelk_epoch "(365 * ${brelk_y} + ${brelk_y} / 4 - ${brelk_y} / 100 + ${brelk_y} / 400
  + (153 * ${brelk_shifted_month} + 2) / 5 + ${brelk_day} - 1 - 719468) * 86400")

set(brelk_manual_source ${brelk_package_dir}/brelk.1.scd)
set(brelk_manual ${brelk_package_dir}/brelk.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/brelk.1.scd ${brelk_manual_source} @ONLY)
add_custom_command(OUTPUT ${brelk_manual}
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${brelk_epoch}
          sh -c "\"$0\" < \"$1\" > \"$2.new\" && mv \"$2.new\" \"$2\"" ${BRELK_SCDOC} ${brelk_manual_source} ${brelk_manual}
  DEPENDS ${brelk_manual_source} VERBATIM)
