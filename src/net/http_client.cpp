/*
 * Performs blocking HTTP requests over libcurl, with a new easy handle for each hop. http_request
 * checks the URL and headers, then loops: perform_once makes one exchange within the time left,
 * and an accepted redirect changes the URL, and where needed the method and headers, for the next.
 * During an exchange libcurl's callbacks share one Transfer on perform_once's stack, which gathers
 * the response and notes why a callback stopped it. map_error turns those notes, or else the curl
 * code, into the caller's error.
 */
#include "net/http_client.h"

#include "base/version.h"
#include "base/text.h"
#include "net/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace zentoria::net {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void global_init() {
  // Requests may start on several threads; the flag lets one initialise libcurl while the others
  // wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) { return base::ascii_lower(a) == base::ascii_lower(b); }

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

void remove_header(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
}

// libcurl sends header lines as given: a line break would start headers of the caller's choosing.
bool headers_safe(const Headers& headers) {
  // The length is given because the literal would otherwise end at the NUL. A NUL counts as a
  // break since the lines reach libcurl as C strings and would be cut there.
  constexpr std::string_view kBreaks("\r\n\0", 3);
  return std::none_of(headers.begin(), headers.end(), [&](const auto& h) {
    return h.first.find_first_of(kBreaks) != std::string::npos || h.second.find_first_of(kBreaks) != std::string::npos;
  });
}

bool is_redirect(long status) {
  // Other 3xx answers, such as 304, go back to the caller as they are.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one exchange, reached by the callbacks through their user pointer. It borrows the
// request and the handle, so both must outlive the transfer.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  bool redirects_followed = false;
  HttpResponse response;
  bool aborted = false;
  bool too_large = false;
  bool body_started = false;
  bool head_done = false;  // head_only: the final head arrived and the transfer was ended on purpose
  // Body file state.
  std::unique_ptr<std::FILE, FileCloser> file;
  std::uint64_t file_left = 0;
};

// libcurl passes one complete header line per call, the status line and the closing blank line
// included. Returning anything but the full size ends the transfer.
size_t header_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (an interim answer came before): start over.
    t->response.headers.clear();
    return size * count;
  }
  if (line.empty() && t->request->head_only) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx head is passed over. A 302 is final only when redirects are not followed,
    // since the caller then wants that very head.
    bool final_head = status >= 200 && !(t->redirects_followed && is_redirect(status));
    if (final_head) {
      t->head_done = true;
      return 0;  // ends the transfer before any body byte is waited for
    }
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // Names are stored in lower case, which HttpResponse::header relies on. A repeated header
    // keeps one entry per line, in order of arrival.
    std::string name = base::ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response.headers.emplace_back(std::move(name), std::string(value));
  }
  return size * count;
}

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  // The body of a redirect we follow is of no use.
  if (t->redirects_followed && is_redirect(status)) return n;
  // on_headers runs once, just before the first body bytes are delivered, and can still refuse the
  // body. An answer without a body does not reach it.
  if (!t->body_started) {
    t->body_started = true;
    if (t->request->on_headers &&
        !t->request->on_headers(static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)), t->response.headers)) {
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // A streaming receiver takes the bytes instead of response.body, so max_body does not limit it.
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  // Compares with the room left, so no sum can overflow. With a max_body of 100 and 90 bytes held,
  // a block of 10 fits and one of 11 ends the transfer.
  if (n > t->request->max_body - std::min(t->request->max_body, t->response.body.size())) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->response.body.append(data, n);
  return n;
}

size_t read_cb(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // file_left stops the upload at the end of the slice even when the file goes on; returning 0
  // tells libcurl the body is complete.
  size_t want = std::min<std::uint64_t>(size * count, t->file_left);
  if (want == 0) return 0;
  size_t got = std::fread(buffer, 1, want, t->file.get());
  // The file gave nothing although bytes were still due. Their number has already been announced
  // to the server, so the transfer is aborted rather than ended short.
  if (got == 0) return CURL_READFUNC_ABORT;
  t->file_left -= got;
  return got;
}

// libcurl also calls this while no data moves, so proceed can cancel a stalled transfer. A nonzero
// return ends it.
int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->proceed && !t->request->proceed()) {
    t->aborted = true;
    return 1;
  }
  if (!t->request->on_upload_progress) return 0;
  if (!t->request->on_upload_progress(static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal))) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

