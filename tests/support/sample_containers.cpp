/*
 * Draws pages and palettes by formula and assembles them into sample containers: a demonstration,
 * two benchmark loads and the seeds for two fuzzers. A container starts as a plan whose blocks
 * hold pages and palettes and whose entries hold frames; the pieces of a frame name their blocks
 * by position, so blocks must be added in the order the pieces expect. Conversion seeds mostly
 * copy one small valid plan and spoil a single thing, or cut its built bytes short. Page decoder
 * seeds are bare packed streams with no container around them.
 */
#include "support/sample_containers.hpp"

#include <cmath>
#include <cstdlib>

namespace brelk::testing {

namespace {

// Packs five bits a channel with red lowest. Values must stay within 0 to 31, or they spill into
// the next channel: rgb(31, 28, 4) is 31 + 896 + 4096 = 5023.
std::uint16_t rgb(int red, int green, int blue) {
  return static_cast<std::uint16_t>(red | green << 5 | blue << 10);
}

// A shaded ball of radius 40 and a small one, on the transparent index 0.
Page ball_page() {
  Page page{};
  auto ball = [&](int cx, int cy, int radius) {
    for (int r = 0; r < 128; ++r) {
      for (int c = 0; c < 128; ++c) {
        const double dx = c - cx;
        const double dy = r - cy;
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance > radius) continue;
        // Distance from the highlight, which lies a third of the radius up and left of the centre.
        const double light = std::sqrt((dx + radius / 3.0) * (dx + radius / 3.0) +
                                       (dy + radius / 3.0) * (dy + radius / 3.0));
        // Scales that distance to shades 0 to 15, which become indexes 16 to 31. For radius 40 the
        // centre is 18.86 from the highlight, and 18.86 x 15 / 56 = 5.05 gives shade 5, index 21.
        // The far edge comes to 15.77 and so to shade 15.
        const int shade = std::min(15, static_cast<int>(light * 15.0 / (radius * 1.4)));
        page[static_cast<std::size_t>(r * 128 + c)] = static_cast<std::uint8_t>(16 + shade);
      }
    }
  };
  ball(44, 44, 40);
  ball(100, 100, 20);
  return page;
}

// Opaque bricks with mortar lines: no transparent pixel.
Page brick_page() {
  Page page{};
  for (int r = 0; r < 128; ++r) {
    for (int c = 0; c < 128; ++c) {
      const int course = r / 16;
      // Odd courses move by 16, half of a brick's 32 columns, so that the upright joints do not
      // line up.
      const int shifted = c + (course % 2) * 16;
      const bool mortar = r % 16 == 15 || shifted % 32 == 31;
      // Six tints, indexes 40 to 45, so that neighbouring bricks differ. Row 20, column 50 is in
      // course 1 at shifted column 66, brick 2: (3 + 2) % 6 = 5, index 45.
      const int tint = (course * 3 + shifted / 32) % 6;
      page[static_cast<std::size_t>(r * 128 + c)] =
          static_cast<std::uint8_t>(mortar ? 48 : 40 + tint);
    }
  }
  return page;
}

// A five-pointed star of radius 60 at the page centre.
Page star_page() {
  Page page{};
  const double pi = 3.14159265358979323846;
  for (int r = 0; r < 128; ++r) {
    for (int c = 0; c < 128; ++c) {
      const double dx = c - 63.5;
      const double dy = r - 63.5;
      // Measured from straight up, because rows grow downwards.
      const double angle = std::atan2(dy, dx) + pi / 2;
      // The position within one fifth of the circle, from 0 to 1. Adding two full turns keeps the
      // angle positive, since fmod of a negative number is negative.
      const double sector = std::fmod(angle + 4 * pi, 2 * pi / 5) / (2 * pi / 5);
      const double edge = 25 + 35 * std::abs(1 - 2 * sector);
      const double distance = std::sqrt(dx * dx + dy * dy);
      // The star reaches out to 85 - edge: 25 where sector is 0 and 60 where it is 0.5. A notch
      // therefore faces straight up and a tip straight down.
      if (distance <= 60 - (edge - 25)) {
        // A core of index 63 inside rings that repeat 60, 61, 62 with the distance.
        page[static_cast<std::size_t>(r * 128 + c)] =
            static_cast<std::uint8_t>(distance < 12 ? 63 : 60 + static_cast<int>(distance) % 3);
      }
    }
  }
  return page;
}

// The ranges filled here must match the indexes the page functions draw with: 16 to 31 for balls,
// 40 to 45 and 48 for bricks, 60 to 63 for stars. Other entries stay 0.
Colours demo_palette(bool night) {
  Colours colours{};
  colours[0] = night ? rgb(2, 3, 9) : rgb(17, 24, 31);  // background
  for (int i = 0; i < 16; ++i) {                        // the ball, light to dark
    // Runs from 31 down to 1 in steps of 2, so the brightest day colour is (31, 15, 6) after
    // whole-number division.
    const int level = 31 - i * 2;
    colours[static_cast<std::size_t>(16 + i)] =
        night ? rgb(level / 3, level / 2, level) : rgb(level, level / 2, level / 5);
  }
  for (int i = 0; i < 6; ++i) {  // bricks
    colours[static_cast<std::size_t>(40 + i)] =
        night ? rgb(6 + i, 6 + i, 10 + i) : rgb(20 + i, 8 + i / 2, 5);
  }
  colours[48] = night ? rgb(3, 3, 4) : rgb(24, 24, 22);
  colours[60] = rgb(31, 28, 4);
  colours[61] = rgb(31, 24, 2);
  colours[62] = rgb(30, 20, 0);
  colours[63] = rgb(31, 31, 31);
  return colours;
}

}  // namespace

