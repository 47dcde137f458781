# Run by cpack once the files are installed into its staging folder, before
# it packs them (CPACK_PRE_BUILD_SCRIPTS): every file time later than the
# newest changelog entry becomes that time, so that two builds of one commit
# pack the same bytes (the DEB generator clamps its own times with
# SOURCE_DATE_EPOCH too; the zip takes the files' own).
execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -newermt
                        @${CPACK_BRELK_SOURCE_DATE_EPOCH} -exec touch -h -d
                        @${CPACK_BRELK_SOURCE_DATE_EPOCH} {} +
                RESULT_VARIABLE brelk_failed)
if(brelk_failed)
  message(FATAL_ERROR "the file times in ${CPACK_TEMPORARY_INSTALL_DIRECTORY} could not be set")
endif()
