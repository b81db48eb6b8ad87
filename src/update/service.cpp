/*
 * Finds, fetches, checks and installs a signed update. A manifest read over https yields an
 * UpdateRecord; the package it names is streamed to a part file while being hashed, and takes its
 * final name only once its signature verifies. A stored package can be read back and checked again
 * before it goes to the system installer or replaces the AppImage. Both checks derive what they
 * expect from the service and the record, so key, kind, version and signature must stay the same
 * from download to verification. After an install, a detached shell can wait for the process to
 * end and start the new program.
 */
#include "update/service.h"

#include "base/base64.h"
#include "base/child.h"
#include "base/random.h"
#include "base/text.h"
#include "core/config.h"
#include "net/http_client.h"
#include "update/minisign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>

namespace zentoria::update {

namespace fs = std::filesystem;

namespace {

// Both are 1048576 bytes: the first caps the manifest held in memory, the second is how much of a
// file is read at a time, so buffer size does not grow with the package.
constexpr std::size_t kMaxManifest = 1 << 20;
constexpr std::size_t kReadChunk = 1 << 20;

std::string errno_text(std::string_view what) { return std::string(what) + " : " + std::strerror(errno); }

bool success_status(std::uint16_t status) { return status >= 200 && status < 300; }

std::string status_text(std::uint16_t status) { return "HTTP " + std::to_string(status); }

// Matches the lower-case header name only. The whole value must parse as a number that fits 64
// bits: "1200" gives 1200, while "1200, 1200" stops at the comma and is skipped. Without a usable
// value the length is unknown, not zero.
std::optional<std::uint64_t> content_length(const net::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size()) return n;
  }
  return std::nullopt;
}

// write() may accept fewer bytes than offered, so the view is advanced by what was taken and the
// rest is tried again. A signal before any byte was written just repeats the call; a result of 0
// counts as failure, which keeps the loop from spinning.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The signature of a package, with the comment it must carry.
struct Expected {
  PublicKey key;
  Signature signature;
  std::string comment;
};

// The expected comment is built from the record's version and the service's kind, for example the
// package name followed by "1.4.0 deb". A signature is therefore tied to one version and one kind,
// not just to the bytes of the package.
std::expected<Expected, std::string> expected_signature(const UpdateService& service, const UpdateRecord& record) {
  auto key = parse_public_key(base::trim(service.pubkey));
  if (!key) return std::unexpected(key.error());
  auto file = base::base64_decode(record.signature);
  if (!file) return std::unexpected("signature illisible");
  auto signature = parse_signature(*file);
  if (!signature) return std::unexpected(signature.error());
  return Expected{*key, std::move(*signature),
                  std::string(core::kPackageName) + " " + record.version + " " + service.kind};
}

// Copies `from` into the open `to`, in the kernel where it can.
bool copy_into(int from, int to) {
  // With null offsets the call reads and advances both file positions. If it stops being usable
  // partway, the read loop below carries on from the same place without losing or repeating bytes.
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These four errors mean the kernel copy is not available for this pair of files, so the plain
    // loop takes over. Others, such as a full disk, would fail there too and end the copy.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(to, std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
  }
}

// The AppImage is never written in place: a sibling gets the whole file, then replaces it.
std::expected<void, std::string> replace_appimage(const fs::path& target, const fs::path& file) {
  base::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return std::unexpected(errno_text("lecture du paquet"));
  // The temporary file sits in the target's own folder so that the final rename stays within one
  // file system, where it replaces the target in a single step. mkostemp writes the chosen letters
  // over the X's in `name`, which is then the real path.
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  base::UniqueFd out(::mkostemp(name.data(), O_CLOEXEC));
  if (!out) return std::unexpected(errno_text("écriture de l'AppImage"));
  auto fail = [&](std::string_view what) {
    // The message is made before the unlink, which could change errno.
    std::string text = errno_text(what);
    ::unlink(name.c_str());
    return std::unexpected(text);
  };
  if (!copy_into(in.get(), out.get())) return fail("copie de l'AppImage");
  // mkostemp creates the file as 0600; without this the new AppImage could not be executed.
  if (::fchmod(out.get(), 0755) != 0) return fail("droits de l'AppImage");
  // The content must reach the disk before the rename does, or a crash could leave the target's
  // name on an incomplete file.
  if (::fsync(out.get()) != 0) return fail("écriture de l'AppImage");
  out.reset();
  if (::rename(name.c_str(), target.c_str()) != 0) return fail("remplacement de l'AppImage");
  // Syncing the folder makes the rename itself durable. Its outcome is ignored because the
  // AppImage has already been replaced by then.
  base::UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

}  // namespace

