#pragma once

#include "update/rules.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zentoria::update {

// Runs an installer's argument vector (no shell) and answers why it failed.
using InstallRunner = std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)>;
// Bytes received so far and the announced length.
using ChunkSink = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// The signed-update service: manifest check, verified download, verification, install.
struct UpdateService {
  std::string endpoint;            // manifest address (https)
  std::string pubkey;              // Base64 of a minisign public-key file
  std::string current;             // the running version
  std::string kind;                // package kind
  std::filesystem::path dir;       // update folder
  std::optional<std::filesystem::path> appimage;  // $APPIMAGE
  std::uint64_t max_package = std::uint64_t(2) << 30;
  std::chrono::milliseconds check_timeout{30000};
  std::chrono::milliseconds download_timeout{std::chrono::hours(2)};
  // A download slower than this over `min_speed_time` is given up (a stalled host).
  std::uint32_t min_speed = 1024;
  std::chrono::seconds min_speed_time{60};
  InstallRunner runner;

  bool configured() const;
  // None when the manifest offers nothing newer for this kind.
  std::expected<std::optional<UpdateRecord>, std::string> check() const;
};

// Why a download failed; `stored` tells the folder or the file could not be written.
struct DownloadError {
  std::string message;
  bool storage = false;
  std::filesystem::path path;
};

// Streams the package into a 0600 part file of its own (a unique name, so a download being
// cancelled never meets the next one's) in the 0700 update folder while hashing it, checks the
// signature and renames it to its package name; on any failure nothing stays. `proceed`, when
// given, is asked now and then; false cancels the download.
std::expected<std::filesystem::path, DownloadError> download_package(const UpdateService& service,
                                                                     const UpdateRecord& record,
                                                                     const ChunkSink& on_chunk,
                                                                     const std::function<bool()>& proceed = {});
// Reads a stored package back and checks its signature.
std::expected<void, std::string> verify_package(const UpdateService& service, const UpdateRecord& record,
                                                const std::filesystem::path& file);
// Installs a verified package the way its kind requires.
std::expected<void, std::string> install_package(const UpdateService& service, const std::filesystem::path& file);

// The installer runner of the program: waits for the tool, its exit status becomes the error.
std::expected<void, std::string> run_installer(const std::vector<std::string>& argv);

// Starts, detached, a shell that waits for `pid` to end and then runs `program`. Its own
// process group; the caller keeps nothing of it.
std::expected<void, std::string> start_relauncher(int pid, const std::filesystem::path& program);
// The program to start again: the AppImage when running as one, else this executable.
std::optional<std::filesystem::path> relaunch_program(const std::optional<std::filesystem::path>& appimage);

}  // namespace zentoria::update
