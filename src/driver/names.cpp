/*
 * Derives the input and output names from the argument by plain text operations.
 */
#include "driver/names.hpp"

namespace brelk {

std::string base_name_of(std::string_view argument, PathStyle style) {
  // In "../demo" the search starts at 3, behind the folder's dots; without a dot, substr takes
  // everything.
  const std::size_t dot = argument.find('.', split_name(argument, style).folder.size());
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
