# Fails when the named seeds in fuzz/corpus/ are not what make_container seeds
# builds (the files named by a hash are fuzzing's finds and stay as they are).
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${MAKE_CONTAINER} seeds ${WORK}/conversion ${WORK}/page_decoder
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_container seeds failed")
endif()
foreach(harness conversion page_decoder)
  file(GLOB built RELATIVE ${WORK}/${harness} ${WORK}/${harness}/*)
  file(GLOB committed RELATIVE ${CORPUS}/${harness} ${CORPUS}/${harness}/*)
  list(FILTER committed EXCLUDE REGEX "^[0-9a-f]+$")
  list(SORT built)
  list(SORT committed)
  if(NOT built STREQUAL committed)
    message(FATAL_ERROR "fuzz/corpus/${harness} names [${committed}], make_container seeds "
                        "[${built}]; run make_container seeds fuzz/corpus/conversion "
                        "fuzz/corpus/page_decoder and remove the stale ones")
  endif()
  foreach(name IN LISTS built)
    file(SHA256 ${WORK}/${harness}/${name} rebuilt)
    file(SHA256 ${CORPUS}/${harness}/${name} kept)
    if(NOT rebuilt STREQUAL kept)
      message(FATAL_ERROR "fuzz/corpus/${harness}/${name} differs from what make_container "
                          "seeds builds; run it")
    endif()
  endforeach()
endforeach()
