/*
 * Checks the same naming steps through a base_name_of that takes no path style: an argument is cut
 * to its base, then extended to the input name or to a frame's picture name.
 */
#include "driver/output_names.hpp"

#include <gtest/gtest.h>

namespace brelk {
namespace {

// Dots in folder names must survive: "/abs/path.d/x.y.z" is cut after "x", not after "path". An
// empty last component, as in "dir/", leaves the argument unchanged.
TEST(OutputNames, BaseNameCutsTheLastComponentAtItsFirstDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"demo", "demo"},
      {"demo.cvt", "demo"},
      {"demo.xyz", "demo"},
      {"a.b.cvt", "a"},
      {"../demo", "../demo"},
      {"./demo.cvt", "./demo"},
      {"old.dir/demo", "old.dir/demo"},
      {"dir/x.cvt", "dir/x"},
      {"/abs/path.d/x.y.z", "/abs/path.d/x"},
      {".cvt", ""},
      {"dir/", "dir/"},
      {"", ""},
  };
  for (const auto& [argument, base] : cases) EXPECT_EQ(base_name_of(argument), base) << argument;
}

TEST(OutputNames, InputAndFrameNames) {
  EXPECT_EQ(input_name_of("demo"), "demo.cvt");
  EXPECT_EQ(output_name_of("demo", 0), "demo.bmp");
  EXPECT_EQ(output_name_of("demo", 1), "demo1.bmp");
  EXPECT_EQ(output_name_of("demo", 9), "demo9.bmp");
  EXPECT_EQ(output_name_of("demo", 10), "demo10.bmp");
  EXPECT_EQ(output_name_of("demo", 99), "demo99.bmp");
  const std::string long_base(300, 'n');  // no length limit
  EXPECT_EQ(output_name_of(long_base, 42), long_base + "42.bmp");
  EXPECT_EQ(input_name_of(long_base), long_base + ".cvt");
}

}  // namespace
}  // namespace brelk
