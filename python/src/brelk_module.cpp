// brelk._brelk: the CPython extension under the brelk package, a thin layer
// over include/brelk.h. The package (brelk/__init__.py) turns what these
// functions return into Frame records and brelk.Error.
//
// Conversions run without the GIL: the frame callback copies each picture
// into C++ memory, and the Python objects are made once the library returns.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "brelk.h"

namespace {

// Each status and its name in brelk.Error.status.
struct StatusName {
  brelk_status status;
  const char* name;
};
constexpr StatusName kStatusNames[] = {
    {BRELK_OK, "ok"},
    {BRELK_TABLE_NOT_FOUND, "table_not_found"},
    {BRELK_ID_ERROR, "id_error"},
    {BRELK_CANVAS_TOO_LARGE, "canvas_too_large"},
    {BRELK_DRAWING_TOO_LARGE, "drawing_too_large"},
    {BRELK_OUTPUT_TOO_LARGE, "output_too_large"},
    {BRELK_FILE_TOO_LARGE, "file_too_large"},
    {BRELK_OUT_OF_MEMORY, "out_of_memory"},
    {BRELK_FILE_OPEN_ERROR, "file_open_error"},
    {BRELK_FILE_CREATE_ERROR, "file_create_error"},
    {BRELK_FILE_WRITE_ERROR, "file_write_error"},
    {BRELK_STOPPED, "stopped"},
    {BRELK_INVALID_ARGUMENT, "invalid_argument"},
};

const char* name_of(brelk_status status) {
  for (const StatusName& entry : kStatusNames) {
    if (entry.status == status) return entry.name;
  }
  return "unknown";
}

// (status name, fixed text, frame or None): the head of both results.
PyObject* status_tuple(const brelk_result& result) {
  PyObject* frame = nullptr;
  if (result.frame >= 0) {
    frame = PyLong_FromLong(result.frame);
  } else {
    frame = Py_NewRef(Py_None);
  }
  if (frame == nullptr) return nullptr;
  return Py_BuildValue("(ssN)", name_of(result.status), brelk_status_message(result.status), frame);
}

// ---- indices: a read-only 2-D view of a picture's rows inside its bytes ----

// Exports the rows of a bitmap (stored bottom first) top row first: the
// buffer starts at the top row and steps back one row at a time (a negative
// stride). Only consumers that take strides get it when rows are not
// contiguous; a plain request would read past the bitmap's end.
struct IndicesObject {
  PyObject_HEAD PyObject* bmp;  // the bytes object holding the rows
  const char* top_row;
  Py_ssize_t shape[2];
  Py_ssize_t strides[2];
};

PyTypeObject* indices_type = nullptr;  // made by PyInit__brelk

void indices_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<IndicesObject*>(self)->bmp);
  type->tp_free(self);
  Py_DECREF(type);
}

int indices_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  auto* indices = reinterpret_cast<IndicesObject*>(self);
  view->obj = nullptr;
  if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
    PyErr_SetString(PyExc_BufferError, "a frame's indices are read-only");
    return -1;
  }
  const Py_ssize_t height = indices->shape[0];
  const Py_ssize_t width = indices->shape[1];
  const bool contiguous = height <= 1 || width == 0;
  constexpr int kContiguityFlags =
      (PyBUF_C_CONTIGUOUS | PyBUF_F_CONTIGUOUS | PyBUF_ANY_CONTIGUOUS) & ~PyBUF_STRIDES;
  if (!contiguous &&
      ((flags & PyBUF_STRIDES) != PyBUF_STRIDES || (flags & kContiguityFlags) != 0)) {
    PyErr_SetString(PyExc_BufferError,
                    "a frame's indices are stored bottom row first: take them with strides");
    return -1;
  }
  view->buf = const_cast<char*>(indices->top_row);
  view->obj = Py_NewRef(self);
  view->len = width * height;
  view->itemsize = 1;
  view->readonly = 1;
  view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char*>("B") : nullptr;
  view->ndim = 2;
  view->shape = (flags & PyBUF_ND) == PyBUF_ND ? indices->shape : nullptr;
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? indices->strides : nullptr;
  if (view->shape == nullptr) view->ndim = 1;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

PyType_Slot indices_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(indices_dealloc)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(indices_getbuffer)},
    {Py_tp_doc, const_cast<char*>("The rows of a frame's bitmap, exported top row first.")},
    {0, nullptr},
};

PyType_Spec indices_spec = {"brelk._brelk.Indices", sizeof(IndicesObject), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, indices_slots};

// indices(bmp, width, height) -> memoryview: the picture's indices, shape
// (height, width), top row first, over the bitmap bytes `bmp` (whose last
// width x height bytes are the rows, bottom row first).
PyObject* indices(PyObject*, PyObject* args) {
  PyObject* bmp = nullptr;
  Py_ssize_t width = 0;
  Py_ssize_t height = 0;
  if (!PyArg_ParseTuple(args, "O!nn:indices", &PyBytes_Type, &bmp, &width, &height)) {
    return nullptr;
  }
  const Py_ssize_t size = PyBytes_GET_SIZE(bmp);
  if (width < 0 || height < 0 || (height != 0 && width > size / height)) {
    PyErr_SetString(PyExc_ValueError, "the bitmap is smaller than width x height");
    return nullptr;
  }
  auto* exporter = PyObject_New(IndicesObject, indices_type);
  if (exporter == nullptr) return nullptr;
  exporter->bmp = Py_NewRef(bmp);
  const char* pixels = PyBytes_AS_STRING(bmp) + (size - width * height);
  exporter->top_row = pixels + (height > 0 ? (height - 1) * width : 0);
  exporter->shape[0] = height;
  exporter->shape[1] = width;
  exporter->strides[0] = -width;
  exporter->strides[1] = 1;
  PyObject* view = PyMemoryView_FromObject(reinterpret_cast<PyObject*>(exporter));
  Py_DECREF(exporter);
  return view;
}

