#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentoria::clips {

// The finished clips of a project that name their file: (index, file). A library holds tens of
// thousands: their paths share one string, each ended by a NUL, so a path is also a C string.
class ClipFiles {
 public:
  using value_type = std::pair<std::uint64_t, std::string_view>;

  ClipFiles() = default;
  ClipFiles(std::initializer_list<std::pair<std::uint64_t, std::string>> clips) {
    for (const auto& [index, path] : clips) emplace_back(index, path);
  }

  void emplace_back(std::uint64_t index, std::string_view path) {
    m_clips.push_back({index, m_paths.size(), path.size()});
    m_paths += path;
    m_paths += '\0';
  }
  void reserve(std::size_t clips, std::size_t path_bytes) {
    m_clips.reserve(clips);
    m_paths.reserve(path_bytes);
  }
  void clear() {
    m_clips.clear();
    m_paths.clear();
  }
  bool empty() const { return m_clips.empty(); }
  std::size_t size() const { return m_clips.size(); }
  value_type operator[](std::size_t i) const {
    return {m_clips[i].index, std::string_view(m_paths.data() + m_clips[i].at, m_clips[i].length)};
  }
  value_type front() const { return (*this)[0]; }
  bool operator==(const ClipFiles&) const = default;

  class const_iterator {
   public:
    const_iterator(const ClipFiles* files, std::size_t i) : m_files(files), m_i(i) {}
    value_type operator*() const { return (*m_files)[m_i]; }
    const_iterator& operator++() {
      ++m_i;
      return *this;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    const ClipFiles* m_files;
    std::size_t m_i;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, m_clips.size()}; }

 private:
  struct Clip {
    std::uint64_t index;
    std::size_t at;
    std::size_t length;
    bool operator==(const Clip&) const = default;
  };
  std::vector<Clip> m_clips;
  std::string m_paths;
};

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
  // The same for projects held apart, as a list shares them with the list it took them over from.
  void pieces(const std::vector<std::shared_ptr<const ProjectFiles>>& projects, std::uint64_t version,
              std::vector<std::string>& out);

  // How many projects the last call looked at on disk (the others were known unchanged).
  std::size_t last_looked() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
  template <typename Projects>
  void pieces_of(const Projects& projects, std::uint64_t version, std::vector<std::string>& out);
};

}  // namespace zentoria::clips
