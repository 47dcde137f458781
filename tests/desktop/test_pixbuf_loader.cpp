// The GdkPixbuf loader (desktop/) as a user's programs load it: through a
// loaders cache that gdk-pixbuf-query-loaders makes of the built module and a
// MIME database that update-mime-database makes of desktop/brelk-mime.xml,
// both in a temporary folder named by GDK_PIXBUF_MODULE_FILE and
// XDG_DATA_DIRS. Every picture is checked against the command's bitmap of
// the same container, pixel for pixel, with palette index 0 transparent.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/container_builder.hpp"
#include "support/damaged_containers.hpp"
#include "support/process_runner.hpp"
#include "support/test_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brelk::testing;

// The loader's own failures (desktop/pixbuf_loader.cpp).
constexpr const char* no_frame = "the container holds no frame";

// The loaders cache and the MIME database, made once per test process before
// GdkPixbuf or GIO start; `missing` names what a test needs and lacks.
struct Desktop {
  std::string missing;
  fs::path folder;
};

// The environment of gdk-pixbuf's tools: the sanitizers' run times first
// where the module is built with them, and no leak report of their own.
void prepare_tools_environment() {
  const std::string preload = BRELK_SANITIZER_PRELOAD;
  if (!preload.empty()) {
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
}

int run_tool(const std::vector<std::string>& command, const fs::path& folder,
             const fs::path& output) {
  prepare_tools_environment();
  return run_process(command, folder, output);
}

const Desktop& desktop() {
  static const Desktop made = [] {
    Desktop d;
    if (!fs::exists(BRELK_QUERY_LOADERS)) {
      d.missing = "gdk-pixbuf-query-loaders (package libgdk-pixbuf-2.0-0)";
      return d;
    }
    if (std::string(BRELK_UPDATE_MIME_DATABASE).empty()) {
      d.missing = "update-mime-database (package shared-mime-info)";
      return d;
    }
    static TempFolder folder("brelk-desktop");
    d.folder = folder.path;
    const fs::path cache = d.folder / "loaders.cache";
    if (run_tool({BRELK_QUERY_LOADERS, BRELK_LOADER_MODULE}, d.folder, cache) != 0) {
      d.missing = "a loaders cache: gdk-pixbuf-query-loaders (package libgdk-pixbuf-2.0-0) failed";
      return d;
    }
    setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
    const std::string data_dirs = (d.folder / "share").string() + ":/usr/share";
    setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
    setenv("XDG_DATA_HOME", (d.folder / "home").c_str(), 1);
    const fs::path mime = d.folder / "share" / "mime";
    fs::create_directories(mime / "packages");
    fs::copy_file(BRELK_MIME_PACKAGE, mime / "packages" / "brelk.xml");
    if (run_tool({BRELK_UPDATE_MIME_DATABASE, mime.string()}, d.folder,
                 d.folder / "update-mime-database.out") != 0) {
      d.missing = "a MIME database: update-mime-database (package shared-mime-info) failed";
      return d;
    }
    return d;
  }();
  return made;
}

#define REQUIRE_DESKTOP()                                              \
  do {                                                                 \
    if (!desktop().missing.empty()) GTEST_SKIP() << desktop().missing; \
  } while (false)

// A picture as RGBA bytes, rows top first.
struct Rgba {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const Rgba&) const = default;
};

Rgba rgba_of(GdkPixbuf* pixbuf) {
  Rgba picture{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < picture.height; ++y) {
    const guint8* row = pixels + stride * static_cast<std::size_t>(y);
    picture.pixels.insert(picture.pixels.end(), row, row + 4 * picture.width);
  }
  return picture;
}

// The command's 8-bit bitmap with index 0 transparent: its colour table's
// colour, alpha 0 for index 0 and 255 for the others.
Rgba rgba_of_bitmap(const Bytes& bmp) {
  const auto width = static_cast<int>(dword_at(bmp, 18));
  const auto height = static_cast<int>(dword_at(bmp, 22));
  Rgba picture{width, height, {}};
  for (int y = 0; y < height; ++y) {
    const std::size_t row = 1078 + static_cast<std::size_t>((height - 1 - y) * width);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t index = bmp.at(row + static_cast<std::size_t>(x));
      const std::size_t colour = 54 + 4 * std::size_t{index};
      picture.pixels.insert(picture.pixels.end(),
                            {bmp[colour + 2], bmp[colour + 1], bmp[colour],
                             static_cast<std::uint8_t>(index == 0 ? 0 : 255)});
    }
  }
  return picture;
}

