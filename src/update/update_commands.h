#pragma once

#include "account/report_upload.h"
#include "core/command.h"
#include "update/pending.h"
#include "update/service.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zentoria::update {

// What the updater commands use besides `Pending`. `current()` is the program's; tests replace
// the service's addresses and runner, the folders, the events, the restart and the opener.
struct UpdateEnv {
  UpdateService service;
  std::filesystem::path report_dir;
  account::ReportEnv report_env;
  std::function<void(const nlohmann::json&)> progress;  // update:progress
  std::function<void()> restart;                        // after a successful install
  std::function<std::expected<void, std::string>(std::string_view url)> open;
  std::string site_prefix;   // the download site, "https://host/"
  std::string gateway_base;

  static UpdateEnv current();
};

// The normal quit path of the application, run by the restart after an install.
void set_quit_hook(std::function<void()> hook);

// `UpdateInfo`; never fails.
nlohmann::json update_check(Pending& pending, const UpdateEnv& env);
// {ready: false}, or {ready: true, version} once the package is stored.
core::Result update_prefetch(Pending& pending, const UpdateEnv& env);
// Success means the package is installed and the restart has begun.
std::expected<void, std::string> update_install(Pending& pending, const UpdateEnv& env);
// Opens the package's address or the site's download page. Blocking.
std::expected<void, std::string> update_download(Pending& pending, const UpdateEnv& env);

void add_update_commands(core::CommandBodies& bodies);

}  // namespace zentoria::update
