// The GdkPixbuf loader of .cvt containers: a program that reads pictures
// through GdkPixbuf (an image viewer, a file manager's thumbnailer) gets a
// container's first frame as an 8-bit RGBA picture, palette index 0
// transparent, and the number of frames as the pixbuf option "frames".
//
// It is a client of include/brelk.h alone. Both ways GdkPixbuf loads are
// here: the whole file at once (load) and bytes arriving in pieces
// (begin_load, load_increment, stop_load), which are gathered and converted
// when they end, as a container has no header that would tell its size
// before its table is found. The limits are lowered for a process that opens
// files it did not choose (loader_limits below).
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "brelk.h"

namespace {

// The loader's limits, lower than the command's (docs/desktop.md says why):
// a container is held whole in memory, the first frame's canvas is refused
// at its layout past max_canvas_pixels, and its bitmap (1 byte a pixel) past
// max_output_bytes, which bounds the pixbuf at 4 bytes a pixel. The frames
// after the first are only counted, within what is left of the same budget.
constexpr std::size_t max_container_bytes = std::size_t{64} << 20;  // 64 MiB
constexpr std::int64_t max_canvas_pixels = std::int64_t{1} << 26;   // 8192 x 8192
constexpr std::int64_t max_output_bytes = std::int64_t{16} << 20;   // 16 MiB

// The texts of the failures that are the loader's own, not the command's.
constexpr const char* no_frame_message = "the container holds no frame";
constexpr const char* empty_frame_message = "the first frame is empty (0 pixels)";

// What the frame callback keeps of a conversion.
struct FirstFrame {
  GdkPixbuf* pixbuf = nullptr;  // the first frame, once seen and not empty
  bool empty = false;           // ... with a width or height of 0
  bool out_of_memory = false;   // its pixbuf could not be allocated
  int frames = 0;               // frames handed over
};

// Frame 0 becomes an RGBA pixbuf: each index's colour from the palette,
// alpha 0 for index 0 and 255 for every other. Later frames are counted.
int keep_first_frame(const brelk_frame* frame, void* user) {
  auto& kept = *static_cast<FirstFrame*>(user);
  ++kept.frames;
  if (frame->number != 0) return 0;
  if (frame->width <= 0 || frame->height <= 0) {
    kept.empty = true;
    return 1;
  }
  kept.pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, frame->width, frame->height);
  if (kept.pixbuf == nullptr) {
    kept.out_of_memory = true;
    return 1;
  }
  guint32 colours[256];  // RGBA in memory order, as the pixbuf's bytes
  for (int index = 0; index < 256; ++index) {
    const std::uint8_t* rgb = frame->palette + 3 * index;
    const guint8 rgba[4] = {rgb[0], rgb[1], rgb[2], static_cast<guint8>(index == 0 ? 0 : 255)};
    std::memcpy(&colours[index], rgba, 4);
  }
  guint8* pixels = gdk_pixbuf_get_pixels(kept.pixbuf);
  const auto rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(kept.pixbuf));
  const auto width = static_cast<std::size_t>(frame->width);
  for (int y = 0; y < frame->height; ++y) {
    const std::uint8_t* row = frame->indices + frame->stride * y;
    guint8* out = pixels + rowstride * static_cast<std::size_t>(y);
    for (std::size_t x = 0; x < width; ++x) std::memcpy(out + 4 * x, &colours[row[x]], 4);
  }
  return 0;
}

void set_error(GError** error, GdkPixbufError code, const char* message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
}

void set_too_large(GError** error) {
  set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
            brelk_status_message(BRELK_FILE_TOO_LARGE));
}

void set_out_of_memory(GError** error) {
  set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, brelk_status_message(BRELK_OUT_OF_MEMORY));
}

