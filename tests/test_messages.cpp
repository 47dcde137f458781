// Every fixed text the command prints, exactly as users and scripts see it.
#include "run/messages.hpp"

#include <gtest/gtest.h>

namespace brelk {
namespace {

TEST(Messages, EachFailureHasItsExactText) {
  struct Case {
    Failure failure;
    const char* message;
  };
  // The number in a Failure does not show up by itself: bad_block_id with 2 gives a plain "ID
  // error!", and the 99 in "demo99.bmp" comes from the name. The rows with an empty name print no
  // brackets, and every text ends with a newline.
  const Case cases[] = {
      {{FailureKind::file_open, "a/demo.cvt"}, "file open error![a/demo.cvt]\n"},
      {{FailureKind::file_too_large, "demo.cvt"}, "file too large![demo.cvt]\n"},
      {{FailureKind::table_not_found, {}}, "table not found!\n"},
      {{FailureKind::bad_block_id, {}, 2}, "ID error!\n"},
      {{FailureKind::canvas_too_large, "demo3.bmp", 3}, "canvas too large![demo3.bmp]\n"},
      {{FailureKind::output_too_large, "demo.bmp", 0}, "output too large![demo.bmp]\n"},
      {{FailureKind::drawing_too_large, "demo99.bmp", 99}, "drawing too large![demo99.bmp]\n"},
      {{FailureKind::file_create, "demo1.bmp", 1}, "file create error![demo1.bmp]\n"},
      {{FailureKind::file_write, "demo1.bmp", 1}, "file write error![demo1.bmp]\n"},
      {{FailureKind::out_of_memory, {}}, "out of memory.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.failure), c.message);
}

// The colon has no newline after it, so a failure text printed next continues the same line.
TEST(Messages, TheNameLine) {
  EXPECT_EQ(name_line("art/hero.cvt"), "art/hero.cvt:");
  EXPECT_EQ(name_line(".cvt"), ".cvt:");
}

}  // namespace
}  // namespace brelk
