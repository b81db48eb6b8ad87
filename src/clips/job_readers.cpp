#include "clips/job_readers.h"

#include <fcntl.h>
#include <poll.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/json_file.h"
#include "base/log.h"
#include "base/text.h"
#include "clips/job.h"
#include "clips/library.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kStderrChars = 2000;
constexpr std::size_t kReportLines = 15;

// Drops an incomplete UTF-8 sequence left at the end by a cut.
void cut_to_boundary(std::string& s) {
  std::size_t i = s.size();
  std::size_t back = 0;
  while (i > 0 && back < 4) {
    --i;
    ++back;
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c >> 6) == 0x2) continue;
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (back < len) s.resize(i);
    return;
  }
}

std::optional<std::string> text_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct Failure {
  std::string code;
  std::string stage;
  std::optional<std::string> message;
};

struct Completion {
  std::string status;
  json stats;
};

struct ReaderState {
  std::optional<std::string> last_step;
  std::optional<Failure> first_failure;
  bool done_seen = false;
  std::optional<Completion> completion;

  std::string stage() const { return last_step.value_or("prepare"); }
};

bool failure_message(const json& msg, const std::string& type) {
  if (type == "error") return true;
  if (type != "done" || text_member(msg, "status") != "failed") return false;
  auto clips = msg.find("clips");
  return clips == msg.end() || !clips->is_array() || clips->empty();
}

void observe(ReaderState& st, const json& msg, const std::string& type) {
  if (type == "stage") {
    if (auto step = text_member(msg, "step")) st.last_step = *step;
  } else if (type == "clip-failed") {
    if (!st.first_failure)
      st.first_failure =
          Failure{text_member(msg, "code").value_or("render_failed"), "render", text_member(msg, "detail")};
  } else if (type == "error") {
    if (!st.first_failure)
      st.first_failure = Failure{text_member(msg, "code").value_or("unknown"), st.stage(), text_member(msg, "message")};
  } else if (type == "done") {
    st.done_seen = true;
    auto status = text_member(msg, "status");
    auto stats = msg.find("stats");
    if ((status == "done" || status == "partial") && stats != msg.end() && stats->is_object())
      st.completion = Completion{*status, *stats};
  }
}

void add_report(json& msg, const ReaderState& st, const StderrRing& ring, const JobServices& services) {
  Incident incident;
  incident.step = st.stage();
  incident.code = "unknown";
  for (const char* key : {"code", "error", "reason"})
    if (auto v = text_member(msg, key)) {
      incident.code = *v;
      break;
    }
  incident.message = text_member(msg, "message");
  incident.stack = ring.joined(kReportLines);
  if (!msg.contains("stage")) msg["stage"] = incident.step;
  msg["report"] = services.report_text ? services.report_text(incident) : std::string();
}

// What the reader needs of a line that goes on as written, read without building its value: that
// it is JSON within the depth a parse accepts, whether it is an object, and its members `type` and
// `step` where they are strings (the last of each name, as a parse keeps it).
struct LineLook {
  static constexpr std::size_t kMaxDepth = 64;  // as base::parse_untrusted_json
  std::size_t depth = 0;
  bool object = false;
  enum Member { kOther, kType, kStep } member = kOther;
  std::optional<std::string> type, step;

