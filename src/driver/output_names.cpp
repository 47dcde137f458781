/*
 * Derives base, input and output names from the argument's text, without touching the file system.
 */
#include "driver/output_names.hpp"

namespace brelk {

std::string base_name_of(std::string_view argument, PathStyle style) {
  const bool windows = style == PathStyle::windows;
  const std::size_t slash = argument.find_last_of(windows ? "/\\" : "/");
  std::size_t component = slash == std::string_view::npos ? 0 : slash + 1;
  // A drive prefix ("C:") is part of the folder, as a folder before it would be.
  const bool drive =
      windows && argument.size() >= 2 && argument[1] == ':' &&
      ((argument[0] >= 'A' && argument[0] <= 'Z') || (argument[0] >= 'a' && argument[0] <= 'z'));
  // "C:demo.cvt" has no slash, so the component moves from 0 to 2; in "C:\x.cvt" it is already 3.
  if (drive && component < 2) component = 2;
  // Starting at the component skips dots in folder names; if none follows, npos keeps the whole
  // argument.
  const std::size_t dot = argument.find('.', component);
  return std::string(argument.substr(0, dot));
}

std::string input_name_of(std::string_view base_name) {
  std::string name(base_name);
  name += ".cvt";
  return name;
}

std::string output_name_of(std::string_view base_name, int frame_number) {
  std::string name(base_name);
  if (frame_number > 0) name += std::to_string(frame_number);
  name += ".bmp";
  return name;
}

}  // namespace brelk
