# Writes converter.js: the compiled converter (MODULE) and the worker's code
# (WORKER) as the body of one function, brelkWorker, whose source page.js
# starts as a worker.
file(READ ${MODULE} module)
file(READ ${WORKER} worker)
file(WRITE ${OUTPUT}.part "// Generated from web/worker.js and the compiled converter: the code of the\n"
  "// page's conversion worker, started by page.js from this function's source.\n"
  "function brelkWorker() {\n${module}\n${worker}\n}\n")
file(RENAME ${OUTPUT}.part ${OUTPUT})