HttpError map_error(CURLcode code, bool aborted, bool too_large) {
  using K = HttpError::Kind;
  // The flags come before the code: a refusing write callback shows up in libcurl as a plain write
  // error, which does not tell a size limit from a cancellation.
  if (too_large) return {K::too_large, "réponse trop volumineuse"};
  if (aborted) return {K::aborted, "transfert interrompu"};
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {K::resolve, "nom d'hôte introuvable"};
    case CURLE_COULDNT_CONNECT:
      return {K::connect, "connexion impossible"};
    case CURLE_OPERATION_TIMEDOUT:
      return {K::timeout, "délai dépassé"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return {K::tls, "erreur TLS"};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_READ_ERROR:
      return {K::io, "connexion interrompue"};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {K::other, "adresse invalide"};
    default:
      return {K::other, curl_easy_strerror(code)};
  }
}

void apply_trust(CURL* h) {
  // Release builds leave libcurl's own system store alone. A test build adds its certificate as
  // the bundle file while the system's hashed folder stays in use, so both are trusted.
  static constexpr std::string_view kTestCa = ZENTORIA_TEST_CA;
  if (kTestCa.empty()) return;
  curl_easy_setopt(h, CURLOPT_CAINFO, ZENTORIA_TEST_CA);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // The fixed folder is used when libcurl reports no certificate folder of its own.
  curl_easy_setopt(h, CURLOPT_CAPATH, info && info->capath ? info->capath : "/etc/ssl/certs");
}

// One exchange, no redirect followed.
std::expected<HttpResponse, HttpError> perform_once(const HttpRequest& request, const std::string& url,
                                                    const std::string& method, const Headers& headers,
                                                    bool send_body, std::chrono::milliseconds remaining) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(HttpError{HttpError::Kind::other, "client HTTP indisponible"});
  CURL* h = handle.get();
  Transfer t;
  t.request = &request;
  t.handle = h;
  t.redirects_followed = request.follow_redirects;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // http_request follows redirects itself, because it checks the target and drops headers between
  // hops.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl reads 0 as no time limit, hence the floor of one millisecond.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, remaining.count())));
  std::string agent = "Zentoria-Desktop/" + std::string(base::kVersion);
  if (!request.bare) curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Both values are needed: the transfer times out once its speed stays below the limit for that
  // many seconds.
  if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
  if (request.on_upload_progress || request.proceed) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default, and the callback set above would not run without this.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  apply_trust(h);

  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto add = [&](const std::string& line) {
    // A failed append returns null and leaves the old list intact, so `list` keeps owning it. On
    // success the head is usually the same pointer: without the release first, reset would free
    // the list it is about to hold.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      list.release();
      list.reset(next);
    }
  };
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // A name with nothing after the colon removes libcurl's own header. Otherwise a larger upload
  // could first wait for a 100 Continue answer.
  add("Expect:");
  if (request.bare) add("Accept:");
  bool has_body = send_body && (request.body_file || request.body);
  // libcurl would add a form content type to any POST, even one without a body.
  if (!has_header(headers, "content-type")) add("Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  // A GET that carries a body goes to the last branch, which sends the body and then restores the
  // method name.
  if (method == "GET" && !has_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (!has_body && method != "POST" && method != "PUT" && method != "PATCH") {
    // A DELETE without a body, for example, changes only the method name and announces no body
    // length. POST, PUT and PATCH without one go below and announce a length of 0.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    if (has_body && request.body_file) {
      const auto& slice = *request.body_file;
      t.file.reset(std::fopen(slice.path.c_str(), "rbe"));
      if (!t.file) return std::unexpected(HttpError{HttpError::Kind::other, "fichier illisible"});
      std::error_code ec;
      std::uint64_t size = std::filesystem::file_size(slice.path, ec);
      if (ec || slice.offset > size ||
          fseeko(t.file.get(), static_cast<off_t>(slice.offset), SEEK_SET) != 0) {
        return std::unexpected(HttpError{HttpError::Kind::other, "fichier illisible"});
      }
      // The slice is clipped to the file: offset 40 and length 80 in a 100-byte file send 60
      // bytes, as does offset 40 without a length.
      t.file_left = std::min(size - slice.offset, slice.length.value_or(size - slice.offset));
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, read_cb);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.file_left));
    } else {
      static const std::string kEmpty;
      const std::string& body = has_body ? *request.body : kEmpty;
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // libcurl keeps this pointer without copying, so the body must live until the transfer ends;
      // that is why the empty one is static. The explicit size lets a body contain NUL bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }
    // Replaces only the name in the request line; the body is still sent the way a POST sends it.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
  // Ending a head_only transfer from header_cb makes libcurl report an error, which counts as
  // success here.
  if (code != CURLE_OK && !t.head_done) {
    HttpError error = map_error(code, t.aborted, t.too_large);
    // A failure after the head still carries its status, such as 200 for a body over the limit; it
    // is 0 when no answer arrived.
    error.status = t.response.status;
    return std::unexpected(std::move(error));
  }
  t.response.url = url;
  return std::move(t.response);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // Stored names are already in lower case, so only the requested one is converted. The first of
  // several equal headers wins.
  std::string lowered = base::ascii_lower(name);
  for (const auto& [n, v] : headers) {
    if (n == lowered) return v;
  }
  return std::nullopt;
}

