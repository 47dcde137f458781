# Writes a module-definition file: the LIBRARY line naming the DLL, then the
# exports the linker listed.
#   cmake -DEXPORTS=linker.def -DDEF=out.def -DDLL=libbrelk.dll -P def-file.cmake
file(READ "${EXPORTS}" exports)
file(WRITE "${DEF}" "LIBRARY ${DLL}\n${exports}")
