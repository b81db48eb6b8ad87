#include "clips/library.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/json_file.h"
#include "base/text.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kInvalidProject = "projet invalide";

json new_library() { return json{{"schemaVersion", 1}, {"projects", json::array()}}; }

bool is_text(const json& object, const char* key, std::string_view value) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

bool unfinished(const json& object) {
  return is_text(object, "status", "queued") || is_text(object, "status", "rendering");
}

bool has_id(const json& project, std::string_view id) { return project.is_object() && is_text(project, "id", id); }

// A clip's `index` when it is a non-negative JSON integer.
std::optional<std::uint64_t> clip_index(const json& clip) {
  if (!clip.is_object()) return std::nullopt;
  auto it = clip.find("index");
  if (it == clip.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

json* clips_of(json& project) {
  auto it = project.find("clips");
  return it != project.end() && it->is_array() ? &*it : nullptr;
}

json* projects_of(json& root) {
  if (!root.is_object()) return nullptr;
  auto it = root.find("projects");
  return it != root.end() && it->is_array() ? &*it : nullptr;
}

// The library for a removal: a missing file starts afresh. One that exists but cannot be read or
// parsed is refused, so a removal never rewrites it as empty and loses every project.
std::expected<json, std::string> read_for_removal(const fs::path& data_dir) {
  const fs::path file = library_path(data_dir);
  auto root = base::read_json_file(file);
  if (!root) {
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return new_library();
    return std::unexpected("bibliothèque illisible");
  }
  if (!root->is_object()) return std::unexpected("bibliothèque illisible");
  return std::move(*root);
}

// `path` lies strictly below `base`, compared component by component, and has no ".." component.
bool lies_inside(const fs::path& path, const fs::path& base) {
  for (const auto& part : path)
    if (part == "..") return false;
  auto p = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return p != path.end();
}

std::optional<fs::path> resolved(const fs::path& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return fs::path(buf);
}

// Deletes `file` when it lies inside `base`, both as written and once its folder is resolved, so
// a link in the path cannot lead the deletion elsewhere; the last component is unlinked
// itself, never followed. Failures are ignored.
void unlink_inside(const fs::path& file, const fs::path& base) {
  if (!lies_inside(file, base)) return;
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return;
  auto real_base = resolved(base);
  auto real_parent = resolved(file.parent_path());
  if (!real_base || !real_parent) return;
  if (*real_parent != *real_base && !lies_inside(*real_parent, *real_base)) return;
  int dir = ::open(real_parent->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  ::unlinkat(dir, name.c_str(), 0);
  ::close(dir);
}

// Removes projects/{id} with what it holds; links inside are removed, not followed.
void remove_project_folder(const fs::path& data_dir, std::string_view id) {
  auto real_projects = resolved(projects_dir(data_dir));
  if (!real_projects) return;
  std::error_code ec;
  fs::remove_all(*real_projects / std::string(id), ec);
}

std::optional<std::string> source_path(const json& project) {
  auto it = project.find("source");
  if (it == project.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object()) {
    auto p = it->find("path");
    if (p != it->end() && p->is_string()) return p->get<std::string>();
  }
  return std::nullopt;
}

std::expected<void, std::string> remove_project_locked(const fs::path& data_dir, std::string_view id) {
  auto read = read_for_removal(data_dir);
  if (!read) return std::unexpected(read.error());
  json root = std::move(*read);
  if (json* projects = projects_of(root)) {
    for (const auto& project : *projects)
      if (has_id(project, id))
        if (auto source = source_path(project)) unlink_inside(*source, imports_dir(data_dir));
    projects->erase(std::remove_if(projects->begin(), projects->end(), [&](const json& p) { return has_id(p, id); }),
                    projects->end());
  }
  if (auto written = library_rewrite(data_dir, root); !written) return written;
  remove_project_folder(data_dir, id);
  return {};
}


}  // namespace

bool library_id_ok(std::string_view id) {
  if (id.empty() || id == "." || id.find("..") != std::string_view::npos) return false;
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

json load_library_projects(const fs::path& data_dir) {
  auto root = base::read_json_file(library_path(data_dir));
  if (!root) return json::array();
  json* projects = projects_of(*root);
  return projects ? std::move(*projects) : json::array();
}
std::expected<void, std::string> library_remove_clip(const fs::path& data_dir, std::string_view id,
                                                     std::uint64_t index) {
  if (!library_id_ok(id)) return std::unexpected(kInvalidProject);
  LibraryLock lock(data_dir);
  auto read = read_for_removal(data_dir);
  if (!read) return std::unexpected(read.error());
  json root = std::move(*read);
  json* projects = projects_of(root);
  json* project = nullptr;
  if (projects) {
    auto found = std::find_if(projects->begin(), projects->end(), [&](const json& p) { return has_id(p, id); });
    if (found != projects->end()) project = &*found;
  }
  json* clips = project ? clips_of(*project) : nullptr;
  if (clips) {
    const fs::path folder = projects_dir(data_dir) / std::string(id);
    for (const auto& clip : *clips) {
      if (clip_index(clip) != index) continue;
      auto output = clip.find("output");
      if (output != clip.end() && output->is_string()) unlink_inside(output->get<std::string>(), folder);
    }
    clips->erase(std::remove_if(clips->begin(), clips->end(), [&](const json& c) { return clip_index(c) == index; }),
                 clips->end());
    const bool any_done = std::any_of(clips->begin(), clips->end(),
                                      [](const json& c) { return c.is_object() && is_text(c, "status", "done"); });
    // A job still filling the project keeps it: its clips are on their way.
    if (!any_done && !unfinished(*project)) return remove_project_locked(data_dir, id);
  }
  return library_rewrite(data_dir, root);
}

std::expected<void, std::string> remove_library_project(const fs::path& data_dir, std::string_view id) {
  if (!library_id_ok(id)) return std::unexpected(kInvalidProject);
  LibraryLock lock(data_dir);
  return remove_project_locked(data_dir, id);
}

namespace {

bool unfinished_status(simdjson::dom::element object) {
  std::string_view status;
  if (object["status"].get_string().get(status)) return false;
  return status == "queued" || status == "rendering";
}

// Whether a settle could change anything: a quick scan, so that a start-up with a large library
// and nothing interrupted neither builds a tree of it nor rewrites it. Unsure means yes.
bool may_need_settling(const fs::path& data_dir, const std::optional<std::string>& project) {
  simdjson::padded_string file;
  auto error = simdjson::padded_string::load(library_path(data_dir).string()).get(file);
  if (error == simdjson::IO_ERROR) {
    std::error_code ec;
    return fs::exists(library_path(data_dir), ec);
  }
  if (error) return true;
  // Nothing unfinished can hide in a file that never spells either status and has no escape at
  // all (which could spell a letter of one): most starts end here, without a parse of the whole
  // library.
  const auto holds = [&](std::string_view needle) {
    return ::memmem(file.data(), file.size(), needle.data(), needle.size()) != nullptr;
  };
  if (!holds("\"queued\"") && !holds("\"rendering\"") && !::memchr(file.data(), '\\', file.size())) return false;
  simdjson::dom::parser parser;
  simdjson::dom::array projects;
  if (parser.parse(file)["projects"].get_array().get(projects)) return true;
  for (simdjson::dom::element p : projects) {
    if (!p.is_object()) continue;
    if (project) {
      std::string_view id;
      if (p["id"].get_string().get(id) || id != *project) continue;
    }
    if (unfinished_status(p)) return true;
    simdjson::dom::array clips;
    if (p["clips"].get_array().get(clips)) continue;
    for (simdjson::dom::element clip : clips)
      if (clip.is_object() && unfinished_status(clip)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> settle_library_statuses(const fs::path& data_dir, const std::optional<std::string>& project,
                                                 std::string_view status) {
  std::vector<std::string> settled;
  LibraryLock lock(data_dir);
  if (!may_need_settling(data_dir, project)) return settled;
  auto root = base::read_json_file(library_path(data_dir));
  if (!root) return settled;
  json* projects = projects_of(*root);
  if (!projects || projects->empty()) return settled;
  bool changed = false;
  for (auto& p : *projects) {
    if (!p.is_object() || (project && !has_id(p, *project))) continue;
    json* clips = clips_of(p);
    if (unfinished(p)) {
      if (clips)
        for (auto& clip : *clips)
          if (clip.is_object() && unfinished(clip)) clip["status"] = status;
      p["status"] = status;
      auto id = p.find("id");
      if (id != p.end() && id->is_string()) settled.push_back(id->get<std::string>());
      changed = true;
    } else if (clips) {
      for (auto& clip : *clips) {
        if (!clip.is_object() || !unfinished(clip)) continue;
        auto output = clip.find("output");
        if (output == clip.end() || !output->is_string()) continue;
        clip["status"] = "done";
        changed = true;
      }
    }
  }
  // Only what reached the file is settled.
  if (changed && !library_rewrite(data_dir, *root)) return {};
  return settled;
}

std::string projects_path(const fs::path& data_dir) { return base::lossy_utf8(projects_dir(data_dir).string()); }

}  // namespace zentoria::clips
