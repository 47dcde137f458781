# Writes one of the two scripts made of the compiled library (MODULE) and
# the JavaScript interface over it (INTERFACE), with the project's VERSION:
#   KIND=package  the package's ES module, which exports that interface;
#   KIND=worker   converter.js, the body of one function, brelkWorker, whose
#                 source page.js starts as its conversion worker: the
#                 interface, then the worker's code (WORKER) that uses it.
file(READ ${MODULE} module)
file(READ ${INTERFACE} interface)
set(made "const brelk = brelkInterface(createBrelkModule, \"${VERSION}\");\n")
if(KIND STREQUAL "package")
  file(WRITE ${OUTPUT}.part
    "// brelk ${VERSION} for JavaScript, generated from the compiled library and\n"
    "// web/js/brelk_interface.js: see index.d.ts.\n"
    "${module}\n${interface}\n${made}"
    "export const { convert, frames, BrelkError, version } = brelk;\n")
elseif(KIND STREQUAL "worker")
  file(READ ${WORKER} worker)
  file(WRITE ${OUTPUT}.part
    "// Generated from the compiled library, web/js/brelk_interface.js and\n"
    "// web/worker.js: the code of the page's conversion worker, started by\n"
    "// page.js from this function's source.\n"
    "function brelkWorker() {\n${module}\n${interface}\n${made}\n${worker}\n}\n")
else()
  message(FATAL_ERROR "KIND is package or worker, not '${KIND}'")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