// Tells only whether a key is present, with white space counting as none; whether it parses is
// found out when a package's signature is prepared.
bool UpdateService::configured() const { return !base::trim(pubkey).empty(); }

std::expected<std::optional<UpdateRecord>, std::string> UpdateService::check() const {
  if (!endpoint.starts_with("https://")) return std::unexpected("adresse du manifeste refusée");
  net::HttpRequest request;
  request.url = endpoint;
  request.timeout = check_timeout;
  std::string body;
  // Filled by the callbacks when they stop the request. It is looked at before the request's own
  // result, so the caller gets the precise reason, such as "HTTP 404", rather than a general
  // transfer error.
  std::optional<std::string> refused;
  request.on_headers = [&](std::uint16_t status, const net::Headers&) {
    if (success_status(status)) return true;
    refused = status_text(status);
    return false;
  };
  request.on_body = [&](std::string_view piece) {
    // Tested before appending, so `body` never grows past the limit even when the answer announces
    // no length.
    if (body.size() + piece.size() > kMaxManifest) {
      refused = "manifeste trop volumineux";
      return false;
    }
    body.append(piece);
    return true;
  };
  auto answer = net::http_request(request);
  if (refused) return std::unexpected(*refused);
  if (!answer) return std::unexpected(answer.error().message);
  if (!success_status(answer->status)) return std::unexpected(status_text(answer->status));
  return read_manifest(body, current, kind);
}

