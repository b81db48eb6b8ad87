#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::clips {

// library.json in the data folder, beside the projects and imports folders. The pipeline
// writes it during a job; the core rewrites it whole (library.json.tmp, fsync, rename).

std::filesystem::path library_path(const std::filesystem::path& data_dir);
std::filesystem::path projects_dir(const std::filesystem::path& data_dir);
std::filesystem::path imports_dir(const std::filesystem::path& data_dir);

// Held around every read-modify-write of library.json in this process, so two rewrites never
// overlap and none is lost.
std::mutex& library_mutex();

// The library's lock across processes: library_mutex() and an exclusive flock(2) on
// "library.json.lock" beside library.json. Every writer of library.json (this program and the
// pipeline) holds it from its read to its rename, so no rewrite undoes another.
class LibraryLock {
 public:
  explicit LibraryLock(const std::filesystem::path& data_dir);
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

 private:
  std::unique_lock<std::mutex> m_lock;
  int m_fd = -1;
};

// Identifiers of keep and removals: refuses the empty text, "/", "\", "..", "." and control
// characters (NUL included), which could name another folder than the project's.
bool library_id_ok(std::string_view id);

// The `projects` array of library.json (a copy); an empty array when the file is missing,
// unreadable, not an object, or has no array of projects.
nlohmann::json load_library_projects(const std::filesystem::path& data_dir);

// The projects newest first, each object with `transcribed` added (and `missingClips`, the
// indices of finished clips whose file is gone, when there are any), as compact JSON text. The
// text made from one version of library.json (its device, inode, size and modification time, and
// no rewrite through this program since) is kept for the next call; transcripts and clip files
// are looked at anew each time. While nothing changed, the shared form answers the very same text.
std::shared_ptr<const std::string> library_list_shared(const std::filesystem::path& data_dir);
std::string library_list_text(const std::filesystem::path& data_dir);
nlohmann::json library_list(const std::filesystem::path& data_dir);

// The whole root, two-space indented, keys in byte order, no trailing newline.
std::string library_text(const nlohmann::json& root);
// Writes library_text(root) through library.json.tmp. Callers hold library_mutex().
std::expected<void, std::string> library_rewrite(const std::filesystem::path& data_dir, const nlohmann::json& root);

// The command bodies; the error is the text the page receives.
std::expected<void, std::string> library_keep_clip(const std::filesystem::path& data_dir, std::string_view id,
                                                   std::uint64_t index);
std::expected<void, std::string> library_remove_clip(const std::filesystem::path& data_dir, std::string_view id,
                                                     std::uint64_t index);
std::expected<void, std::string> remove_library_project(const std::filesystem::path& data_dir, std::string_view id);

// Gives what a finished pipeline left "queued" or "rendering" its end status: every project
// when `project` is absent, else the projects with that id. Answers the ids given `status`.
std::vector<std::string> settle_library_statuses(const std::filesystem::path& data_dir,
                                                 const std::optional<std::string>& project, std::string_view status);

// The projects folder as text (bytes that are not UTF-8 replaced).
std::string projects_path(const std::filesystem::path& data_dir);

}  // namespace zentoria::clips
