#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <string_view>

#include "clips/library_file.h"

namespace zentoria::clips {

// After a keep wrote `printed` (the kept clip's text) in place of that clip's, the list kept for
// the version `before` (and `writes_before`) becomes the list of the version written, with only
// that clip's text swapped: the next list reads nothing again. Left alone (and so made afresh)
// when the project cannot be found exactly once as printed from its bytes.
// `printed` stands in the file at `file_at`, in place of `file_length` bytes.
void list_after_keep(const std::filesystem::path& data_dir, const FileKey& before, std::uint64_t writes_before,
                     std::string_view id, std::uint64_t index, std::string_view printed, std::size_t file_at,
                     std::size_t file_length);

// Where the one project `id` stands in the version `key` of the file (and `writes`), from its
// brace to its brace, when the list of that version is kept; nothing otherwise, or when more
// than one project has that id.
std::optional<std::pair<std::size_t, std::size_t>> listed_project_span(const std::filesystem::path& data_dir,
                                                                       const FileKey& key, std::uint64_t writes,
                                                                       std::string_view id);

// How long a list after a change keeps the memory it worked in for the next one (30 s), and how
// much of it is held now.
void keep_list_memory_for(std::chrono::milliseconds period);
std::size_t list_memory_kept();

}  // namespace zentoria::clips