// Converts the container and gives its first frame, or null with `error`
// set: the command's text for its failures. A first frame cut short by a bad
// page block ID is given as the pieces drawn before it, as the command keeps
// its picture; a later frame's failure ends the count and nothing else.
GdkPixbuf* convert_first_frame(const std::vector<std::uint8_t>& container, GError** error) {
  brelk_options options = BRELK_OPTIONS_INIT;
  options.max_canvas_pixels = max_canvas_pixels;
  options.max_output_bytes = max_output_bytes;
  brelk_result result = BRELK_RESULT_INIT;
  FirstFrame kept;
  brelk_convert(container.data(), container.size(), &options, keep_first_frame, &kept, &result);
  if (kept.out_of_memory) {
    set_out_of_memory(error);
    return nullptr;
  }
  if (kept.pixbuf != nullptr) {
    char frames[16];
    std::snprintf(frames, sizeof frames, "%d", kept.frames);
    gdk_pixbuf_set_option(kept.pixbuf, "frames", frames);
    return kept.pixbuf;
  }
  if (kept.empty) {
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, empty_frame_message);
  } else if (result.status == BRELK_OK) {
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, no_frame_message);
  } else if (result.status == BRELK_OUT_OF_MEMORY) {
    set_out_of_memory(error);
  } else {
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, brelk_status_message(result.status));
  }
  return nullptr;
}

// The whole file: its size checked first when it has one (a regular file),
// then read to its end or past the limit (a pipe).
GdkPixbuf* load(FILE* file, GError** error) {
  struct stat status {};
  if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uintmax_t>(status.st_size) > max_container_bytes) {
    set_too_large(error);
    return nullptr;
  }
  try {
    std::vector<std::uint8_t> container;
    std::uint8_t chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
      if (got > max_container_bytes - container.size()) {
        set_too_large(error);
        return nullptr;
      }
      container.insert(container.end(), chunk, chunk + got);
    }
    if (std::ferror(file)) {
      set_error(error, GDK_PIXBUF_ERROR_FAILED, brelk_status_message(BRELK_FILE_OPEN_ERROR));
      return nullptr;
    }
    return convert_first_frame(container, error);
  } catch (const std::bad_alloc&) {
    set_out_of_memory(error);
    return nullptr;
  }
}

// An incremental load: the bytes so far and the program's callbacks.
struct Increments {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  std::vector<std::uint8_t> container;
};

gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                    GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  auto* increments =
      new (std::nothrow) Increments{size_func, prepared_func, updated_func, user_data, {}};
  if (increments == nullptr) set_out_of_memory(error);
  return increments;
}

gboolean load_increment(gpointer context, const guchar* bytes, guint size, GError** error) {
  auto& increments = *static_cast<Increments*>(context);
  if (size > max_container_bytes - increments.container.size()) {
    set_too_large(error);
    return FALSE;
  }
  try {
    increments.container.insert(increments.container.end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    set_out_of_memory(error);
    return FALSE;
  }
  return TRUE;
}

// The bytes have ended: the picture's size is offered to the program (which
// may ask for none by setting a side to 0), then the whole picture is
// prepared and updated at once.
gboolean stop_load(gpointer context, GError** error) {
  auto* increments = static_cast<Increments*>(context);
  GdkPixbuf* pixbuf = convert_first_frame(increments->container, error);
  gboolean loaded = pixbuf != nullptr;
  if (loaded) {
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    if (increments->size_func != nullptr)
      increments->size_func(&width, &height, increments->user_data);
    if (width != 0 && height != 0) {
      if (increments->prepared_func != nullptr) {
        increments->prepared_func(pixbuf, nullptr, increments->user_data);
      }
      if (increments->updated_func != nullptr) {
        increments->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                                 gdk_pixbuf_get_height(pixbuf), increments->user_data);
      }
    }
    g_object_unref(pixbuf);
  }
  delete increments;
  return loaded;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
  module->load = load;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

// A container has no magic bytes (its table is found by a search), so the
// format declares no signature: programs find it by its MIME type, which
// shared-mime-info gives every *.cvt name (desktop/brelk-mime.xml).
void fill_info(GdkPixbufFormat* info) {
  static GdkPixbufModulePattern signature[] = {{nullptr, nullptr, 0}};
  static const gchar* mime_types[] = {"image/x-brelk", nullptr};
  static const gchar* extensions[] = {"cvt", nullptr};
  info->name = const_cast<gchar*>("brelk");
  info->signature = signature;
  info->description = const_cast<gchar*>("brelk .cvt container (first frame)");
  info->mime_types = const_cast<gchar**>(mime_types);
  info->extensions = const_cast<gchar**>(extensions);
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