std::expected<fs::path, DownloadError> download_package(const UpdateService& service, const UpdateRecord& record,
                                                        const ChunkSink& on_chunk,
                                                        const std::function<bool()>& proceed) {
  // Key and signature are parsed before any folder is made or any request sent: a record that
  // could never verify costs no download.
  auto expected = expected_signature(service, record);
  if (!expected) return std::unexpected(DownloadError{expected.error()});
  // The version becomes part of a file name below, so it is checked here again whatever produced
  // the record.
  if (!record.url.starts_with("https://") || !valid_version(record.version))
    return std::unexpected(DownloadError{"adresse du paquet refusée"});

  // The manifest's length, when given, bounds the download before the first byte.
  const std::uint64_t limit = std::min(service.max_package, record.size.value_or(service.max_package));
  // With the default maximum of 2147483648 bytes, a manifest size of 5000000 makes `limit`
  // 5000000, and no size leaves it at the maximum. A size above the maximum is refused outright
  // instead of being cut down to it.
  if (record.size && *record.size > service.max_package) return std::unexpected(DownloadError{"paquet trop volumineux"});

  std::error_code ec;
  fs::create_directories(service.dir, ec);
  if (ec) return std::unexpected(DownloadError{ec.message(), true, service.dir});
  // The folder and its parent must be our own real folders: one another user made first (in a
  // shared place) could swap the package between its check and its install.
  for (const fs::path& folder : {service.dir, service.dir.parent_path()}) {
    // lstat does not follow a symbolic link, so a link standing in for either folder fails the
    // directory test even if it points to a folder of ours.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(DownloadError{std::strerror(errno), true, folder});
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      return std::unexpected(DownloadError{"dossier d'un autre utilisateur", true, folder});
  }
  // Comes after the ownership test and also narrows a folder that already existed with wider
  // rights, which create_directories leaves as it was.
  if (::chmod(service.dir.c_str(), 0700) != 0)
    return std::unexpected(DownloadError{std::strerror(errno), true, service.dir});
  const fs::path target = service.dir / package_file_name(record.version);
  fs::path part;
  base::UniqueFd fd;
  // O_EXCL makes open fail if the name exists, so an existing file is never reused. Only that case
  // draws another suffix, up to 16 times; for any other error a new name would not help, and errno
  // is kept for the message after the loop.
  for (int tries = 0; !fd && tries < 16; ++tries) {
    auto suffix = base::random_hex(8);
    if (!suffix) return std::unexpected(DownloadError{"pas de source aléatoire", true, service.dir});
    part = target.string() + "." + *suffix + ".part";
    fd.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return std::unexpected(DownloadError{std::strerror(errno), true, part});
  // Takes a finished error, so the strerror text in the argument is made before closing and
  // unlinking can change errno. Each exit after the part file exists and before it is renamed must
  // go through here, or the file would stay behind.
  auto fail = [&](DownloadError error) {
    fd.reset();
    ::unlink(part.c_str());
    return std::unexpected(std::move(error));
  };

  // The callbacks below fill these by reference; they are read once http_request has returned.
  PackageHash hash;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::optional<DownloadError> failure;
  net::HttpRequest request;
  request.url = record.url;
  request.timeout = service.download_timeout;
  request.low_speed_bytes = service.min_speed;
  request.low_speed_time = service.min_speed_time;
  request.proceed = proceed;
  request.on_headers = [&](std::uint16_t status, const net::Headers& headers) {
    if (!success_status(status)) {
      failure = DownloadError{status_text(status)};
      return false;
    }
    // The announced length allows an early refusal and feeds the progress display. It may be
    // absent, so the bytes actually received are counted as well.
    total = content_length(headers);
    if (total && *total > limit) {
      failure = DownloadError{"paquet trop volumineux"};
      return false;
    }
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    // Checked before writing: with a limit of 1000 and 900 bytes received, a piece of 101 is
    // refused and nothing of it reaches the file.
    if (received + piece.size() > limit) {
      failure = DownloadError{"paquet trop volumineux"};
      return false;
    }
    if (!write_all(fd.get(), piece)) {
      failure = DownloadError{std::strerror(errno), true, part};
      return false;
    }
    // Hashed only after the full write succeeded, so the hash covers the same bytes, in the same
    // order, as the part file.
    hash.update(piece);
    received += piece.size();
    if (on_chunk) on_chunk(received, total);
    return true;
  };
  auto answer = net::http_request(request);
  // A callback's own reason comes first, since stopping the transfer also affects `answer`. A
  // cancel through `proceed` sets no `failure` and is left to the request's result.
  if (failure) return fail(std::move(*failure));
  if (!answer) return fail(DownloadError{answer.error().message});
  if (!success_status(answer->status)) return fail(DownloadError{status_text(answer->status)});
  if (::fsync(fd.get()) != 0) return fail(DownloadError{std::strerror(errno), true, part});
  // The signature is checked on the part file's bytes before the rename, so a download that fails
  // here never appears under the package name.
  if (auto ok = verify_signature(expected->key, expected->signature, hash.finish(), expected->comment); !ok)
    return fail(DownloadError{ok.error()});
  fd.reset();
  // Replaces a file already stored for the same version.
  if (::rename(part.c_str(), target.c_str()) != 0) return fail(DownloadError{std::strerror(errno), true, target});
  return target;
}

// Hashes the stored file afresh instead of relying on the check made at download time. O_NOFOLLOW
// refuses a symbolic link in the last part of the path.
std::expected<void, std::string> verify_package(const UpdateService& service, const UpdateRecord& record,
                                                const fs::path& file) {
  auto expected = expected_signature(service, record);
  if (!expected) return std::unexpected(expected.error());
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(errno_text("lecture du paquet"));
  PackageHash hash;
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("lecture du paquet"));
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return verify_signature(expected->key, expected->signature, hash.finish(), expected->comment);
}