// What the loader must give for a container: the command's first picture
// and the number of pictures it writes, or the text of its failure.
struct Expected {
  std::optional<Rgba> picture;
  int frames = 0;
  std::string message;
};

// Runs `brelk demo` on the container as demo.cvt and reads what it leaves.
Expected what_the_command_makes(const Bytes& container) {
  TempFolder folder("brelk-desktop-run");
  write_file((folder.path / "demo.cvt").string(), container);
  const int status = run_process({BRELK_COMMAND, "demo"}, folder.path, folder.path / "line");
  const Bytes line = read_file((folder.path / "line").string());
  std::string text(line.begin(), line.end());
  Expected expected;
  for (const auto& file : fs::directory_iterator(folder.path)) {
    if (file.path().extension() == ".bmp") ++expected.frames;
  }
  if (fs::exists(folder.path / "demo.bmp")) {
    expected.picture = rgba_of_bitmap(read_file((folder.path / "demo.bmp").string()));
  } else if (status == 0) {
    expected.message = no_frame;
  } else {
    text = text.substr(text.find(':') + 1);
    expected.message = text.substr(0, text.find_first_of("[\n"));
  }
  return expected;
}

// What GdkPixbuf gave: the picture and its "frames" option, or the error.
struct Loaded {
  std::optional<Rgba> picture;
  std::string frames;
  std::string message;
  int prepared = 0, updated = 0;  // the incremental loader's signals
};

Loaded loaded_from(GdkPixbuf* pixbuf, GError* error) {
  Loaded loaded;
  if (pixbuf != nullptr) {
    loaded.picture = rgba_of(pixbuf);
    const char* frames = gdk_pixbuf_get_option(pixbuf, "frames");
    loaded.frames = frames != nullptr ? frames : "";
  }
  if (error != nullptr) {
    EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
    loaded.message = error->message;
    g_error_free(error);
  }
  return loaded;
}

// GdkPixbuf's file loading, whose errors are the loader's after the words
// "Failed to load image “FILE”: ", which it puts before them.
Loaded load_by_name(const fs::path& file) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  Loaded loaded = loaded_from(pixbuf, error);
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  const std::string prefix = "Failed to load image \u201c" + file.string() + "\u201d: ";
  if (loaded.message.starts_with(prefix)) loaded.message.erase(0, prefix.size());
  return loaded;
}

// The incremental loader, chosen by the MIME type as viewers choose it, fed
// `piece` bytes at a time; a write it refuses ends the feeding.
Loaded load_in_pieces(const Bytes& container, std::size_t piece) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-brelk", &error);
  if (loader == nullptr) return loaded_from(nullptr, error);
  Loaded counts;
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader*, int, int, gpointer user) {
                     ++static_cast<Loaded*>(user)->prepared;
                   }),
                   &counts);
  g_signal_connect(loader, "area-updated",
                   G_CALLBACK(+[](GdkPixbufLoader*, int, int, int, int, gpointer user) {
                     ++static_cast<Loaded*>(user)->updated;
                   }),
                   &counts);
  bool fed = true;
  for (std::size_t at = 0; fed && at < container.size(); at += piece) {
    const std::size_t size = std::min(piece, container.size() - at);
    fed = gdk_pixbuf_loader_write(loader, container.data() + at, size, &error);
  }
  const bool closed = gdk_pixbuf_loader_close(loader, fed ? &error : nullptr);
  GdkPixbuf* pixbuf = closed && fed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  Loaded loaded = loaded_from(pixbuf, error);
  loaded.prepared = counts.prepared;
  loaded.updated = counts.updated;
  g_object_unref(loader);
  return loaded;
}

void expect_as_the_command(const Loaded& loaded, const Expected& expected, const char* way) {
  SCOPED_TRACE(way);
  if (expected.picture) {
    ASSERT_TRUE(loaded.picture) << loaded.message;
    EXPECT_EQ(loaded.picture->width, expected.picture->width);
    EXPECT_EQ(loaded.picture->height, expected.picture->height);
    EXPECT_TRUE(*loaded.picture == *expected.picture) << "pixels differ";
    EXPECT_EQ(loaded.frames, std::to_string(expected.frames));
  } else {
    EXPECT_FALSE(loaded.picture);
    EXPECT_EQ(loaded.message, expected.message);
  }
}

