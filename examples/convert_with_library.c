/* convert_with_library NAME: what `brelk NAME` does, through libbrelk.
 *
 * Reads NAME.cvt (NAME cut at the first '.' of its last component, as the
 * command cuts it) into memory, converts it with brelk_convert and writes
 * each frame's picture as NAME.bmp, NAME1.bmp, ... NAME99.bmp. Prints the
 * command's line and ends with its status.
 *
 * Unlike brelk_convert_file, which writes each picture to a temporary file
 * renamed over its name, this writes the name itself: a failed write removes
 * what it began, but a picture of that name from before is gone then too.
 *
 * Build: cc -std=c99 convert_with_library.c $(pkg-config --cflags --libs brelk)
 */
#include <brelk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
static const char separators[] = "/\\";
#else
static const char separators[] = "/";
#endif

typedef struct picture_run {
  const char *base;         /* NAME without its extension */
  char *name;               /* room for NAME99.bmp */
  brelk_status failure;     /* BRELK_FILE_CREATE_ERROR or _WRITE_ERROR */
} picture_run;

/* The frame callback: one whole file per picture. Returns non-zero (which
 * stops the conversion) when the file cannot be written. */
static int write_picture(const brelk_frame *frame, void *user) {
  picture_run *run = user;
  FILE *file;
  int written;
  if (frame->number == 0) {
    sprintf(run->name, "%s.bmp", run->base);
  } else {
    sprintf(run->name, "%s%d.bmp", run->base, frame->number);
  }
  file = fopen(run->name, "wb");
  if (file == NULL) {
    run->failure = BRELK_FILE_CREATE_ERROR;
    return 1;
  }
  written = fwrite(frame->bmp, 1, frame->bmp_size, file) == frame->bmp_size;
  if (fclose(file) != 0 || !written) {
    remove(run->name);
    run->failure = BRELK_FILE_WRITE_ERROR;
    return 1;
  }
  return 0;
}

/* Reads the whole file into *bytes (to be freed). */
static brelk_status read_file(const char *name, unsigned char **bytes, size_t *size) {
  FILE *file = fopen(name, "rb");
  size_t capacity = 0;
  brelk_status status = BRELK_OK;
  *bytes = NULL;
  *size = 0;
  if (file == NULL) return BRELK_FILE_OPEN_ERROR;
  for (;;) {
    size_t got;
    if (*size == capacity) {
      unsigned char *larger;
      capacity = capacity == 0 ? 65536 : capacity * 2;
      larger = realloc(*bytes, capacity);
      if (larger == NULL) {
        status = BRELK_OUT_OF_MEMORY;
        break;
      }
      *bytes = larger;
    }
    got = fread(*bytes + *size, 1, capacity - *size, file);
    *size += got;
    if (got == 0) {
      if (ferror(file)) status = BRELK_FILE_OPEN_ERROR;
      break;
    }
  }
  fclose(file);
  return status;
}

int main(int argc, char **argv) {
  picture_run run;
  char *base, *input, *cut;
  unsigned char *container;
  size_t size, length;
  brelk_status status;

  if (argc < 2) {
    fputs("convert_with_library NAME\n", stderr);
    return 1;
  }
  /* NAME up to the first '.' of its last component, then NAME.cvt. */
  length = strlen(argv[1]);
  base = malloc(length + 1);
  input = malloc(length + 5);
  run.name = malloc(length + 7);
  if (base == NULL || input == NULL || run.name == NULL) {
    puts(brelk_status_message(BRELK_OUT_OF_MEMORY));
    return 1;
  }
  strcpy(base, argv[1]);
  cut = base;
  for (length = 0; base[length] != '\0'; ++length) {
    if (strchr(separators, base[length]) != NULL) cut = base + length + 1;
  }
  cut = strchr(cut, '.');
  if (cut != NULL) *cut = '\0';
  sprintf(input, "%s.cvt", base);

  status = read_file(input, &container, &size);
  if (status == BRELK_FILE_OPEN_ERROR) {
    printf("%s[%s]\n", brelk_status_message(status), input);
    return 1;
  }
  run.base = base;
  run.failure = BRELK_OK;
  if (status == BRELK_OK) {
    status = brelk_convert(container, size, NULL, write_picture, &run, NULL);
  }
  free(container);

  if (status == BRELK_FILE_TOO_LARGE) {
    /* Like an open failure, before the name line. */
    printf("%s[%s]\n", brelk_status_message(status), input);
  } else if (status == BRELK_STOPPED) {
    printf("%s:%s[%s]\n", input, brelk_status_message(run.failure), run.name);
  } else {
    printf("%s:%s\n", input, brelk_status_message(status));
  }
  return status == BRELK_OK ? 0 : 1;
}
