#include "shell/large_answers.h"

#include "base/child.h"
#include "base/json_items.h"
#include "base/latin1.h"
#include "base/random.h"
#include "base/text_delta.h"
#include "base/worker_pool.h"
#include "shell/application_impl.h"
#include "shell/bridge_marks.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace zentoria::shell {

namespace {

constexpr gint64 kReplyKeepUs = 120 * G_USEC_PER_SEC;

struct StoredReply {
  std::string text;
  gint64 stored_at = 0;
};
std::mutex g_replies_mutex;
std::map<std::string, StoredReply> g_replies;

// What tells one large answer from another: a keyed hash, the key drawn once per run, so no
// content can be made to pass for another. Empty without a random source: then nothing is reused.
std::string reply_tag(std::string_view text) {
  static const std::optional<std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES>> key =
      []() -> std::optional<std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES>> {
    if (sodium_init() < 0) return std::nullopt;
    std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES> k{};
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  if (!key) return {};
  std::array<unsigned char, crypto_shorthash_siphashx24_BYTES> out{};
  crypto_shorthash_siphashx24(out.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), key->data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (unsigned char b : out) {
    tag += kHex[b >> 4];
    tag += kHex[b & 15];
  }
  return tag;
}

std::string same_reply(const std::string& tag) { return "{\"same\":\"" + tag + "\"}"; }

// Keeps a large answer for the page to fetch once, under the token answered (the text moves
// there); none without a random source, and the text stays.
std::optional<std::string> keep_for_fetch(std::string& text) {
  auto token = base::random_hex(16);
  if (!token) return std::nullopt;
  const gint64 now = g_get_monotonic_time();
  std::lock_guard lock(g_replies_mutex);
  // An answer the page never fetched (it reloaded meanwhile) does not stay for ever.
  for (auto it = g_replies.begin(); it != g_replies.end();)
    it = now - it->second.stored_at > kReplyKeepUs ? g_replies.erase(it) : std::next(it);
  g_replies[*token] = StoredReply{std::move(text), now};
  return token;
}

// A large answer as a sealed memory file: the main view's web process reads it straight into the
// page, with no copy through the engine's messages.
struct AnswerBytes {
  base::UniqueFd fd;
  bool latin1 = false;
};
using AnswerFile = std::shared_ptr<const AnswerBytes>;

bool write_all(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes text that fits Latin-1 as Latin-1, through a buffer.
bool write_latin1(int fd, std::string_view text) {
  std::array<char, 256 * 1024> buffer;
  while (!text.empty()) {
    const base::Latin1Step step = base::to_latin1(text, buffer.data(), buffer.size());
    if (!write_all(fd, buffer.data(), step.written)) return false;
    text.remove_prefix(step.taken);
  }
  return true;
}

// In Latin-1 when every piece fits: the page then decodes it in a fraction of UTF-8's time (a
// string of one-byte characters either way).
AnswerFile answer_file(std::initializer_list<std::string_view> pieces) {
  base::UniqueFd fd(memfd_create("zentoria-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return nullptr;
  const bool latin1 = std::all_of(pieces.begin(), pieces.end(), base::fits_latin1);
  for (std::string_view text : pieces) {
    if (!(latin1 ? write_latin1(fd.get(), text) : write_all(fd.get(), text.data(), text.size()))) return nullptr;
  }
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return nullptr;
  return std::make_shared<const AnswerBytes>(AnswerBytes{std::move(fd), latin1});
}

// Hands the file to the page under the token (main thread), before the reply that names it, so
// the page's web process has it first.
bool push_to_page(const std::string& token, const AnswerFile& file) {
  if (!g_impl || !g_impl->view || !main_shows_page()) return false;
  auto fds = adopt(g_unix_fd_list_new());
  // Fails when the window is out of descriptors: the page would never get this answer.
  if (g_unix_fd_list_append(fds.get(), file->fd.get(), nullptr) < 0) return false;
  const std::string name = "zentoria-answer:" + token;
  webkit_web_view_send_message_to_page(g_impl->view, webkit_user_message_new_with_fd_list(name.c_str(), nullptr, fds.get()),
                                       nullptr, nullptr, nullptr);
  bridge_mark("window", "pushed");
  return true;
}

struct PushMember {
  std::string member;
  std::function<bool()> hand_over;
};

std::optional<PushMember> push_member(AnswerFile file) {
  auto token = file ? base::random_hex(16) : std::nullopt;
  if (!token) return std::nullopt;
  const bool latin1 = file->latin1;
  return PushMember{"\"push\":\"" + *token + (latin1 ? "\",\"latin1\":true" : "\""),
                    [token = *token, file = std::move(file)] { return push_to_page(token, file); }};
}

std::optional<std::string> fetch_member(std::string& text) {
  auto token = keep_for_fetch(text);
  if (!token) return std::nullopt;
  return "\"ref\":\"" + *token + "\"";
}

}  // namespace

// Answers the small envelope that points at a large answer handed over apart from the reply:
// pushed to the page when its web process can take it (`push`), else kept for fetching. When the
// page already holds this very answer (`have`), only its tag goes back.
PageReply store_reply(std::string text, const std::string& have, bool push) {
  const std::string tag = reply_tag(text);
  if (!tag.empty() && have == tag) return {same_reply(tag)};
  const std::string tagged = tag.empty() ? "}" : ",\"tag\":\"" + tag + "\"}";
  if (auto pushed = push ? push_member(answer_file({text})) : std::nullopt)
    return {"{" + pushed->member + tagged, std::move(pushed->hand_over)};
  if (auto member = fetch_member(text)) return {"{" + *member + tagged};
  return {std::move(text)};
}

std::string handed_over(PageReply reply) {
  if (reply.hand_over && !reply.hand_over()) return envelope_text(false, "command answer lost");
  return std::move(reply.text);
}

std::optional<std::string> take_reply(std::string_view token) {
  std::lock_guard lock(g_replies_mutex);
  auto it = g_replies.find(std::string(token));
  if (it == g_replies.end()) return std::nullopt;
  std::string text = std::move(it->second.text);
  g_replies.erase(it);
  return text;
}

namespace {

// Large shared answers sent lately, under the tag the page keeps them by. While the maker answers
// the same object, the tag alone goes back; once it changed, only the stretch that differs.
constexpr const char* kEnvelopeHead = "{\"ok\":true,\"value\":";
constexpr std::size_t kSharedKept = 4;
constexpr std::size_t kDeltaMaxBytes = 48 * 1024;
constexpr std::size_t kUnitMarkBytes = 256 * 1024;
constexpr std::size_t kItemMarkBytes = 64 * 1024;

struct SharedSent {
  std::string tag;
  std::shared_ptr<const std::string> text;
  // Where its array's items start, once known: a change inside one item goes with that item's
  // text, which the page parses alone.
  std::shared_ptr<const base::ItemMarks> items;
};
std::mutex g_shared_mutex;
std::deque<SharedSent> g_shared;  // the newest last
// The file of the shared answer pushed last, written once: pushed again as it is while the maker
// answers that same text (to a page that reloaded, or no longer holds it).
std::shared_ptr<const std::string> g_pushed_raw;
AnswerFile g_pushed_file;

AnswerFile shared_file(const std::shared_ptr<const std::string>& raw) {
  {
    std::lock_guard lock(g_shared_mutex);
    if (g_pushed_raw == raw && g_pushed_file) return g_pushed_file;
  }
  AnswerFile file = answer_file({kEnvelopeHead, *raw, "}"});
  if (file) {
    std::lock_guard lock(g_shared_mutex);
    g_pushed_raw = raw;
    g_pushed_file = file;
  }
  return file;
}

// The items of a text sent are found away from the answering thread, for its next change.
void note_items_later(const std::shared_ptr<const std::string>& raw) {
  base::run_blocking([raw] {
    auto marks = base::item_marks(*raw, kItemMarkBytes);
    if (!marks) return;
    auto items = std::make_shared<const base::ItemMarks>(std::move(*marks));
    std::lock_guard lock(g_shared_mutex);
    for (auto& sent : g_shared)
      if (sent.text == raw && !sent.items) sent.items = items;
  });
}

std::string shared_envelope(const std::string& raw) {
  std::string text = kEnvelopeHead;
  text.reserve(text.size() + raw.size() + 1);
  text += raw;
  text += '}';
  return text;
}

}  // namespace

// The page's answer for shared JSON text: whole when small, else its tag alone, the stretch that
// changed since the text the page holds (`have`), or the whole pushed to the page (`push`) or
// kept at an address to fetch it from.
PageReply shared_reply(std::shared_ptr<const std::string> raw, const std::string& have, bool push) {
  if (raw->size() + 32 <= kInlineReplyBytes) return {shared_envelope(*raw)};
  std::unique_lock lock(g_shared_mutex);
  auto base = have.empty() ? g_shared.end()
                           : std::find_if(g_shared.begin(), g_shared.end(), [&](const SharedSent& s) { return s.tag == have; });
  auto remember = [&](std::string tag, std::shared_ptr<const base::ItemMarks> items = nullptr) {
    g_shared.push_back({std::move(tag), raw, std::move(items)});
    while (g_shared.size() > kSharedKept) g_shared.pop_front();
  };
  if (base != g_shared.end()) {
    SharedSent held = std::move(*base);
    g_shared.erase(base);  // the page puts what it gets now in its place
    // This is often the last hold on the text the page had (17 MB at 50,000 clips): let go of it
    // away from this thread.
    struct LetGo {
      std::shared_ptr<const std::string>& text;
      ~LetGo() { base::run_blocking([text = std::move(text)]() mutable { text.reset(); }); }
    } let_go{held.text};
    if (held.text == raw) {
      remember(held.tag, held.items);
      return {same_reply(held.tag)};
    }
    // A text its maker made from the held one by a known edit is compared only where it changed.
    const auto edit = base::noted_text_edit(held.text, raw);
    const auto marks = edit ? base::noted_text_units(held.text) : nullptr;
    if (auto delta = edit ? base::text_delta(*held.text, *raw, kDeltaMaxBytes, *edit, marks.get())
                          : base::text_delta(*held.text, *raw, kDeltaMaxBytes)) {
      if (delta->put.empty() && delta->cut == 0) {
        remember(held.tag, held.items);  // made again, byte for byte the same
        return {same_reply(held.tag)};
      }
      auto tag = base::random_hex(16);
      if (tag) {
        // The changed stretch in bytes, at the same place in both texts.
        const std::size_t at = static_cast<std::size_t>(delta->put.data() - raw->data());
        const std::size_t put = delta->put.size();
        const std::size_t cut = held.text->size() - raw->size() + put;
        std::optional<base::ChangedItem> item;
        if (held.items) item = base::changed_item(*held.text, *raw, *held.items, at, cut, put);
        if (item)
          remember(*tag, std::make_shared<const base::ItemMarks>(base::moved_item_marks(*held.items, at, cut, put)));
        else
          remember(*tag);
        // The file of an older text is of no use once the page holds a newer one; let go of it
        // away from this thread.
        if (g_pushed_raw && g_pushed_raw != raw)
          base::run_blocking([file = std::exchange(g_pushed_file, nullptr), old = std::exchange(g_pushed_raw, nullptr)]() mutable {
            file.reset();
            old.reset();
          });
        std::string text = "{\"delta\":{\"base\":\"" + held.tag + "\",\"at\":" +
                           std::to_string(delta->at + std::string_view(kEnvelopeHead).size()) +
                           ",\"cut\":" + std::to_string(delta->cut) + ",\"put\":";
        text += dump(nlohmann::json(std::string(delta->put)));
        if (item && item->size <= kDeltaMaxBytes) {
          text += ",\"index\":" + std::to_string(item->index) + ",\"item\":";
          text += dump(nlohmann::json(std::string(raw->data() + item->at, item->size)));
        }
        text += "},\"tag\":\"" + *tag + "\"}";
        lock.unlock();
        if (!item) note_items_later(raw);
        return {std::move(text)};
      }
    }
  }
  // Sent whole: under the tag it already has when it is an object sent before.
  auto same = std::find_if(g_shared.begin(), g_shared.end(), [&](const SharedSent& s) { return s.text == raw; });
  std::optional<std::string> tag;
  const bool items_known = same != g_shared.end() && same->items;
  if (same != g_shared.end()) {
    tag = same->tag;
  } else {
    tag = base::random_hex(16);
    if (tag) remember(*tag);
  }
  lock.unlock();
  if (!tag) return {shared_envelope(*raw)};
  // A change to this text is later placed in the page's units from the nearest mark, away from
  // this thread, instead of counted from its start.
  if (!base::noted_text_units(raw))
    base::run_blocking([raw] { base::note_text_units(raw, base::unit_marks(*raw, kUnitMarkBytes)); });
  if (!items_known) note_items_later(raw);
  const std::string tagged = ",\"tag\":\"" + *tag + "\"}";
  // Written into the file from its pieces: the envelope is never copied whole.
  if (auto pushed = push ? push_member(shared_file(raw)) : std::nullopt)
    return {"{" + pushed->member + tagged, std::move(pushed->hand_over)};
  std::string text = shared_envelope(*raw);
  if (auto member = fetch_member(text)) return {"{" + *member + tagged};
  return {std::move(text)};
}

// The answer as one JSON text, parsed once by the page. A raw value is spliced in unparsed.
std::string envelope_text(bool ok, const nlohmann::json& value) {
  std::string text = ok ? kEnvelopeHead : "{\"ok\":false,\"error\":";
  if (auto raw = raw_json_text(value))
    text += *raw;
  else
    text += dump(value);
  text += '}';
  return text;
}

}  // namespace zentoria::shell