struct Case {
  std::string name;
  Bytes container;
};

std::vector<Case> cases() {
  std::vector<Case> all = {{"example", read_file(BRELK_EXAMPLE)}};
  for (DamagedContainer& damaged : damaged_containers()) {
    all.push_back({damaged.name, std::move(damaged.container)});
  }
  return all;
}

// The example and every damaged container, by file name and in pieces of
// 1 byte and 4 KiB: the command's first picture, or its failure's text.
TEST(PixbufLoader, LoadsAsTheCommandConverts) {
  REQUIRE_DESKTOP();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Expected expected = what_the_command_makes(c.container);
    const fs::path file = desktop().folder / (c.name + ".cvt");
    write_file(file.string(), c.container);
    if (c.container.empty()) {
      // GdkPixbuf refuses an empty file before any loader sees it.
      EXPECT_FALSE(load_by_name(file).picture);
    } else {
      expect_as_the_command(load_by_name(file), expected, "by file name");
    }
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      const Loaded loaded = load_in_pieces(c.container, piece);
      expect_as_the_command(loaded, expected, piece == 1 ? "1 byte at a time" : "4 KiB at a time");
      EXPECT_EQ(loaded.prepared, expected.picture ? 1 : 0);
      EXPECT_EQ(loaded.updated, expected.picture ? 1 : 0);
    }
  }
}

// A size asked for through the incremental loader (as a thumbnailer asks
// for one) gives the picture GdkPixbuf scales to it.
TEST(PixbufLoader, GivesTheSizeAskedFor) {
  REQUIRE_DESKTOP();
  GError* error = nullptr;
  GdkPixbuf* scaled = gdk_pixbuf_new_from_file_at_size(BRELK_EXAMPLE, 40, 40, &error);
  ASSERT_NE(scaled, nullptr) << (error != nullptr ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(scaled), 40);
  EXPECT_EQ(gdk_pixbuf_get_height(scaled), 40);
  g_object_unref(scaled);
  int width = 0, height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(BRELK_EXAMPLE, &width, &height);
  ASSERT_NE(format, nullptr);
  gchar* name = gdk_pixbuf_format_get_name(format);
  EXPECT_STREQ(name, "brelk");
  g_free(name);
  EXPECT_EQ(width, 128);
  EXPECT_EQ(height, 128);
}

// The MIME database names every .cvt file image/x-brelk, and the loader
// declares that type and the extension.
TEST(PixbufLoader, ContainersHaveTheirMimeType) {
  REQUIRE_DESKTOP();
  for (const char* name : {"demo.cvt", "art/hero.CVT", "a.b.cvt"}) {
    gboolean uncertain = TRUE;
    gchar* type = g_content_type_guess(name, nullptr, 0, &uncertain);
    gchar* mime = g_content_type_get_mime_type(type);
    EXPECT_STREQ(mime, "image/x-brelk") << name;
    g_free(mime);
    g_free(type);
  }
  bool declared = false;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* item = formats; item != nullptr; item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    if (std::string(name) == "brelk") {
      declared = true;
      gchar** types = gdk_pixbuf_format_get_mime_types(format);
      gchar** extensions = gdk_pixbuf_format_get_extensions(format);
      EXPECT_STREQ(types[0], "image/x-brelk");
      EXPECT_STREQ(extensions[0], "cvt");
      EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
      g_strfreev(types);
      g_strfreev(extensions);
    }
    g_free(name);
  }
  g_slist_free(formats);
  EXPECT_TRUE(declared);
}

