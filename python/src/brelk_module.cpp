// brelk._brelk: the CPython extension under the brelk package, a thin layer
// over include/brelk.h. The package (brelk/__init__.py) turns what these
// functions return into Frame records and brelk.Error.
//
// Conversions run without the GIL. convert's frame callback copies each
// picture into C++ memory, and the Python objects are made once the library
// returns; in the main thread it takes the GIL between frames to run the
// signal handlers, so that Ctrl+C stops the conversion there. A Stream runs
// the conversion on a thread of its own and hands over one frame at a time.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "brelk.h"

#ifndef _WIN32
#include <signal.h>
#endif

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

// ---- the frames handed over ----

// Every frame the library has handed to this module's callbacks, in any
// thread, since the module was loaded. The tests read it (_frames_converted)
// to see where a closed stream or an interrupted conversion stopped drawing.
std::atomic<long long> frames_handed_over{0};

void count_frame() {
  frames_handed_over.fetch_add(1, std::memory_order_relaxed);
}

// _frames_converted() -> the frames handed to the callbacks so far.
PyObject* frames_converted(PyObject*, PyObject*) {
  return PyLong_FromLongLong(frames_handed_over.load(std::memory_order_relaxed));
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

// The interpreter's main thread, the only one whose signal handlers run.
unsigned long main_thread = 0;

struct Collected {
  std::vector<CopiedFrame> frames;
  bool out_of_memory = false;
  bool check_signals = false;  // converting in the main thread
  bool interrupted = false;    // a signal handler raised: its exception waits
  PyObject* error_type = nullptr;
  PyObject* error_value = nullptr;
  PyObject* error_traceback = nullptr;
};

// Between frames, in the main thread: the GIL briefly, for the signal
// handlers (Ctrl+C's KeyboardInterrupt). Returns true to stop.
bool signal_raised(Collected& collected) {
  if (!collected.check_signals) return false;
  PyGILState_STATE state = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() != 0;
  if (raised) {
    PyErr_Fetch(&collected.error_type, &collected.error_value, &collected.error_traceback);
    collected.interrupted = true;
  }
  PyGILState_Release(state);
  return raised;
}

int collect_frame(const brelk_frame* frame, void* user) {
  count_frame();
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
  return signal_raised(*collected) ? 1 : 0;
}

// The library's calls, each in one place.
brelk_options options_of(long long max_canvas_pixels, long long max_output_bytes) {
  return brelk_options{sizeof(brelk_options), max_canvas_pixels, max_output_bytes, 0};
}

brelk_result convert_buffer(const Py_buffer& view, const brelk_options& options,
                            brelk_frame_callback on_frame, void* user) {
  brelk_result result = BRELK_RESULT_INIT;
  brelk_convert(static_cast<const std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len),
                &options, on_frame, user, &result);
  return result;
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
  const brelk_options options = options_of(max_canvas_pixels, max_output_bytes);
  Collected collected;
  collected.check_signals = PyThread_get_thread_ident() == main_thread;
  brelk_result result = BRELK_RESULT_INIT;
  Py_BEGIN_ALLOW_THREADS;
  result = convert_buffer(buffer.view, options, collect_frame, &collected);
  Py_END_ALLOW_THREADS;
  if (collected.interrupted) {
    PyErr_Restore(collected.error_type, collected.error_value, collected.error_traceback);
    return nullptr;
  }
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

// ---- stream: one frame at a time ----

// A conversion on a thread of its own whose callback hands each frame over
// and waits until the caller has copied it: the library's bitmap and the
// copy the caller holds are the only pictures in memory, and the conversion
// stops at the next frame once the stream is closed.
struct StreamState {
  HeldBuffer buffer;
  brelk_options options{};
  std::mutex mutex;
  std::condition_variable changed;
  const brelk_frame* pending = nullptr;  // a frame waiting to be copied
  bool started = false;
  bool finished = false;  // the conversion has returned: result holds its end
  bool closing = false;   // stop at the next frame
  brelk_result result = BRELK_RESULT_INIT;
  std::thread worker;
};

struct StreamObject {
  PyObject_HEAD StreamState* state;
};

PyTypeObject* stream_type = nullptr;  // made by PyInit__brelk

int hand_over(const brelk_frame* frame, void* user) {
  count_frame();
  auto* state = static_cast<StreamState*>(user);
  std::unique_lock<std::mutex> lock(state->mutex);
  if (state->closing) return 1;
  state->pending = frame;
  state->changed.notify_all();
  state->changed.wait(lock, [state] { return state->pending == nullptr || state->closing; });
  return state->closing ? 1 : 0;
}

void convert_stream(StreamState* state) {
  const brelk_result result = convert_buffer(state->buffer.view, state->options, hand_over, state);
  std::lock_guard<std::mutex> lock(state->mutex);
  state->result = result;
  state->pending = nullptr;
  state->finished = true;
  state->changed.notify_all();
}

// Stops the conversion at its next frame and waits for its thread, without
// the GIL.
void close_stream(StreamState* state) {
  if (state == nullptr || !state->started) return;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->closing = true;
    state->changed.notify_all();
  }
  if (state->worker.joinable()) {
    Py_BEGIN_ALLOW_THREADS;
    state->worker.join();
    Py_END_ALLOW_THREADS;
  }
}

