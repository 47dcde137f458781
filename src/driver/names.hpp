// The names a run reads and writes, all derived from its one argument.
#pragma once

#include <string>
#include <string_view>

#include "driver/platform.hpp"

namespace brelk {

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