Bytes demo_container() {
  ContainerPlan plan;
  // The order gives the palette numbers: 0 is day, 1 is night, and a piece picks one with its last
  // argument.
  const Colours palettes[] = {demo_palette(false), demo_palette(true)};
  constexpr std::size_t kBall = 0, kPalettes = 1, kBricks = 2, kStar = 3;
  // This order must agree with the constants above, which the pieces use as block numbers.
  plan.blocks = {packed_page_block(pack_page(ball_page())), palette_block(palettes),
                 raw_page_block(brick_page()), packed_page_block(pack_page(star_page()))};
  auto with_palettes = [&](std::vector<PiecePlan> pieces) {
    for (PiecePlan& p : pieces) p.palette_block = kPalettes;
    return FrameEntry{pieces};
  };
  // Five frames, with two entries of other kinds set between them.
  plan.entries = {
      // A ball in front of a wall.
      with_palettes(
          {piece_plan(0, 64, 128, 64, kBricks, 0, 0), piece_plan(8, 8, 88, 88, kBall, 0, 0)}),
      AddressListEntry{3},
      // The same at night, the ball up and left of the wall: the frame shifts.
      with_palettes({piece_plan(0, 64, 128, 64, kBricks, 0, 0, 1),
                     piece_plan(-24, -16, 88, 88, kBall, 0, 0)}),
      OtherEntry{5},
      // Three overlapping stars and a small ball.
      with_palettes(
          {piece_plan(0, 0, 128, 128, kStar, 0, 0), piece_plan(70, 30, 128, 128, kStar, 0, 0),
           piece_plan(140, 0, 128, 128, kStar, 0, 0), piece_plan(110, 100, 40, 40, kBall, 80, 80)}),
      // A wide wall of three tiles with a star in front.
      with_palettes({piece_plan(0, 0, 128, 48, kBricks, 0, 16),
                     piece_plan(128, 0, 128, 48, kBricks, 0, 16),
                     piece_plan(256, 0, 128, 48, kBricks, 0, 16),
                     piece_plan(160, -40, 64, 64, kStar, 32, 32)}),
      // The small ball alone, away from the origin: blank strips left and top.
      with_palettes({piece_plan(5, 3, 40, 40, kBall, 80, 80, 1)}),
  };
  return build(plan);
}

