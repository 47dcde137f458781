/* brelk: converts .cvt containers into 8-bit BMP pictures, one per frame.
 *
 * A .cvt container is a memory image of 128 x 128 pages of palette indices
 * (raw or packed), 15-bit palettes and frame entries, each frame built from
 * rectangular pieces cut from those pages. brelk turns every frame entry, at
 * most 100, into one uncompressed 8-bit BMP picture with a 256-colour table,
 * exactly as the `brelk` command writes it.
 *
 * The interface is C99 and C++ alike. Any number of threads may call any
 * function at once, on different containers or the same one. No function
 * prints, installs a signal handler, changes a signal's disposition or ends
 * the process, and no exception crosses it; every failure is a status.
 *
 * The one state the library keeps for the whole process is the table of
 * temporary picture files that brelk_convert_file is writing at this moment
 * (brelk_remove_temporary_files removes them). It holds 64 files; a 65th
 * picture stored at the same moment, by a 65th thread, waits until one of
 * the others is in place.
 *
 * Records grow at the end. brelk_options and brelk_result carry their size
 * as the caller was built (set it with BRELK_OPTIONS_INIT and
 * BRELK_RESULT_INIT): the library reads and writes only what that size
 * holds, so a program built against this header (or against 2.0's, whose
 * brelk_options ends before `flags`) runs with every later 2.x library, and
 * one built against a later header runs with this library as long as it
 * leaves the fields this library does not know at zero.
 * brelk_frame carries the size the library was built with, so a callback
 * can tell whether a field newer than this header is there.
 *
 * Link with -lbrelk (pkg-config brelk; CMake: find_package(brelk 2) and the
 * target brelk::brelk, or brelk::brelk_static).
 */
#ifndef BRELK_H
#define BRELK_H

#include <stddef.h>
#include <stdint.h>

/* The project's version. brelk_version() gives the library's own at run time. */
#define BRELK_VERSION_MAJOR 2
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
  BRELK_INVALID_ARGUMENT   /* a null pointer where one is needed, a negative limit, or a
                              record whose size this library cannot take */
} brelk_status;

/* One converted frame, as the callback of brelk_convert sees it. Every
 * pointer is a view into memory brelk owns, valid until the callback
 * returns; copy what must live longer. */
