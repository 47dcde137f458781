/* brelk: converts .cvt containers into 8-bit BMP pictures, one per frame.
 *
 * A .cvt container is a memory image of 128 x 128 pages of palette indices
 * (raw or packed), 15-bit palettes and frame entries, each frame built from
 * rectangular pieces cut from those pages. brelk turns every frame entry, at
 * most 100, into one uncompressed 8-bit BMP picture with a 256-colour table,
 * exactly as the `brelk` command writes it.
 *
 * The interface is C99 and C++ alike. It holds no global state: any number
 * of threads may call any function at once, on different containers. No
 * function prints, installs a signal handler or ends the process, and no
 * exception crosses it; every failure is a status.
 *
 * Link with -lbrelk (pkg-config brelk; CMake: find_package(brelk) and the
 * target brelk::brelk, or brelk::brelk_static).
 */
#ifndef BRELK_H
#define BRELK_H

#include <stddef.h>
#include <stdint.h>

/* The project's version. brelk_version() gives the library's own at run time. */
#define BRELK_VERSION_MAJOR 1
#define BRELK_VERSION_MINOR 1
#define BRELK_VERSION_PATCH 0

#if defined(_WIN32) && defined(BRELK_BUILDING_DLL)
#define BRELK_API __declspec(dllexport)
#elif defined(__GNUC__) && defined(BRELK_BUILDING_LIBRARY)
#define BRELK_API __attribute__((visibility("default")))
#else
#define BRELK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How a conversion ended. Each failure's text is what the command prints for
 * it (brelk_status_message). */
typedef enum brelk_status {
  BRELK_OK = 0,
  BRELK_TABLE_NOT_FOUND,   /* "table not found!": no address table in the container */
  BRELK_ID_ERROR,          /* "ID error!": a page block neither raw (2) nor packed (3) */
  BRELK_CANVAS_TOO_LARGE,  /* "canvas too large!": a canvas past the canvas limit */
  BRELK_DRAWING_TOO_LARGE, /* "drawing too large!": pieces asking for too much drawing */
  BRELK_OUTPUT_TOO_LARGE,  /* "output too large!": a frame past the output budget */
  BRELK_FILE_TOO_LARGE,    /* "file too large!": a container past 2 GiB - 1 byte */
  BRELK_OUT_OF_MEMORY,     /* "out of memory." */
  BRELK_FILE_OPEN_ERROR,   /* "file open error!"   (brelk_convert_file only) */
  BRELK_FILE_CREATE_ERROR, /* "file create error!" (brelk_convert_file only) */
  BRELK_FILE_WRITE_ERROR,  /* "file write error!"  (brelk_convert_file only) */
  BRELK_STOPPED,           /* the frame callback returned non-zero */
  BRELK_INVALID_ARGUMENT   /* a null pointer where one is needed */
} brelk_status;

/* One converted frame, as the callback of brelk_convert sees it. Every
 * pointer is a view into memory brelk owns, valid until the callback
 * returns; copy what must live longer. */
typedef struct brelk_frame {
  int number;             /* 0 for the first frame (NAME.bmp), n for NAMEn.bmp */
  int width, height;      /* canvas in pixels; width a multiple of 4 (0 x 0 possible) */
  const uint8_t *bmp;     /* the picture file, byte for byte what `brelk` writes */
  size_t bmp_size;        /* 1078 + width x height */
  const uint8_t *indices; /* the top row's first palette index, inside bmp */
  ptrdiff_t stride;       /* bytes from a row to the row below it: -width, as rows are
                             stored bottom first */
  const uint8_t *palette; /* 256 colours, 3 bytes each: red, green, blue, the values of
                             the colour table (5-bit intensities shifted left by 3) */
  int complete;           /* 0 for the picture of a frame stopped by BRELK_ID_ERROR: it
                             holds the pieces drawn before the bad page block */
} brelk_frame;

/* Called once per frame, in frame order. Return 0 to go on; any other value
 * stops the conversion, which then returns BRELK_STOPPED. */
typedef int (*brelk_frame_callback)(const brelk_frame *frame, void *user);

/* Limits that a caller may lower; the command's limits are the defaults and
 * the most allowed. Zero-initialise the record (or pass NULL) for the
 * defaults. */
typedef struct brelk_options {
  int64_t max_canvas_pixels; /* 0 for the default 2^28; a larger value counts as the default */
  int64_t max_output_bytes;  /* 0 for the default 1 GiB; likewise */
} brelk_options;

typedef struct brelk_result {
  brelk_status status;
  int frame;  /* the frame number the status is about, -1 for none */
  int frames; /* frames handed to the callback (brelk_convert_file: pictures written) */
} brelk_result;

/* Converts the container of `size` bytes at `container`, handing every frame
 * to `on_frame` (which may be NULL: the frames are then converted and
 * counted). `options` may be NULL. Touches no file.
 *
 * A frame stopped by a bad page block ID is handed over with complete = 0,
 * then the call returns BRELK_ID_ERROR with that frame's number. A frame
 * refused for its canvas, its drawing or the output budget is not handed
 * over; `frame` names it. BRELK_TABLE_NOT_FOUND and BRELK_FILE_TOO_LARGE
 * name no frame (-1). `container` may be NULL only when `size` is 0. */
BRELK_API brelk_result brelk_convert(const uint8_t *container, size_t size,
                                     const brelk_options *options, brelk_frame_callback on_frame,
                                     void *user);

/* Does what the command `brelk NAME` does, without printing: `name` is the
 * command's argument (UTF-8 on Windows), cut at the first '.' of its last
 * component; NAME.cvt is read and every frame written beside it as NAME.bmp,
 * NAME1.bmp, ... NAME99.bmp, each whole or not at all (through a temporary
 * file renamed over the picture's name). `frames` counts the pictures
 * written, the partial picture of BRELK_ID_ERROR included.
 *
 * `line` receives the line the command prints, without its line break
 * ("NAME.cvt:" on success, "NAME.cvt:ID error!", "file open error![NAME.cvt]"
 * ...), cut to line_size - 1 bytes and always terminated when line_size is
 * not 0. A buffer of 2 x strlen(name) + 64 bytes always holds the whole line.
 * `line` may be NULL when line_size is 0. */
BRELK_API brelk_result brelk_convert_file(const char *name, char *line, size_t line_size);

/* The command's fixed text for `status`: "table not found!", "ID error!",
 * ... without the bracketed file name or the line break; "" for BRELK_OK,
 * "stopped" and "invalid argument" for the two statuses the command never
 * meets, and "unknown status" for a value outside the enumeration. */
BRELK_API const char *brelk_status_message(brelk_status status);

/* The library's version, "MAJOR.MINOR.PATCH". */
BRELK_API const char *brelk_version(void);

#ifdef __cplusplus
}
#endif

#endif /* BRELK_H */