// Does not look at the signature: `file` must come from download_package or have passed
// verify_package. The AppImage case comes first because it needs no runner. For the others the
// path is a single argument, so spaces in it need no quoting.
std::expected<void, std::string> install_package(const UpdateService& service, const fs::path& file) {
  if (service.kind == "appimage") {
    if (!service.appimage || !service.appimage->is_absolute()) return std::unexpected("AppImage introuvable");
    return replace_appimage(*service.appimage, file);
  }
  if (!service.runner) return std::unexpected("installation non prise en charge");
  if (service.kind == "deb") return service.runner({"pkexec", "dpkg", "-i", file.string()});
  if (service.kind == "rpm") return service.runner({"pkexec", "rpm", "-U", file.string()});
  return std::unexpected("installation non prise en charge");
}

std::expected<void, std::string> run_installer(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected("installation non prise en charge");
  auto program = base::find_program(argv[0], base::Env::current());
  if (!program) return std::unexpected(argv[0] + " introuvable");
  base::SpawnOptions options;
  options.program = *program;
  options.args.assign(argv.begin() + 1, argv.end());
  // The password prompt waits for the user.
  auto run = base::run_with_timeout(options, std::chrono::hours(1), 64 * 1024);
  if (!run) return std::unexpected(run.error());
  // Tested before the status, which says nothing useful about a tool that ran out of time.
  if (run->timed_out) return std::unexpected("délai dépassé");
  if (run->status.success()) return {};
  // Names the tool behind pkexec rather than pkexec itself: for {"pkexec", "dpkg", "-i", file} and
  // exit code 1 the message is "dpkg a échoué (code 1)".
  const std::string& tool = argv.size() > 1 ? argv[1] : argv[0];
  if (run->status.signal != 0) return std::unexpected(tool + " interrompu (signal " + std::to_string(run->status.signal) + ")");
  return std::unexpected(tool + " a échoué (code " + std::to_string(run->status.code) + ")");
}

// Success means the waiting shell was launched, not that `program` started. `kill -0` sends no
// signal and only tests whether the process exists, five times a second at most.
std::expected<void, std::string> start_relauncher(int pid, const fs::path& program) {
  // The waiting loop runs in a background subshell; the outer shell ends at once and is reaped.
  static constexpr const char* kScript =
      "pid=$1; shift; (while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done; exec \"$@\") "
      "</dev/null >/dev/null 2>&1 &";
  base::SpawnOptions options;
  options.program = "/bin/sh";
  // After `-c` and the script, the next argument becomes $0, the pid $1 and the program $2. The
  // script's `shift` drops the pid, so "$@" is the program's path, passed on intact even with
  // spaces.
  options.args = {"-c", kScript, "zentoria-relaunch", std::to_string(pid), program.string()};
  options.new_group = true;
  // The ten seconds cover the outer shell alone; the background wait may last longer.
  auto run = base::run_with_timeout(options, std::chrono::seconds(10), 1024);
  if (!run) return std::unexpected(run.error());
  if (!run->status.success()) return std::unexpected("relance impossible");
  return {};
}

std::optional<fs::path> relaunch_program(const std::optional<fs::path>& appimage) {
  // Inside an AppImage, /proc/self/exe leads into the temporary mount, which goes away with the
  // process, so the path of the AppImage file is preferred.
  if (appimage && appimage->is_absolute()) return *appimage;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // A package manager replaced the file: its path is the new program.
  std::string text = self.string();
  // Linux appends this to the link's text once the running file has been unlinked: "/usr/bin/app
  // (deleted)" becomes "/usr/bin/app".
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return fs::path(text);
}

}  // namespace zentoria::update