bool is_loopback_url(std::string_view url) {
  auto parts = parse_url(url);
  return parts && is_loopback_host(parts->host);
}

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request) {
  using clock = std::chrono::steady_clock;
  // One deadline covers the whole chain: with a 10-second timeout, a first hop of 4 seconds leaves
  // 6 for the rest.
  auto deadline = clock::now() + request.timeout;
  auto first = parse_url(request.url);
  if (!first) return std::unexpected(HttpError{HttpError::Kind::other, "adresse invalide"});
  if (!headers_safe(request.headers)) return std::unexpected(HttpError{HttpError::Kind::other, "en-tête invalide"});
  // Taken from the first URL only. A chain begun on https or on a remote host can therefore not
  // move to plain http later, not even to a loopback address.
  const bool loopback_http = first->scheme == "http" && is_loopback_host(first->host);

  std::string url = request.url;
  UrlParts current = *first;
  std::string method = request.method;
  // The method comparisons here and in perform_once are case-sensitive, so "post" must become
  // "POST" first.
  for (char& c : method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  Headers headers = request.headers;
  bool send_body = true;

  for (int hop = 0;; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return std::unexpected(HttpError{HttpError::Kind::timeout, "délai dépassé"});
    auto answer = perform_once(request, url, method, headers, send_body, left);
    if (!answer || !request.follow_redirects || !is_redirect(answer->status)) return answer;
    auto location = answer->header("location");
    // A redirect without a target is handed back as an ordinary answer.
    if (!location) return answer;
    // With max_redirects at 5, five redirects are followed and the sixth is an error; with 0, the
    // first one already is.
    if (hop + 1 > request.max_redirects) return std::unexpected(HttpError{HttpError::Kind::redirect, "trop de redirections"});
    // A relative Location is resolved against the URL of this hop, not the first one.
    auto next_url = resolve_url(url, *location);
    auto next = next_url ? parse_url(*next_url) : std::nullopt;
    if (!next) return std::unexpected(HttpError{HttpError::Kind::redirect, "redirection invalide"});
    // Only https onward; plain http only between loopback addresses of a dev or test set-up.
    bool allowed = next->scheme == "https" || (loopback_http && next->scheme == "http" && is_loopback_host(next->host));
    if (!allowed) return std::unexpected(HttpError{HttpError::Kind::redirect, "redirection refusée"});
    // The bearer never leaves the origin it was meant for, even if a later hop comes back.
    if (!same_origin(current, *next)) remove_header(headers, "authorization");
    // A 303 turns any method but HEAD into GET, while 301 and 302 do so only for POST. In the
    // remaining cases, such as 307 or a PUT answered with 301, method and body are repeated, and
    // perform_once reopens a body file from its offset.
    if ((answer->status == 303 && method != "HEAD") ||
        ((answer->status == 301 || answer->status == 302) && method == "POST")) {
      method = "GET";
      // Stays false for later hops, so the body is not sent again; the headers that described it
      // go with it.
      send_body = false;
      remove_header(headers, "content-type");
      remove_header(headers, "content-length");
    }
    url = *next_url;
    current = *next;
  }
}

}  // namespace zentoria::net
