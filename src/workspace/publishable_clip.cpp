/*
 * Finds one clip in the library's projects and decides whether its file may be sent, answering
 * with path, size and duration or with a message for the user. The checks run from the library
 * entry to the disk: project, clip, finished status, location inside the data folder, regular
 * file, then size and length limits.
 */
#include "workspace/publishable_clip.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zentoria::workspace {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// realpath follows symbolic links and fails when the file does not exist. The text it returns is
// allocated with malloc, so it is released with free.
std::expected<fs::path, int> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(errno);
  return fs::path(resolved.get());
}

// Component by component, so "/data/Zentoria-old" is not inside "/data/Zentoria".
bool inside(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // a trailing separator
    // A child that runs out first, such as "/data" against "/data/app", is outside.
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

double number_or_zero(const json& clip, const char* key) {
  auto it = clip.find(key);
  return it != clip.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool index_matches(const json& clip, std::uint32_t clip_index) {
  auto it = clip.find("index");
  if (it == clip.end()) return false;
  // Each integer kind is compared in its own type, so a negative index such as -1 cannot turn into
  // a large unsigned one and match.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == clip_index;
  if (it->is_number_integer()) return it->get<std::int64_t>() == static_cast<std::int64_t>(clip_index);
  return false;  // 3.0 is not the integer 3
}

}  // namespace

std::expected<PublishableClip, std::string> publishable_clip(const json& projects, const fs::path& data_dir,
                                                            std::string_view project_id, std::uint32_t clip_index) {
  // Points into `projects`, which must stay unchanged during the call. With duplicate identifiers
  // the first project wins.
  const json* project = nullptr;
  if (projects.is_array())
    for (const auto& p : projects)
      if (p.is_object() && p.contains("id") && p["id"].is_string() && p["id"].get_ref<const std::string&>() == project_id) {
        project = &p;
        break;
      }
  if (!project) return std::unexpected("projet introuvable");

  const json* clip = nullptr;
  auto clips = project->find("clips");
  if (clips != project->end() && clips->is_array())
    for (const auto& c : *clips)
      if (c.is_object() && index_matches(c, clip_index)) {
        clip = &c;
        break;
      }
  if (!clip) return std::unexpected("clip introuvable");

  auto status = clip->find("status");
  if (status == clip->end() || !status->is_string() || status->get_ref<const std::string&>() != "done")
    return std::unexpected("ce clip n'est pas terminé");
  auto output = clip->find("output");
  if (output == clip->end() || !output->is_string()) return std::unexpected("fichier du clip absent");

  auto path = real_path(output->get<std::string>());
  if (!path) return std::unexpected("fichier du clip introuvable sur le disque");
  // Both paths are resolved before they are compared, so a link placed inside the data folder is
  // judged by where it leads.
  auto root = real_path(data_dir.string());
  if (!root) return std::unexpected("dossier de Zentoria introuvable");
  if (!inside(*path, *root)) return std::unexpected("fichier du clip hors des dossiers de Zentoria");

  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    // Copied at once, since the calls that build the message may change errno.
    int err = errno;
    return std::unexpected(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
  }
  // A folder (the data folder itself, say) resolves and has a size, but is no clip to send.
  if (!S_ISREG(st.st_mode)) return std::unexpected("fichier du clip introuvable sur le disque");
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxPublishBytes) return std::unexpected("clip trop lourd pour la publication (500 Mo maximum)");
  // A start of 12.5 and an end of 42 give 29.5 seconds. A missing end counts as 0 and gives -12.5,
  // which is raised to 0.
  double duration = number_or_zero(*clip, "endSec") - number_or_zero(*clip, "startSec");
  if (duration < 0) duration = 0;
  if (duration > kMaxPublishSeconds) return std::unexpected("clip trop long pour la publication (10 min maximum)");
  // Hands back the resolved path, so the caller opens the file that was checked and not the link
  // that led to it.
  return PublishableClip{*path, size, duration};
}

}  // namespace zentoria::workspace
