// What `brelk NAME` does, short of printing: read NAME.cvt, write its
// pictures beside it, and make the line the command prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/picture_file.hpp"
#include "run/conversion.hpp"
#include "run/messages.hpp"

namespace brelk {

struct FileRun {
  std::string line;                // the line the command prints, without its line break
  std::optional<Failure> failure;  // none: every frame converted
  int pictures = 0;                // pictures stored, a partial one of a bad block ID included
};

// Converts the container that the command's argument names, within the
// limits of `options`. Never throws: every failure, running out of memory
// included, is in the result.
FileRun convert_file(std::string_view argument, const ConversionOptions& options = {},
                     StoreOptions store = {});

}  // namespace brelk