// Makes 100 frames of two layers: an opaque grid of raw pages below, and a shifted grid of packed
// pages above.
Bytes bench_container(int scale) {
  ContainerPlan plan;
  std::vector<Colours> palettes;
  for (std::uint32_t i = 0; i < 4; ++i) palettes.push_back(gradient_palette(i));
  constexpr std::size_t kPackedPages = 24, kRawPages = 8;
  for (std::uint32_t i = 0; i < kPackedPages; ++i) {
    plan.blocks.push_back(packed_page_block(pack_page(pattern_page(i))));
  }
  for (std::uint32_t i = 0; i < kRawPages; ++i) {
    // Index 0 is transparent, so in raw pages it is replaced by 201 to 208 and the lower layer has
    // no holes.
    Page page = pattern_page(100 + i);
    for (std::uint8_t& value : page)
      value = value == 0 ? static_cast<std::uint8_t>(201 + i) : value;
    plan.blocks.push_back(raw_page_block(page));
  }
  // Taken once all pages are in, which makes the palette block number 24 + 8 = 32.
  const std::size_t palette_index = plan.blocks.size();
  plan.blocks.push_back(palette_block(palettes));

  for (int frame = 0; frame < 100; ++frame) {
    // At scale 4 every tenth frame uses scale 9 instead, so that this load has some larger frames.
    const int frame_scale = scale == 4 && frame % 10 == 9 ? 9 : scale;
    // Two layers of side x side tiles come to 8 x scale pieces when scale is a square: 1 gives
    // side 2 and 8 pieces, 4 gives side 4 and 32, 9 gives side 6 and 72. Other scales are rounded,
    // so 2 gives side 3 and 18 pieces. Scale 0 still gets one tile a layer.
    const int side = std::max(1, static_cast<int>(std::lround(2 * std::sqrt(frame_scale))));
    FrameEntry entry;
    for (int layer = 0; layer < 2; ++layer) {
      for (int tile = 0; tile < side * side; ++tile) {
        const int offset = layer == 0 ? 0 : (frame * 7) % 48;
        // The lower layer uses blocks 24 to 31 and the upper one 0 to 23. In frame 5, tile 3 takes
        // block 24 + 8 % 8 = 24 below and 18 % 24 = 18 above.
        const std::size_t page =
            layer == 0 ? kPackedPages + static_cast<std::size_t>(frame + tile) % kRawPages
                       : static_cast<std::size_t>(frame * 3 + tile) % kPackedPages;
        PiecePlan p = piece_plan((tile % side) * 128 + offset, (tile / side) * 128 + offset, 128,
                                 128, page, 0, 0, frame % 4);
        p.palette_block = palette_index;
        entry.pieces.push_back(p);
      }
    }
    plan.entries.push_back(entry);
  }
  return build(plan);
}

Bytes small_frames_container() {
  ContainerPlan plan;
  const Colours palettes[] = {gradient_palette(5)};
  for (std::uint32_t i = 0; i < 8; ++i) {
    plan.blocks.push_back(packed_page_block(pack_page(pattern_page(200 + i))));
  }
  plan.blocks.push_back(palette_block(palettes));
  for (int frame = 0; frame < 100; ++frame) {
    // The cut starts at column 96 and row 104 at most, so 16 x 16 pixels stay inside the 128 x 128
    // page. Frame 9 cuts page 1 at (32, 72).
    PiecePlan p = piece_plan(0, 0, 16, 16, static_cast<std::size_t>(frame % 8), (frame * 16) % 112,
                             (frame * 8) % 112);
    // The palettes follow the eight pages, so this number must change with the page count.
    p.palette_block = 8;
    plan.entries.push_back(FrameEntry{{p}});
  }
  return build(plan);
}

