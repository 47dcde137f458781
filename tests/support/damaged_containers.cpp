/*
 * Starts from one valid plan of three frames and makes each damaged container from it or from
 * plain bytes. Damage goes in at one of two stages: most rows edit a fresh copy of the plan before
 * it is built, while the cut rows build first and shorten the finished bytes at offsets the
 * builder reported. Beside its container a row holds the exact output, status and bitmap names, so
 * a change to the valid plan can change what rows must expect.
 */
#include "support/damaged_containers.hpp"

#include "support/test_helpers.hpp"

namespace brelk::testing {

// Rows pick blocks and frames out of this plan by number, so a reordered block or entry would
// silently move the damage to another place.
ContainerPlan three_frames_plan() {
  ContainerPlan plan;
  const Colours palettes[] = {gradient_palette(1)};
  plan.blocks = {packed_page_block(pack_page(pattern_page(5))), palette_block(palettes)};
  plan.entries = {FrameEntry{{piece_plan(0, 0, 64, 32, 0)}},
                  FrameEntry{{piece_plan(-3, 0, 128, 128, 0)}},
                  FrameEntry{{piece_plan(0, 0, 10, 10, 0), piece_plan(5, 5, 10, 10, 0)}}};
  return plan;
}

namespace {

// The entry number equals the frame number because all entries of the plan are frames. std::get
// throws for another kind of entry, and the number itself is not checked.
FrameEntry& frame(ContainerPlan& plan, std::size_t number) {
  return std::get<FrameEntry>(plan.entries[number]);
}

// The three frames with `change` made to their plan.
template <typename Change>
Bytes changed(Change change) {
  // A new plan for each call, so that one row's change cannot leak into the next.
  ContainerPlan plan = three_frames_plan();
  change(plan);
  return build(plan);
}

}  // namespace

std::vector<DamagedContainer> damaged_containers() {
  const BuiltContainer valid = build_container(three_frames_plan());
  // The cuts count from here: the entry's head takes 12 bytes, so entries + 5 falls inside the
  // head and entries + 12 + 10 lies 10 bytes into the piece records.
  const std::size_t entries = valid.entry_list_offset;
  const std::size_t page = valid.block_offsets[0];

  // Frame 1 drawn from a raw page (block 2) instead of the packed one.
  ContainerPlan raw = three_frames_plan();
  // Appended last, so that the packed page and the palettes keep numbers 0 and 1 and frames 0 and
  // 2 still draw as before.
  raw.blocks.push_back(raw_page_block(noise_page(3)));
  frame(raw, 1).pieces[0].page_block = 2;
  const BuiltContainer raw_built = build_container(raw);

  // The stream gets its end marker, which keeps this damage apart from that of stream_without_end.
  StreamWriter past_the_page = page_overrun_stream(3);
  put_end(past_the_page);

  const std::string ok = "demo.cvt:\n";
  const std::string id_error = "demo.cvt:ID error!\n";
  // How many bitmaps stay behind depends on the failure. An ID error leaves the failing frame's
  // own file as well: a bad page in frame 1 gives two names. A refused canvas or drawing leaves
  // just the frames before it: frame 1 refused gives one.
  const std::vector<std::string> none;
  const std::vector<std::string> one = {"demo.bmp"};
  const std::vector<std::string> two = {"demo.bmp", "demo1.bmp"};
  const std::vector<std::string> all = {"demo.bmp", "demo1.bmp", "demo2.bmp"};

  return {
      {"no_table", "no address table: 500 bytes of 0x80", Bytes(500, 0x80),
       "demo.cvt:table not found!\n", 1, none},
      {"empty_file", "an empty file", Bytes{}, "demo.cvt:table not found!\n", 1, none},
      {"first_count_0", "the first entry's count word is 0",
       changed([](ContainerPlan& plan) { frame(plan, 0).count = 0; }), ok, 0, none},
      {"cut_inside_table", "the file ends inside the address table", cut(valid.bytes, 40), ok, 0,
       none},
      {"cut_inside_entry_head", "the file ends inside the first entry's head",
       cut(valid.bytes, entries + 5), ok, 0, none},
      {"cut_inside_piece_records", "the file ends inside the first frame's piece records",
       cut(valid.bytes, entries + 12 + 10), ok, 0, none},
      {"cut_inside_raw_page", "the file ends inside the raw page frame 1 draws",
       cut(raw_built.bytes, raw_built.block_offsets[2] + 5000), ok, 0, all},
      {"cut_inside_packed_stream", "the file ends 40 bytes into the packed stream",
       cut(valid.bytes, page + 40), ok, 0, all},
      {"page_at_the_end_of_the_file", "the file ends where the page block begins",
       cut(valid.bytes, page), id_error, 1, one},
      {"stream_without_end", "a packed stream without an end marker",
       changed([](ContainerPlan& plan) {
         plan.blocks[0] = packed_page_block(Bytes{0, 1, 2, 3});
       }),
       ok, 0, all},
      {"stream_past_the_page", "a packed stream that writes past the end of the page",
       changed(
           [&](ContainerPlan& plan) { plan.blocks[0] = packed_page_block(past_the_page.bytes); }),
       ok, 0, all},
      {"copy_before_the_page", "a long copy from before the start of the page",
       changed([](ContainerPlan& plan) {
         plan.blocks[0] = packed_page_block(Bytes{0x03, 0x7F, 0xFF, 0xFF});
       }),
       ok, 0, all},
      {"address_below_base", "frame 1's page address lies below the load base",
       changed([](ContainerPlan& plan) { frame(plan, 1).pieces[0].page_address = 0x100; }),
       id_error, 1, two},
      {"page_one_byte_below_base", "frame 0's page lies one byte before the file (offset -1)",
       changed([](ContainerPlan& plan) {
         frame(plan, 0).pieces[0].page_address = std::int64_t{plan.load_base} - 1;
       }),
       id_error, 1, one},
      {"palette_below_base", "frame 0's palette address lies below the load base",
       changed([](ContainerPlan& plan) { frame(plan, 0).pieces[0].palette_address = 0x100; }), ok,
       0, all},
      {"palette_number_negative", "frame 1 draws with palette -1, inside the page block",
       changed([](ContainerPlan& plan) { frame(plan, 1).pieces[0].palette_number = -1; }), ok, 0,
       all},
      {"address_count_0", "the address count is 0: no load base",
       changed([](ContainerPlan& plan) { plan.address_count = 0; }), id_error, 1, one},
      {"address_count_negative", "the address count is -1: no load base",
       changed([](ContainerPlan& plan) { plan.address_count = -1; }), id_error, 1, one},
      {"address_count_40", "the address count is 40: 16 slots used, the empty ones 0",
       changed([](ContainerPlan& plan) { plan.address_count = 40; }), id_error, 1, one},
      {"bad_block_id", "the page block's ID is 1",
       changed([](ContainerPlan& plan) { plan.blocks[0][1] = 1; }), id_error, 1, one},
      {"coordinates_overflow", "frame 2's pieces lie 65,535 apart",
       changed([](ContainerPlan& plan) {
         // Piece 0 starts at -32768 and piece 1 ends at 32767 + 10 = 32777, so the frame is 65545
         // wide, more than 16 bits can hold.
         frame(plan, 2).pieces[0].x = -32768;
         frame(plan, 2).pieces[1].x = 32767;
       }),
       "demo.cvt:canvas too large![demo2.bmp]\n", 1, two},
      {"huge_piece_count", "frame 2's count word is 32767, far more records than the file holds",
       changed([](ContainerPlan& plan) { frame(plan, 2).count = 32767; }), ok, 0, two},
      {"huge_canvas", "frame 1's piece is 20000 x 20000", changed([](ContainerPlan& plan) {
         frame(plan, 1).pieces[0].width = 20000;
         frame(plan, 1).pieces[0].height = 20000;
       }),
       "demo.cvt:canvas too large![demo1.bmp]\n", 1, one},
      {"wide_piece_outside_page", "frame 2's piece is 2000 x 300, cut from (-500, -40)",
       changed([](ContainerPlan& plan) {
         // The piece asks for columns -500 to 1499 and rows -40 to 259, of which the page has 0 to
         // 127 each way.
         frame(plan, 2).pieces = {piece_plan(0, 0, 2000, 300, 0, -500, -40)};
       }),
       ok, 0, all},
      {"page_one_byte_below_base_loaded_second",
       "frame 2's first page lies one byte before the file (offset -1), after other pages",
       changed([](ContainerPlan& plan) {
         // Frames 0 and 1 have drawn from the good page by now. The address is the offset -1 as
         // long as the plan keeps the default load base.
         frame(plan, 2).pieces[0].page_address = std::int64_t{kDefaultLoadBase} - 1;
       }),
       id_error, 1, all},
      {"drawing_past_the_bound",
       "frame 2 has 40 pieces 1024 x 384 that read on through their page from row -255",
       changed([](ContainerPlan& plan) {
         // The pieces lie on top of each other, so the canvas is a modest 1024 x 384 = 393,216
         // pixels while the drawing adds up to 40 times that, 15,728,640.
         frame(plan, 2).pieces.assign(40, piece_plan(0, 0, 1024, 384, 0, 0, -255));
       }),
       "demo.cvt:drawing too large![demo2.bmp]\n", 1, two},
  };
}

}  // namespace brelk::testing