// ---- convert ----

// A frame copied out of the callback, before the GIL is back.
struct CopiedFrame {
  int number;
  int width;
  int height;
  bool complete;
  std::vector<std::uint8_t> bmp;
  std::array<std::uint8_t, 768> palette;
};

struct Collected {
  std::vector<CopiedFrame> frames;
  bool out_of_memory = false;
};

int collect_frame(const brelk_frame* frame, void* user) {
  auto* collected = static_cast<Collected*>(user);
  try {
    CopiedFrame copy{frame->number,
                     frame->width,
                     frame->height,
                     frame->complete != 0,
                     std::vector<std::uint8_t>(frame->bmp, frame->bmp + frame->bmp_size),
                     {}};
    std::memcpy(copy.palette.data(), frame->palette, copy.palette.size());
    collected->frames.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    collected->out_of_memory = true;
    return 1;
  }
  return 0;
}

// Owns a buffer taken from a bytes-like object for as long as it lives.
struct HeldBuffer {
  Py_buffer view{};
  bool held = false;
  ~HeldBuffer() {
    if (held) PyBuffer_Release(&view);
  }
};

// convert(data, max_canvas_pixels, max_output_bytes) -> (status, text,
// frame, [(number, width, height, bmp, palette, complete), ...]).
PyObject* convert(PyObject*, PyObject* args) {
  PyObject* data = nullptr;
  long long max_canvas_pixels = 0;
  long long max_output_bytes = 0;
  if (!PyArg_ParseTuple(args, "OLL:convert", &data, &max_canvas_pixels, &max_output_bytes)) {
    return nullptr;
  }
  HeldBuffer buffer;
  // A contiguous buffer, held (bytearray and mmap cannot be resized or
  // closed meanwhile) while the conversion reads it without the GIL.
  if (PyObject_GetBuffer(data, &buffer.view, PyBUF_SIMPLE) != 0) return nullptr;
  buffer.held = true;
  const brelk_options options{sizeof(brelk_options), max_canvas_pixels, max_output_bytes};
  Collected collected;
  brelk_result result = BRELK_RESULT_INIT;
  Py_BEGIN_ALLOW_THREADS;
  brelk_convert(static_cast<const std::uint8_t*>(buffer.view.buf),
                static_cast<std::size_t>(buffer.view.len), &options, collect_frame, &collected,
                &result);
  Py_END_ALLOW_THREADS;
  if (collected.out_of_memory) {
    result.status = BRELK_OUT_OF_MEMORY;
    result.frame = -1;
  }

  PyObject* frames = PyList_New(0);
  if (frames == nullptr) return nullptr;
  for (CopiedFrame& frame : collected.frames) {
    PyObject* entry = Py_BuildValue(
        "(iiiy#y#O)", frame.number, frame.width, frame.height,
        reinterpret_cast<const char*>(frame.bmp.data()), static_cast<Py_ssize_t>(frame.bmp.size()),
        reinterpret_cast<const char*>(frame.palette.data()),
        static_cast<Py_ssize_t>(frame.palette.size()), frame.complete ? Py_True : Py_False);
    // Each picture lives once in C++ memory and once in Python's at most.
    std::vector<std::uint8_t>().swap(frame.bmp);
    if (entry == nullptr || PyList_Append(frames, entry) != 0) {
      Py_XDECREF(entry);
      Py_DECREF(frames);
      return nullptr;
    }
    Py_DECREF(entry);
  }
  PyObject* head = status_tuple(result);
  if (head == nullptr) {
    Py_DECREF(frames);
    return nullptr;
  }
  return Py_BuildValue("(NN)", head, frames);
}

// convert_file(name: bytes) -> (status, text, frame, pictures, line: bytes).
PyObject* convert_file(PyObject*, PyObject* args) {
  const char* name = nullptr;
  if (!PyArg_ParseTuple(args, "y:convert_file", &name)) return nullptr;
  std::vector<char> line;
  try {
    // Always room for the whole line (include/brelk.h).
    line.resize(2 * std::strlen(name) + 64);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  brelk_result result = BRELK_RESULT_INIT;
  Py_BEGIN_ALLOW_THREADS;
  brelk_convert_file(name, nullptr, line.data(), line.size(), &result);
  Py_END_ALLOW_THREADS;
  PyObject* head = status_tuple(result);
  if (head == nullptr) return nullptr;
  return Py_BuildValue("(Niy)", head, result.frames, line.data());
}

PyObject* version(PyObject*, PyObject*) {
  return PyUnicode_FromString(brelk_version());
}

PyMethodDef methods[] = {
    {"convert", convert, METH_VARARGS,
     "convert(data, max_canvas_pixels, max_output_bytes) -> ((status, text, frame), frames)"},
    {"convert_file", convert_file, METH_VARARGS,
     "convert_file(name: bytes) -> ((status, text, frame), pictures, line)"},
    {"indices", indices, METH_VARARGS,
     "indices(bmp, width, height) -> the rows of bmp as a 2-D memoryview, top row first"},
    {"version", version, METH_NOARGS, "version() -> the library's version"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "brelk._brelk",
    "The C library of include/brelk.h; use the brelk package, not this module.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__brelk(void) {
  indices_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&indices_spec));
  if (indices_type == nullptr) return nullptr;
  return PyModule_Create(&module);
}
