#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "clips/library_file.h"

namespace zentoria::clips {

// After a keep wrote `printed` (the kept clip's text) in place of that clip's, the list kept for
// the version `before` (and `writes_before`) becomes the list of the version written, with only
// that clip's text swapped: the next list reads nothing again. Left alone (and so made afresh)
// when the project cannot be found exactly once as printed from its bytes.
void list_after_keep(const std::filesystem::path& data_dir, const FileKey& before, std::uint64_t writes_before,
                     std::string_view id, std::uint64_t index, std::string_view printed);

}  // namespace zentoria::clips