  void value(const std::string* text) {
    if (depth != 1 || !object) return;
    if (member == kType) type = text ? std::optional<std::string>(*text) : std::nullopt;
    if (member == kStep) step = text ? std::optional<std::string>(*text) : std::nullopt;
    member = kOther;
  }
  bool null() { return value(nullptr), true; }
  bool boolean(bool) { return value(nullptr), true; }
  bool number_integer(json::number_integer_t) { return value(nullptr), true; }
  bool number_unsigned(json::number_unsigned_t) { return value(nullptr), true; }
  bool number_float(json::number_float_t, const std::string&) { return value(nullptr), true; }
  bool string(std::string& text) { return value(&text), true; }
  bool binary(json::binary_t&) { return value(nullptr), true; }
  bool start_object(std::size_t) {
    value(nullptr);
    if (depth == 0) object = true;
    return ++depth <= kMaxDepth;
  }
  bool key(std::string& name) {
    if (depth == 1) member = name == "type" ? kType : name == "step" ? kStep : kOther;
    return true;
  }
  bool end_object() { return --depth, true; }
  bool start_array(std::size_t) {
    value(nullptr);
    return ++depth <= kMaxDepth;
  }
  bool end_array() { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// The same look through simdjson, which checks a line several times faster; nullopt when it cannot
// vouch for it: a line with an escape (on lone surrogates the two parsers differ), one it refuses
// (also numbers beyond a double, which a parse keeps) or deeper than the limit. `room` is the
// line's copy with simdjson's padding after it.
std::optional<LineLook> quick_look(simdjson::dom::parser& parser, std::string& room, std::string_view line) {
  if (std::memchr(line.data(), '\\', line.size())) return std::nullopt;
  room.assign(line);
  room.reserve(line.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::element root;
  if (parser.parse(simdjson::padded_string_view(room.data(), room.size(), room.capacity())).get(root))
    return std::nullopt;
  LineLook look;
  simdjson::dom::object object;
  if (root.get_object().get(object)) return look;
  look.object = true;
  for (auto field : object) {
    std::optional<std::string>* member = field.key == "type" ? &look.type : field.key == "step" ? &look.step : nullptr;
    if (!member) continue;
    std::string_view text;
    *member = field.value.get_string().get(text) ? std::nullopt : std::optional<std::string>(text);
  }
  return look;
}

// The types whose members the reader reads beyond `step`, or that may gain a report.
bool read_whole(const std::optional<std::string>& type) {
  return type == "clip-failed" || type == "error" || type == "done";
}

void send(const JobServices& services, const json& msg) {
  if (services.emit) services.emit(msg);
}

}  // namespace

void StderrRing::push(std::string line) {
  std::lock_guard lock(m_mutex);
  if (m_lines.size() == kLines) m_lines.pop_front();
  m_lines.push_back(std::move(line));
}

std::string StderrRing::joined(std::size_t n) const {
  std::lock_guard lock(m_mutex);
  std::string out;
  const std::size_t from = m_lines.size() > n ? m_lines.size() - n : 0;
  for (std::size_t i = from; i < m_lines.size(); ++i) {
    if (i > from) out += '\n';
    out += m_lines[i];
  }
  return out;
}

PipelineWatch::PipelineWatch(core::SharedSlot slot, std::chrono::milliseconds grace)
    : m_slot(std::move(slot)),
      m_grace(std::max(grace, std::chrono::milliseconds(1))),
      m_tick(std::clamp(m_grace / 4, std::chrono::milliseconds(1), std::chrono::milliseconds(100))) {}

bool PipelineWatch::keep_reading() {
  std::lock_guard lock(m_mutex);
  if (m_gave_up) return false;
  const auto now = Clock::now();
  if (!m_exited_at) {
    if (now < m_next_check) return true;
    m_next_check = now + m_tick;
    if (pipeline_exited()) m_exited_at = now;
    return true;
  }
  if (!m_killed_at) {
    if (now - *m_exited_at < m_grace) return true;
    kill_group();
    m_killed_at = now;
    return true;
  }
  if (now - *m_killed_at < m_grace) return true;
  m_gave_up = true;
  base::console_line("sortie du pipeline encore ouverte hors de son groupe : lecture abandonnée");
  return false;
}

void PipelineWatch::release() {
  std::lock_guard lock(m_mutex);
  m_released = true;
}

bool PipelineWatch::pipeline_exited() {
  if (m_released || !m_slot) return true;
  std::lock_guard lock(m_slot->mutex);
  if (!m_slot->child || m_slot->child->reaped()) return true;
  const pid_t pid = m_slot->child->pid();
  // WNOWAIT leaves the child unreaped: its pid, and with it the group id, stays reserved until
  // the job end waits for it, so the kill below cannot reach a stranger.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

void PipelineWatch::kill_group() {
  if (m_released || !m_slot) return;
  std::lock_guard lock(m_slot->mutex);
  if (!m_slot->child || !m_slot->child->own_group() || m_slot->child->reaped()) return;
  m_slot->child->kill(SIGKILL);
  base::console_line("pipeline terminé mais sa sortie reste ouverte : son groupe est arrêté");
}

LineReader::LineReader(int fd, std::shared_ptr<PipelineWatch> watch, std::size_t max_line)
    : m_fd(fd), m_max(max_line), m_watch(std::move(watch)) {
  // Read first and wait only when the pipe is empty; a failure leaves it blocking, which the wait
  // before each read then covers.
  if (m_watch) {
    const int flags = ::fcntl(m_fd, F_GETFL);
    m_nonblocking = flags >= 0 && ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) == 0;
  }
}

bool LineReader::readable() {
  if (!m_watch) return true;
  for (;;) {
    if (!m_watch->keep_reading()) return false;
    pollfd p{m_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(m_watch->tick().count()));
    // Data, the end of the output or an error: read() tells which.
    if (r > 0 || (r < 0 && errno != EINTR)) return true;
  }
}

bool LineReader::fill() {
  if (m_done) return false;
  const bool nonblocking = m_nonblocking;
  // A pipeline prints its lines one write at a time: after a read that emptied the pipe, a
  // millisecond lets the next ones gather, so a burst costs a wake-up and a read for every few
  // hundred lines rather than for each (events reach the page once a frame in any case).
  if (nonblocking && m_short) {
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  for (;;) {
    if (!nonblocking ? !readable() : !m_watch->keep_reading()) {
      m_done = true;
      return false;
    }
    ssize_t n = ::read(m_fd, m_buf, sizeof m_buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && nonblocking) {
      if (!readable()) {
        m_done = true;
        return false;
      }
      continue;
    }
    if (n <= 0) {
      m_done = true;
      return false;
    }
    m_pos = 0;
    m_len = static_cast<std::size_t>(n);
    m_short = m_len < sizeof m_buf;
    return true;
  }
}

std::optional<LineReader::Line> LineReader::next() {
  auto line = next_any();
  if (line && !base::valid_utf8(line->text)) {
    m_done = true;
    return std::nullopt;
  }
  return line;
}

std::optional<LineReader::Line> LineReader::next_any() {
  Line line;
  bool any = false;
  for (;;) {
    if (m_pos == m_len && !fill()) {
      if (!any) return std::nullopt;
      break;  // a last line without its LF
    }
    any = true;
    const char* start = m_buf + m_pos;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', m_len - m_pos));
    const std::size_t take = nl ? static_cast<std::size_t>(nl - start) : m_len - m_pos;
    if (!line.cut) {
      const std::size_t room = m_max - line.text.size();
      line.text.append(start, std::min(take, room));
      if (take > room) line.cut = true;
    }
    m_pos += take + (nl ? 1 : 0);
    if (nl) break;
  }
  if (line.cut)
    cut_to_boundary(line.text);
  else if (!line.text.empty() && line.text.back() == '\r')
    line.text.pop_back();
  return line;
}

std::string job_mode(const fs::path& data_dir) {
  auto cloud = base::read_json_file(data_dir / "cloud.json");
  if (!cloud || !cloud->is_object()) return "local";
  auto enabled = cloud->find("enabled");
  return enabled != cloud->end() && enabled->is_boolean() && enabled->get<bool>() ? "cloud" : "local";
}

void job_stderr_reader(base::UniqueFd err, std::shared_ptr<StderrRing> ring, EventSink emit,
                       std::shared_ptr<PipelineWatch> watch) {
  LineReader reader(err.get(), std::move(watch));
  while (auto line = reader.next()) {
    std::string cut(base::first_chars(line->text, kStderrChars));
    ring->push(cut);
    if (emit) emit(json{{"type", "stderr"}, {"line", std::move(cut)}});
  }
  err.reset();
}

void job_stdout_reader(StdoutReaderInput in) {
  const JobServices& services = in.services;
  ReaderState st;
  simdjson::dom::parser parser;
  // Refused deeper than the limit, a line goes to the parse that decides (and says raw).
  const bool quick = !parser.allocate(64 * 1024, LineLook::kMaxDepth - 1);
  std::string room;
  {
    LineReader reader(in.out.get(), in.watch);
    while (auto line = reader.next()) {
      std::string_view trimmed = base::trim(line->text);
      if (trimmed.empty()) continue;
      // Progress lines come by the thousand: an object that needs nothing but its `step` is only
      // checked, and goes on as written without being built.
      if (!line->cut && services.emit_text) {
        auto seen = quick ? quick_look(parser, room, trimmed) : std::nullopt;
        LineLook look;
        if (seen) {
          look = std::move(*seen);
        } else if (!json::sax_parse(trimmed.begin(), trimmed.end(), &look)) {
          send(services, json{{"type", "raw"}, {"line", std::string(trimmed)}});
          continue;
        }
        if (look.object && !read_whole(look.type)) {
          if (look.type == "stage" && look.step) st.last_step = std::move(look.step);
          services.emit_text(std::string(trimmed));
          continue;
        }
      }
      // A cut line is never whole JSON, even when its first bytes happen to parse.
      json msg = line->cut ? json(json::value_t::discarded) : base::parse_untrusted_json(trimmed);
      if (msg.is_discarded()) {
        send(services, json{{"type", "raw"}, {"line", std::string(trimmed)}});
        continue;
      }
      bool as_written = msg.is_object() && services.emit_text;
      if (msg.is_object()) {
        auto type = text_member(msg, "type");
        if (type) {
          observe(st, msg, *type);
          if (failure_message(msg, *type)) {
            add_report(msg, st, *in.ring, services);
            as_written = false;
          }
        }
      }
      // A line that parsed is valid JSON (and UTF-8): it goes on as written.
      if (as_written)
        services.emit_text(std::string(trimmed));
      else
        send(services, msg);
    }
    in.out.reset();
  }

  // The watch reaches the group only while the child is in the slot, so the stderr reader, which
  // may be waiting on what is left of the group, ends first. A cancel has killed the group already.
  auto was_cancelled = [&] { return in.cancelled && in.cancelled->load(); };
  if (!was_cancelled() && in.stderr_reader.thread.joinable()) in.stderr_reader.thread.join();
  if (in.watch) in.watch->release();

  std::optional<base::Child> child;
  {
    std::lock_guard lock(in.slot->mutex);
    child = std::move(in.slot->child);
    in.slot->child.reset();
    in.slot->cancelled.reset();
  }
  const int code = child ? child->wait().code : -1;
  child.reset();

  const bool cancelled = code == 130 || was_cancelled();
  settle_library_statuses(in.data_dir, in.project_id, cancelled ? "cancelled" : "failed");
  if (!cancelled) {
    // The ring holds every diagnostic: the stderr reader ended above (a cancelled job does not wait).
    if (st.completion && services.submit_stats_report)
      services.submit_stats_report(
          in.data_dir, in.project_id, st.completion->stats,
          json{{"status", st.completion->status}, {"mode", job_mode(in.data_dir)}, {"exitCode", code}});
    std::optional<Failure> failure = st.first_failure;
    if (!failure && code != 0 && !st.done_seen)
      failure = Failure{"pipeline_crash", st.stage(),
                        "le pipeline s'est arrêté (code " + std::to_string(code) + ") sans rapport"};
    if (failure && services.submit_report)
      services.submit_report(
          in.data_dir, Incident{failure->code, failure->stage, failure->message, in.ring->joined(), in.project_id});
  }
  send(services, json{{"type", "exit"}, {"code", code}});
}

}  // namespace zentoria::clips
