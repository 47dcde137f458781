// The names a run reads and writes, all derived from its one argument, and
// the split of a name into its folder and its last component.
#pragma once

#include <string>
#include <string_view>

namespace brelk {

// How names separate folders: '/' alone, or on Windows '/' and '\' with a
// drive prefix such as "C:" belonging to the folder part.
enum class PathStyle { posix, windows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
#endif

// A name cut into its folder part, up to and with the last separator (or a
// drive prefix "C:"), empty for the current folder, and its last component:
// "dir/x.bmp" gives "dir/" and "x.bmp", "/x" "/" and "x", "x" "" and "x".
struct NameParts {
  std::string_view folder;
  std::string_view last;
};
NameParts split_name(std::string_view name, PathStyle style = kNativePathStyle);

// The argument up to the first '.' of its last path component; the folders in
// front of that component stay, so the pictures go beside the container.
// "a.b.cvt" gives "a", "dir/x.cvt" gives "dir/x", "../demo" gives "../demo".
// In the Windows style '\' separates folders too and a drive prefix ("C:")
// belongs to the folder part: "a.b\x.cvt" gives "a.b\x", "C:demo" "C:demo".
std::string base_name_of(std::string_view argument, PathStyle style = kNativePathStyle);

// Base name and ".cvt".
std::string input_name_of(std::string_view base_name);

// Base name, the frame number from frame 1 on (frame 0 carries none), ".bmp".
std::string output_name_of(std::string_view base_name, int frame_number);

}  // namespace brelk
