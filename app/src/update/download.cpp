// The package download: its own libcurl handle with the download's limits, the body hashed and
// written in 64 KiB chunks as it arrives, so memory stays flat whatever the package's size.
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <memory>
#include <string_view>

#include "lib/files.h"
#include "lib/freer.h"
#include "lib/os_error.h"
#include "lib/sha256.h"
#include "update/install.h"

namespace update {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long chunk = 65536;

struct Transfer {
  CURL* handle = nullptr;
  const std::string* part = nullptr;
  uint64_t left = 0;        // body bytes still to read under the cap
  int fd = -1;
  bool started = false;     // an answer below 400 came and the part file is open
  bool refused = false;     // an answer of 400 or more
  bool capped = false;      // the cap was reached: reading simply ends
  bool stalled = false;
  bool location = false;    // the answer whose head is coming names a Location
  Next answer = Next::Final;  // what the last answer whose head came means for the request
  int followed = 0;           // redirects followed so far
  std::chrono::milliseconds stall{};
  Clock::time_point last_data;  // when the last bytes of the answer came (or the request began)
  curl_off_t received = 0;
  std::optional<std::string> file_error;
  Sha256 sha;

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  long status() const {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Opens (or truncates) the part file once the final answer is known to be wanted.
  bool start() {
    if (status() >= 400) {
      refused = true;
      return false;
    }
    fd = ::open(part->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      file_error = os_error_text(errno);
      return false;
    }
    started = true;
    return true;
  }
};

// Each line of each answer's head. Once a head has come, the app's redirect rule says what
// the answer is: the final answer opens the part file before its body is read; the body of any
// other is not read.
size_t on_header(char* data, size_t, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_data = Clock::now();  // the head's reads count as much as the body's
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.location = false;
  } else if (line.size() >= 9 && ::strncasecmp(data, "location:", 9) == 0) {
    t.location = true;
  } else if ((line == "\r\n" || line == "\n") && !t.started && !t.refused) {
    long status = t.status();
    if (status < 200) return n;  // an interim answer; the real one follows
    t.answer = classify_answer(status, t.location, t.followed);
    if (t.answer == Next::Final) return t.start() ? n : 0;
    t.refused = t.answer == Next::Failed;
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.started && !t.start()) return CURL_WRITEFUNC_ERROR;
  size_t take = size_t(std::min<uint64_t>(n, t.left));
  t.sha.update(data, take);
  if (auto written = write_all(t.fd, std::string_view(data, take)); !written) {
    t.file_error = written.error();
    return CURL_WRITEFUNC_ERROR;
  }
  t.left -= take;
  if (take < n || t.left == 0) {
    t.capped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called at least once a second, idle or not: a read that waits longer than the stall limit,
// for the head or for the body, ends the transfer. A slow but steady one goes on.
int on_progress(void* user, curl_off_t, curl_off_t now_down, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (now_down != t.received) {
    t.received = now_down;
    t.last_data = now;
  } else if (now - t.last_data > t.stall) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

std::string trimmed(const char* text) {
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

Result<std::string> download_to(const std::string& url, const std::string& part,
                                const DownloadLimits& limits) {
  init_curl_once();  // before the first handle
  Owned<CURL, curl_easy_cleanup> handle(curl_easy_init());
  if (!handle) return fail("the download did not start: out of memory");
  CURL* h = handle.get();
  Transfer t;
  t.handle = h;
  t.part = &part;
  t.left = limits.cap;
  t.stall = limits.stall;
  t.last_data = Clock::now();

  char error[CURL_ERROR_SIZE] = "";
  apply_client_settings(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // by the app's rule, below
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, chunk);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  std::string current = url;
  CURLcode rc;
  for (;;) {
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    t.answer = Next::Final;
    t.received = 0;
    t.last_data = Clock::now();
    error[0] = '\0';
    rc = curl_easy_perform(h);
    if (t.file_error) return fail(*t.file_error);
    if (t.answer == Next::TooMany)
      return fail("the download did not start: Maximum (" + std::to_string(max_redirects) + ") redirects followed");
    if (t.answer != Next::Follow) break;
    curl_header* location = nullptr;
    if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK)
      return fail("the download did not start: the redirect lost its Location");
    auto next = resolve_location(current, location->value);
    if (!next) return fail("the download did not start: " + next.error());
    current = std::move(*next);
    ++t.followed;
  }
  if (rc == CURLE_OK && !t.started && !t.start() && t.file_error) return fail(*t.file_error);
  if (t.refused) {
    std::string text = current + ": status code " + std::to_string(t.status());
    if (t.followed > 0) text += " (redirected from " + url + ")";
    return fail("the download did not start: " + text);
  }
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.capped)) {
    std::string text = t.stalled ? "nothing arrived for " + std::to_string(t.stall.count()) + " ms"
                       : error[0] ? trimmed(error)
                                  : curl_easy_strerror(rc);
    return fail((t.started ? "the download stopped: " : "the download did not start: ") + text);
  }
  if (::close(t.fd) != 0) {
    t.fd = -1;
    return fail(os_error_text(errno));
  }
  t.fd = -1;
  return t.sha.hex();
}

}  // namespace update