PyObject* stream_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* data = nullptr;
  long long max_canvas_pixels = 0;
  long long max_output_bytes = 0;
  if (kwargs != nullptr && PyDict_Size(kwargs) != 0) {
    PyErr_SetString(PyExc_TypeError, "Stream takes no keyword arguments");
    return nullptr;
  }
  if (!PyArg_ParseTuple(args, "OLL:Stream", &data, &max_canvas_pixels, &max_output_bytes)) {
    return nullptr;
  }
  auto* state = new (std::nothrow) StreamState;
  if (state == nullptr) return PyErr_NoMemory();
  if (PyObject_GetBuffer(data, &state->buffer.view, PyBUF_SIMPLE) != 0) {
    delete state;
    return nullptr;
  }
  state->buffer.held = true;
  state->options = options_of(max_canvas_pixels, max_output_bytes);
  auto* self = reinterpret_cast<StreamObject*>(type->tp_alloc(type, 0));
  if (self == nullptr) {
    delete state;
    return nullptr;
  }
  self->state = state;
  return reinterpret_cast<PyObject*>(self);
}

void stream_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* stream = reinterpret_cast<StreamObject*>(self);
  close_stream(stream->state);
  delete stream->state;
  type->tp_free(self);
  Py_DECREF(type);
}

// next() -> (number, width, height, bmp, palette, complete), or None once
// the conversion has ended (result() says how).
PyObject* stream_next(PyObject* self, PyObject*) {
  StreamState* state = reinterpret_cast<StreamObject*>(self)->state;
  if (state->closing) Py_RETURN_NONE;
  if (!state->started) {
    try {
      state->worker = std::thread(convert_stream, state);
    } catch (const std::exception&) {
      PyErr_SetString(PyExc_RuntimeError, "brelk: cannot start the conversion's thread");
      return nullptr;
    }
    state->started = true;
  }
  const bool in_main_thread = PyThread_get_thread_ident() == main_thread;
  for (;;) {
    bool ready = false;
    Py_BEGIN_ALLOW_THREADS;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      ready = state->changed.wait_for(lock, std::chrono::milliseconds(50), [state] {
        return state->pending != nullptr || state->finished;
      });
    }
    Py_END_ALLOW_THREADS;
    if (ready) break;
    if (in_main_thread && PyErr_CheckSignals() != 0) {
      close_stream(state);
      return nullptr;
    }
  }
  const brelk_frame* frame = state->pending;  // the worker waits while it is set
  if (frame == nullptr) Py_RETURN_NONE;
  PyObject* bmp = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(frame->bmp_size));
  PyObject* palette = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(frame->palette), 768);
  PyObject* entry = nullptr;
  if (bmp != nullptr && palette != nullptr) {
    char* into = PyBytes_AS_STRING(bmp);
    Py_BEGIN_ALLOW_THREADS;
    std::memcpy(into, frame->bmp, frame->bmp_size);
    Py_END_ALLOW_THREADS;
    entry = Py_BuildValue("(iiiOOO)", frame->number, frame->width, frame->height, bmp, palette,
                          frame->complete != 0 ? Py_True : Py_False);
  }
  Py_XDECREF(bmp);
  Py_XDECREF(palette);
  if (entry == nullptr) {
    close_stream(state);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->pending = nullptr;
    state->changed.notify_all();
  }
  return entry;
}

// result() -> (status, text, frame) of the ended conversion.
PyObject* stream_result(PyObject* self, PyObject*) {
  StreamState* state = reinterpret_cast<StreamObject*>(self)->state;
  if (!state->finished) {
    PyErr_SetString(PyExc_RuntimeError, "the conversion has not ended");
    return nullptr;
  }
  return status_tuple(state->result);
}

PyObject* stream_close(PyObject* self, PyObject*) {
  close_stream(reinterpret_cast<StreamObject*>(self)->state);
  Py_RETURN_NONE;
}