typedef struct brelk_frame {
  size_t size;            /* sizeof(brelk_frame) as the library was built: a field past
                             it is not there */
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

/* Called once per frame, in frame order, on the thread that called
 * brelk_convert. Return 0 to go on; any other value stops the conversion,
 * which then returns BRELK_STOPPED with that frame's number (also for the
 * partial frame of BRELK_ID_ERROR). A callback must not throw and must not
 * longjmp out: a C++ exception that leaves one anyway stops the conversion
 * as a non-zero return does, and is lost. */
typedef int (*brelk_frame_callback)(const brelk_frame *frame, void *user);

/* Limits that a caller may lower; the command's limits are the defaults and
 * the most allowed. Start from BRELK_OPTIONS_INIT, or pass NULL for the
 * defaults. */
typedef struct brelk_options {
  size_t size;               /* sizeof(brelk_options) as the caller was built */
  int64_t max_canvas_pixels; /* 0 for the default 2^28; a larger value counts as the
                                default; negative is BRELK_INVALID_ARGUMENT */
  int64_t max_output_bytes;  /* 0 for the default 1 GiB; likewise */
  /* 2.1 */
  uint32_t flags; /* BRELK_SYNC_PICTURES, or 0; an unknown flag is BRELK_INVALID_ARGUMENT */
} brelk_options;
#define BRELK_OPTIONS_INIT {sizeof(brelk_options), 0, 0, 0}

/* brelk_convert_file: every picture reaches the disk before it is renamed
 * over its name (fdatasync; FlushFileBuffers on Windows), and the folder's
 * entries after the renames (fsync of the folder; Windows has no such call
 * for a folder). Without it a picture is renamed into place as soon as it is
 * written, as most programs do: whole or not at all against a failure, a
 * signal or a crash of the program, but not against a power loss or a disk
 * failing after the run. A failed sync is BRELK_FILE_WRITE_ERROR and leaves
 * what stood at the name. brelk_convert, which writes no file, ignores it. */
#define BRELK_SYNC_PICTURES 0x1u

/* What a call did, beyond its status. Start from BRELK_RESULT_INIT. */
typedef struct brelk_result {
  size_t size;         /* sizeof(brelk_result) as the caller was built */
  brelk_status status; /* the status the call returned */
  int frame;           /* the frame number the status is about, -1 for none */
  int frames;          /* frames handed to the callback (brelk_convert_file: pictures
                          written) */
} brelk_result;
#define BRELK_RESULT_INIT {sizeof(brelk_result), BRELK_OK, -1, 0}

/* Both conversions return their status and, where `result` is not NULL, also
 * write it there with the frame it names and the count of frames. A record
 * (options or result) whose size is smaller than 2.0's, larger than 4096
 * bytes, or larger than this header's with a byte past this header's record
 * that is not zero, is BRELK_INVALID_ARGUMENT; nothing is converted
 * then, and a result record that is itself refused is left untouched.
 *
 * The statuses that name no frame (frame -1): BRELK_OK, BRELK_TABLE_NOT_FOUND,
 * BRELK_FILE_TOO_LARGE, BRELK_FILE_OPEN_ERROR, BRELK_INVALID_ARGUMENT, and
 * BRELK_OUT_OF_MEMORY when no frame was being converted (the container itself,
 * or the names, did not fit). Every other status names its frame. */

/* Converts the container of `size` bytes at `container`, handing every frame
 * to `on_frame` (which may be NULL: the frames are then converted and
 * counted). Touches no file and starts no thread.
 *
 * A frame stopped by a bad page block ID is handed over with complete = 0,
 * then the call returns BRELK_ID_ERROR with that frame's number. A frame
 * refused for its canvas, its drawing or the output budget is not handed
 * over; `frame` names it. `container` may be NULL only when `size` is 0. */
BRELK_API brelk_status brelk_convert(const uint8_t *container, size_t size,
                                     const brelk_options *options,
                                     brelk_frame_callback on_frame, void *user,
                                     brelk_result *result);

/* Does what the command `brelk NAME` does, without printing: `name` is the
 * command's argument (UTF-8 on Windows), cut at the first '.' of its last
 * component; NAME.cvt is read and every frame written beside it as NAME.bmp,
 * NAME1.bmp, ... NAME99.bmp, each whole or not at all (through a temporary
 * file ".brelk-XXXXXXXXXX.tmp" renamed over the picture's name). `frames`
 * counts the pictures written, the partial picture of BRELK_ID_ERROR
 * included. `options` lowers the limits as for brelk_convert.
 *
 * A file-size limit (RLIMIT_FSIZE) reached while writing is
 * BRELK_FILE_WRITE_ERROR, without SIGXFSZ reaching the process. Every
 * picture is drawn and stored on the calling thread; the call starts no
 * thread, so the caller's signal handlers run only on the caller's threads.
 *
 * `line` receives the line the command prints, without its line break
 * ("NAME.cvt:" on success, "NAME.cvt:ID error!", "file open error![NAME.cvt]"
 * ...), cut to line_size - 1 bytes and always terminated when line_size is
 * not 0. A buffer of 2 x strlen(name) + 64 bytes always holds the whole line.
 * `line` may be NULL when line_size is 0. */
BRELK_API brelk_status brelk_convert_file(const char *name, const brelk_options *options,
                                          char *line, size_t line_size,
                                          brelk_result *result);

/* Removes the temporary file of every picture that a brelk_convert_file of
 * this process is storing, for a process that is about to end: from then on
 * no conversion of the process creates or renames a picture (a call under
 * way, or one made later, waits in its next file step for the process to
 * end). Async-signal-safe: a caller's SIGINT or SIGTERM handler calls it,
 * then ends the process (for example by restoring the default action and
 * raising the signal again), and no temporary file is left. On Windows it
 * may be called from a console control handler. */
BRELK_API void brelk_remove_temporary_files(void);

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
