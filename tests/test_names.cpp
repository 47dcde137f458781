/*
 * Checks how an argument becomes file names. base_name_of drops the extension but keeps the folder
 * part, by the separator rules of the path style it is given; input_name_of and output_name_of
 * append to such a base. The tests compare strings alone and create none of the files they name.
 */
#include "run/names.hpp"

#include <gtest/gtest.h>

namespace brelk {
namespace {

// The dot is looked for after the last '/', so "old.dir/demo" and "../demo" stay whole. A last
// component that starts with a dot leaves nothing of itself: ".cvt" gives an empty base.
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
  for (const auto& [argument, base] : cases) {
    EXPECT_EQ(base_name_of(argument, PathStyle::posix), base) << argument;
  }
}

// Windows names: '\' separates folders as '/' does, and a drive prefix
// belongs to the folder part. On POSIX both are ordinary name characters.
TEST(OutputNames, WindowsNamesSeparateFoldersWithBothSlashesAndDrives) {
  struct Case {
    const char* argument;
    const char* windows;
    const char* posix;
  };
  // For "my.dir\\demo.cvt" the Windows style cuts inside "demo.cvt"; the POSIX style sees one
  // component and cuts at its first dot, leaving "my".
  const Case cases[] = {
      {"art\\hero.cvt", "art\\hero", "art\\hero"},
      {"my.dir\\demo.cvt", "my.dir\\demo", "my"},
      {"art\\..\\a.b.cvt", "art\\..\\a", "art\\"},
      {"a.b\\x.cvt", "a.b\\x", "a"},
      {"a.b/x.cvt", "a.b/x", "a.b/x"},
      {"C:demo", "C:demo", "C:demo"},
      {"C:demo.cvt", "C:demo", "C:demo"},
      {"c:.cvt", "c:", "c:"},
      {"C:\\old.dir\\x.y", "C:\\old.dir\\x", "C:\\old"},
      {"D:a.b/c.d", "D:a.b/c", "D:a.b/c"},
      {"1:x.cvt", "1:x", "1:x"},  // not a drive letter: cut at the first '.'
      {"\\\\server\\share.x\\p.cvt", "\\\\server\\share.x\\p", "\\\\server\\share"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base_name_of(c.argument, PathStyle::windows), c.windows) << c.argument;
    EXPECT_EQ(base_name_of(c.argument, PathStyle::posix), c.posix) << c.argument;
  }
}

// Frame 0 carries no number; later frames add theirs in decimal without padding, so 9 and 10
// differ in length.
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