PyMethodDef stream_methods[] = {
    {"next", stream_next, METH_NOARGS,
     "next() -> (number, width, height, bmp, palette, complete), or None at the end"},
    {"result", stream_result, METH_NOARGS, "result() -> (status, text, frame) once ended"},
    {"close", stream_close, METH_NOARGS, "close(): stop converting at the next frame"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot stream_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(stream_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
    {Py_tp_methods, stream_methods},
    {Py_tp_doc,
     const_cast<char*>("Stream(data, max_canvas_pixels, max_output_bytes): a conversion handing "
                       "over one frame at a time.")},
    {0, nullptr},
};

PyType_Spec stream_spec = {"brelk._brelk.Stream", sizeof(StreamObject), 0, Py_TPFLAGS_DEFAULT,
                           stream_slots};

// convert_file(name: bytes, sync: bool = False) -> (status, text, frame, pictures, line: bytes).
PyObject* convert_file(PyObject*, PyObject* args) {
  const char* name = nullptr;
  int sync = 0;
  if (!PyArg_ParseTuple(args, "y|p:convert_file", &name, &sync)) return nullptr;
  brelk_options options = BRELK_OPTIONS_INIT;
  if (sync != 0) options.flags = BRELK_SYNC_PICTURES;
  std::vector<char> line;
  try {
    // Always room for the whole line (include/brelk.h).
    line.resize(2 * std::strlen(name) + 64);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  brelk_result result = BRELK_RESULT_INIT;
  Py_BEGIN_ALLOW_THREADS;
  brelk_convert_file(name, &options, line.data(), line.size(), &result);
  Py_END_ALLOW_THREADS;
  PyObject* head = status_tuple(result);
  if (head == nullptr) return nullptr;
  return Py_BuildValue("(Niy)", head, result.frames, line.data());
}

#ifndef _WIN32
// The ending signals of python -m brelk: the temporary picture removed, then
// the process ended by the signal, as the command ends.
void end_by_signal(int signal_number) {
  brelk_remove_temporary_files();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);  // delivered once this handler returns
}
#endif

// end_on_signals(): SIGINT, SIGTERM, SIGHUP and SIGQUIT end the process as
// they end the command, leaving no temporary picture (the module's command
// line only: Python's own handlers are replaced).
PyObject* end_on_signals(PyObject*, PyObject*) {
#ifndef _WIN32
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  sigfillset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (sigaction(signal_number, &action, nullptr) != 0) return PyErr_SetFromErrno(PyExc_OSError);
  }
#endif
  Py_RETURN_NONE;
}

PyObject* version(PyObject*, PyObject*) {
  return PyUnicode_FromString(brelk_version());
}

PyMethodDef methods[] = {
    {"convert", convert, METH_VARARGS,
     "convert(data, max_canvas_pixels, max_output_bytes) -> ((status, text, frame), frames)"},
    {"convert_file", convert_file, METH_VARARGS,
     "convert_file(name: bytes, sync: bool = False) -> ((status, text, frame), pictures, line)"},
    {"indices", indices, METH_VARARGS,
     "indices(bmp, width, height) -> the rows of bmp as a 2-D memoryview, top row first"},
    {"version", version, METH_NOARGS, "version() -> the library's version"},
    {"_frames_converted", frames_converted, METH_NOARGS,
     "_frames_converted() -> the frames the library has handed to this module since it was "
     "loaded (for the tests)"},
    {"end_on_signals", end_on_signals, METH_NOARGS,
     "end_on_signals(): the ending signals end the process as they end the command"},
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
  // The module is imported in any thread; threading knows the main one.
  PyObject* threading = PyImport_ImportModule("threading");
  if (threading == nullptr) return nullptr;
  PyObject* main = PyObject_CallMethod(threading, "main_thread", nullptr);
  Py_DECREF(threading);
  if (main == nullptr) return nullptr;
  PyObject* ident = PyObject_GetAttrString(main, "ident");
  Py_DECREF(main);
  if (ident == nullptr) return nullptr;
  main_thread = PyLong_AsUnsignedLong(ident);
  Py_DECREF(ident);
  if (PyErr_Occurred()) return nullptr;

  indices_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&indices_spec));
  if (indices_type == nullptr) return nullptr;
  stream_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&stream_spec));
  if (stream_type == nullptr) return nullptr;
  PyObject* created = PyModule_Create(&module);
  if (created == nullptr) return nullptr;
  if (PyModule_AddObjectRef(created, "Stream", reinterpret_cast<PyObject*>(stream_type)) != 0) {
    Py_DECREF(created);
    return nullptr;
  }
  return created;
}
