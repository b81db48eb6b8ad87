#include "app/setup.h"

#include "app/app_state.h"
#include "account/report_upload.h"
#include "app/flags.h"
#include "base/clock.h"
#include "base/log.h"
#include "update/pending.h"

#include <filesystem>
#include <thread>

namespace zentoria::app {

void register_pending() { (void)update::pending(); }

void setup_app() {
  namespace fs = std::filesystem;
  const fs::path data_dir = data_dir_or_temp();
  std::error_code ec;
  fs::create_directories(data_dir / "projects", ec);
  if (ec) base::console_line("dossier de données introuvable : " + ec.message());

  auto s = std::make_shared<AppState>();
  s->paths = locate_app_paths(data_dir, resource_dir(), ZENTORIA_DEV_PIPELINE);
  // Reports that could not be sent last time go out again, on their own thread.
  if (!account::list_pending(account::pending_dir(data_dir)).empty())
    std::thread([data_dir] { account::resend_pending_reports(data_dir); }).detach();
  STARTED_AT = base::now_secs();
  register_state(std::move(s));
}

}  // namespace zentoria::app