namespace {

// A small packed page: a few rows of a sprite, then the end marker.
Bytes small_stream(std::uint32_t seed) {
  Page page = pattern_page(seed);
  // 600 pixels are four rows of 128 and 88 more.
  Bytes stream = pack_page(std::span(page).first(600));
  return stream;
}

// The seeds rely on this layout: entry 0 is a frame of two pieces, entry 2 a frame of one, and
// block 2 a page that both draw from. Entries 1 and 3 are not frames, so std::get<FrameEntry>
// would throw on them.
ContainerPlan small_valid_plan() {
  ContainerPlan plan;
  const Colours palettes[] = {gradient_palette(1), gradient_palette(2)};
  plan.blocks = {packed_page_block(small_stream(1)), palette_block(palettes),
                 packed_page_block(small_stream(2))};
  plan.entries = {
      FrameEntry{{piece_plan(-3, -2, 20, 6, 0, 10, 0), piece_plan(8, 1, 16, 4, 2, 0, 1)}},
      AddressListEntry{2}, FrameEntry{{piece_plan(0, 0, 12, 5, 2, 20, 0, 1)}}, OtherEntry{1},
      FrameEntry{{piece_plan(2, 2, 8, 8, 0, 0, 0)}}};
  return plan;
}

// A length beyond the end returns all the bytes.
Bytes cut(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
}

}  // namespace

std::vector<NamedBytes> conversion_seeds() {
  std::vector<NamedBytes> seeds;
  const ContainerPlan valid = small_valid_plan();
  const BuiltContainer built = build_container(valid);
  seeds.push_back({"valid_small", built.bytes});

  ContainerPlan raw = valid;
  // Replaced in place, so the pieces that name block 2 need no change.
  raw.blocks[2] = raw_page_block(pattern_page(9));
  seeds.push_back({"valid_raw_page", build(raw)});

  ContainerPlan many;
  many.blocks = valid.blocks;
  // 110 frames go past the 100 bitmaps a conversion may store. The source column i reaches 109, so
  // the 4 pixels still lie inside the page.
  for (int i = 0; i < 110; ++i)
    many.entries.push_back(FrameEntry{{piece_plan(i % 5, 0, 4, 1, 0, i, 0)}});
  seeds.push_back({"many_frames", build(many)});

  seeds.push_back({"cut_inside_table", cut(built.bytes, 30)});
  seeds.push_back({"cut_inside_entry_head", cut(built.bytes, built.entry_list_offset + 7)});
  seeds.push_back({"cut_inside_piece_records", cut(built.bytes, built.entry_list_offset + 40)});
  seeds.push_back({"cut_inside_packed_stream", cut(built.bytes, built.block_offsets[0] + 100)});
  seeds.push_back(
      {"cut_inside_raw_page", cut(build(raw), build_container(raw).block_offsets[2] + 900)});

  ContainerPlan no_end = valid;
  no_end.blocks[0] = packed_page_block(Bytes{0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 9});
  seeds.push_back({"stream_without_end", build(no_end)});

  ContainerPlan overrun = valid;
  StreamWriter long_stream;
  put_literal(long_stream, 7);
  // One literal and 600 copies of 34 make 20,401 pixels, while a page has 16,384.
  for (int i = 0; i < 600; ++i) put_long_copy(long_stream, 1, 34);
  put_end(long_stream);
  overrun.blocks[0] = packed_page_block(long_stream.bytes);
  seeds.push_back({"stream_past_the_page", build(overrun)});

  ContainerPlan before_start = valid;
  before_start.blocks[0] = packed_page_block(Bytes{0x03, 0x7C, 0x40, 0xBF, 0xFF});
  seeds.push_back({"copy_before_the_page", build(before_start)});

  ContainerPlan below_base = valid;
  // Page and palette addresses are both spoiled here, in the first piece of the first frame.
  std::get<FrameEntry>(below_base.entries[0]).pieces[0].page_address = 0x100;
  std::get<FrameEntry>(below_base.entries[0]).pieces[0].palette_address = 0x100;
  seeds.push_back({"address_below_base", build(below_base)});

  for (const std::int16_t count : {std::int16_t{0}, std::int16_t{-5}, std::int16_t{40}}) {
    ContainerPlan counted = valid;
    counted.address_count = count;
    seeds.push_back({"address_count_" + std::to_string(count), build(counted)});
  }

  ContainerPlan bad_id = valid;
  // Block 2 is first needed by the second piece of entry 0, so a good page has been named before
  // the bad one.
  bad_id.blocks[2][1] = 1;
  seeds.push_back({"bad_block_id", build(bad_id)});

  ContainerPlan overflow = valid;
  std::get<FrameEntry>(overflow.entries[0]).pieces[0].x = -32768;
  // The piece is 16 wide and ends at 32016, which makes the frame 64784 wide from its left edge at
  // -32768.
  std::get<FrameEntry>(overflow.entries[0]).pieces[1].x = 32000;
  seeds.push_back({"coordinates_overflow", build(overflow)});

  ContainerPlan huge_count = valid;
  std::get<FrameEntry>(huge_count.entries[2]).count = 32767;
  seeds.push_back({"huge_piece_count", build(huge_count)});

  ContainerPlan huge_canvas = valid;
  // 30000 x 30000 is 900,000,000 pixels, far above kFuzzCanvasPixels.
  std::get<FrameEntry>(huge_canvas.entries[0]).pieces[0].width = 30000;
  std::get<FrameEntry>(huge_canvas.entries[0]).pieces[0].height = 30000;
  seeds.push_back({"huge_canvas", build(huge_canvas)});

  ContainerPlan wide_piece = valid;
  std::get<FrameEntry>(wide_piece.entries[2]).pieces[0] = piece_plan(0, 0, 2000, 300, 2, -500, -40);
  seeds.push_back({"wide_piece_outside_page", build(wide_piece)});

  // A page one byte before the file (offset -1), loaded after another page;
  // tests/crashers/ holds the same page loaded first.
  ContainerPlan before_file = valid;
  std::get<FrameEntry>(before_file.entries[2]).pieces[0].page_address = kDefaultLoadBase - 1;
  seeds.push_back({"page_one_byte_before_the_file", build(before_file)});

  // 40 pieces 1024 wide reading on through their page: past the drawing bound.
  ContainerPlan much_drawing = valid;
  std::get<FrameEntry>(much_drawing.entries[2])
      .pieces.assign(40, piece_plan(0, 0, 1024, 384, 2, 0, -255));
  seeds.push_back({"drawing_past_the_bound", build(much_drawing)});

  seeds.push_back({"no_table", Bytes(200, 0x11)});
  return seeds;
}

