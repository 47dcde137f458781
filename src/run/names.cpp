// The names of a run and the split of a name (names.hpp).
#include "run/names.hpp"

namespace brelk {

NameParts split_name(std::string_view name, PathStyle style) {
  const bool windows = style == PathStyle::windows;
  const std::size_t slash = name.find_last_of(windows ? "/\\" : "/");
  std::size_t folder = slash == std::string_view::npos ? 0 : slash + 1;
  // A drive prefix ("C:") is part of the folder, as a folder before it would be.
  const bool drive = windows && name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive && folder < 2) folder = 2;
  return {name.substr(0, folder), name.substr(folder)};
}

std::string base_name_of(std::string_view argument, PathStyle style) {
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