// gdk-pixbuf-thumbnailer, as the thumbnailer entry runs it, writes a PNG of
// the first frame, scaled as GdkPixbuf scales when loading at a size.
TEST(PixbufLoader, ThumbnailerWritesTheFirstFrame) {
  REQUIRE_DESKTOP();
  if (std::string(BRELK_PIXBUF_THUMBNAILER).empty()) {
    GTEST_SKIP() << "gdk-pixbuf-thumbnailer (package libgdk-pixbuf2.0-bin)";
  }
  const Expected frame0 = what_the_command_makes(read_file(BRELK_EXAMPLE));
  ASSERT_TRUE(frame0.picture);
  for (const int size : {128, 48}) {
    SCOPED_TRACE(size);
    const fs::path thumb = desktop().folder / ("thumb" + std::to_string(size) + ".png");
    ASSERT_EQ(run_tool({BRELK_PIXBUF_THUMBNAILER, "-s", std::to_string(size), BRELK_EXAMPLE,
                        thumb.string()},
                       desktop().folder, desktop().folder / "thumbnailer.out"),
              0);
    GError* error = nullptr;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(thumb.c_str(), nullptr, nullptr);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "png");
    g_free(name);
    GdkPixbuf* png = gdk_pixbuf_new_from_file(thumb.c_str(), &error);
    ASSERT_NE(png, nullptr);
    GdkPixbuf* scaled = gdk_pixbuf_new_from_file_at_size(BRELK_EXAMPLE, size, size, &error);
    ASSERT_NE(scaled, nullptr);
    EXPECT_TRUE(rgba_of(png) == rgba_of(scaled));
    if (size == 128) {
      EXPECT_TRUE(rgba_of(png) == *frame0.picture);
    }
    g_object_unref(scaled);
    g_object_unref(png);
  }
}

// Hostile containers give an error within the loader's limits: a first
// frame whose canvas or bitmap is past them, a file past the container
// limit; later frames are only counted, within what is left of the budget.
TEST(PixbufLoader, HostileContainersStayWithinTheLimits) {
  REQUIRE_DESKTOP();
  const Colours palettes[] = {gradient_palette(1)};
  auto container = [&](std::vector<FrameEntry> frames) {
    ContainerPlan plan;
    plan.blocks = {packed_page_block(pack_page(pattern_page(5))), palette_block(palettes)};
    for (FrameEntry& frame : frames) plan.entries.push_back(std::move(frame));
    return build(plan);
  };
  struct Row {
    std::string name;
    Bytes container;
    std::string message;  // "" for a picture
    std::string frames;
  };
  const std::vector<Row> rows = {
      // The command's limit takes this canvas; the loader's does not.
      {"canvas_past_the_loader_limit", container({FrameEntry{{piece_plan(0, 0, 16384, 8192, 0)}}}),
       "canvas too large!", ""},
      // A 64 MiB canvas, in the canvas limit, whose bitmap is past 16 MiB.
      {"output_bomb", container({FrameEntry{{piece_plan(0, 0, 8192, 4096, 0)}}}),
       "output too large!", ""},
      // 100 frames of 4 MiB each: the first shown, three counted.
      {"frames_past_the_budget",
       container(std::vector<FrameEntry>(100, FrameEntry{{piece_plan(0, 0, 2048, 2048, 0)}})), "",
       "3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = desktop().folder / (row.name + ".cvt");
    write_file(file.string(), row.container);
    for (const Loaded& loaded : {load_by_name(file), load_in_pieces(row.container, 4096)}) {
      EXPECT_EQ(loaded.message, row.message);
      EXPECT_EQ(loaded.picture.has_value(), row.message.empty());
      EXPECT_EQ(loaded.frames, row.frames);
    }
  }

  // 2 GiB - 1 byte, the command's largest container, is past the loader's
  // 64 MiB: refused by its size when named, at 64 MiB when fed in pieces.
  const fs::path large = desktop().folder / "large.cvt";
  { std::ofstream(large).put('\0'); }
  fs::resize_file(large, (std::uintmax_t{2} << 30) - 1);
  EXPECT_EQ(load_by_name(large).message, "file too large!");
  const Bytes demo = read_file(BRELK_EXAMPLE);
  Bytes sixty_four_mib = demo;
  sixty_four_mib.resize(std::size_t{64} << 20);
  EXPECT_TRUE(load_in_pieces(sixty_four_mib, 1 << 20).picture) << "64 MiB is within the limit";
  sixty_four_mib.push_back(0);
  EXPECT_EQ(load_in_pieces(sixty_four_mib, 1 << 20).message, "file too large!");

  // The example cut short everywhere: a picture or an error, never a crash.
  for (std::size_t length = 0; length < demo.size(); length += 97) {
    const Loaded loaded = load_in_pieces(cut(demo, length), 4096);
    EXPECT_NE(loaded.picture.has_value(), !loaded.message.empty()) << length;
  }
}

}  // namespace