std::vector<NamedBytes> page_decoder_seeds() {
  std::vector<NamedBytes> seeds;
  seeds.push_back({"sprite_page", pack_page(pattern_page(3))});
  seeds.push_back({"noise_page", pack_page(noise_page(4))});
  seeds.push_back({"worked_short_copy", {0x06, 0x41, 0x90, 0xFF}});
  seeds.push_back({"end_at_once", {0x01, 0xFF}});
  // One stream that uses each of the writer's tokens, with literal runs of 70 and of 8 bytes.
  StreamWriter kinds;
  put_literal(kinds, 1);
  put_literal_run(kinds, Bytes(70, 2));
  put_long_copy(kinds, 1023, 34);
  put_long_copy(kinds, 0, 5);
  put_short_copy(kinds, 16, 5);
  put_literal_run(kinds, Bytes(8, 3));
  put_end(kinds);
  seeds.push_back({"every_token", kinds.bytes});
  seeds.push_back({"no_end_marker", {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 1}});
  // Unlike the conversion seed of this kind, this stream has no end marker after its 20,401
  // pixels.
  StreamWriter overrun;
  put_literal(overrun, 5);
  for (int i = 0; i < 600; ++i) put_long_copy(overrun, 1, 34);
  seeds.push_back({"past_the_page", overrun.bytes});
  seeds.push_back({"before_the_start", {0x03, 0x7F, 0xFF, 0xBF, 0xFF}});
  return seeds;
}

}  // namespace brelk::testing
