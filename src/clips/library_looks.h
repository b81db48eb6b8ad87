#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentoria::clips {

// The finished clips of a project that name their file: (index, file).
using ClipFiles = std::vector<std::pair<std::uint64_t, std::string>>;

// What of a listed project lies outside library.json.
struct ProjectFiles {
  std::string id;      // empty: no usable id
  ClipFiles outputs;
  std::string folder;  // the folder holding every output, or empty when they are spread out
};

// Whether each project has its transcript, and which finished clips lost their file: both change
// without library.json changing, so they are looked at for every list. The folders they live in
// (below the projects folder) are watched with inotify, and a project none of whose folders moved
// costs no system call; whatever cannot be watched (another file system's folders, links, no
// inotify) is looked at on each call.
class ProjectLooks {
 public:
  explicit ProjectLooks(std::filesystem::path data_dir);
  ~ProjectLooks();
  ProjectLooks(const ProjectLooks&) = delete;
  ProjectLooks& operator=(const ProjectLooks&) = delete;

  const std::filesystem::path& data_dir() const;

  // For each project, the text that follows `"transcribed":` in its listed object: "true" or
  // "false", then `,"missingClips":[…]` when a finished clip's file is gone. `version` names the
  // set of projects: the same number for the same set, which then is not compared again.
  void pieces(const std::vector<ProjectFiles>& projects, std::uint64_t version, std::vector<std::string>& out);

  // How many projects the last call looked at on disk (the others were known unchanged).
  std::size_t last_looked() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace zentoria::clips
