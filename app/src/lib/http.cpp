#include "lib/http.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/freer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t body_cap = size_t{1} << 30;  // 1 GiB of decoded bytes
constexpr long connect_limit_ms = 30'000;

using EasyPtr = Owned<CURL, curl_easy_cleanup>;
using MultiPtr = Owned<CURLM, curl_multi_cleanup>;
using HeaderList = Owned<curl_slist, curl_slist_free_all>;

// A gzip decoder for one body; zlib needs the stream's own address to free it.
struct Inflater {
  z_stream z{};
  bool ended = false;  // the stream and its trailer are complete
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&z); }
};

// Header values go out verbatim, so a line break in one would add headers of its own.
bool is_header_safe(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

bool append(HeaderList& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (!head) return false;
  (void)list.release();  // the same list, now one longer
  list.reset(head);
  return true;
}

std::string trim(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
  return s;
}

std::optional<std::string> header(CURL* h, const char* name) {
  curl_header* found = nullptr;
  if (curl_easy_header(h, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK) return std::nullopt;
  return std::string(found->value);
}

// The comma-separated items of every header of that name, in order, trimmed and lower case.
std::vector<std::string> header_items(CURL* h, const char* name) {
  std::vector<std::string> items;
  curl_header* found = nullptr;
  for (size_t i = 0; curl_easy_header(h, name, i, CURLH_HEADER, -1, &found) == CURLHE_OK; ++i) {
    std::string_view value = found->value;
    for (size_t start = 0; start <= value.size();) {
      size_t comma = std::min(value.find(',', start), value.size());
      std::string item = trim(std::string(value.substr(start, comma - start)));
      std::transform(item.begin(), item.end(), item.begin(),
                     [](unsigned char c) { return char(std::tolower(c)); });
      items.push_back(std::move(item));
      start = comma + 1;
    }
  }
  return items;
}

// Two lengths for one body leave its end to whoever reads it.
bool lengths_agree(CURL* h) {
  auto lengths = header_items(h, "Content-Length");
  return std::all_of(lengths.begin(), lengths.end(), [&](const auto& l) { return l == lengths[0]; });
}

// The state of one call; the per-request flags start afresh with each redirect.
struct Exchange {
  CURL* handle = nullptr;
  Clock::time_point deadline;
  int followed = 0;             // redirects followed before this request
  bool connected = false;       // bytes flow: the overall limit applies
  bool timed_out = false;
  bool over_cap = false;
  bool body_checked = false;
  bool body_unwanted = false;   // a failure or redirect answer: its body is not read
  std::unique_ptr<Inflater> gzip;  // the body is gzip-encoded
  std::string bad_body;            // why the body cannot be decoded, or the sink's error
  const BodySink* sink = nullptr;  // where the body goes; none: into `body`
  uint64_t received = 0;           // decoded bytes of this answer's body
  std::string body;
};

Next classify(Exchange& x) {
  long status = 0;
  curl_easy_getinfo(x.handle, CURLINFO_RESPONSE_CODE, &status);
  return classify_answer(status, header(x.handle, "Location").has_value(), x.followed);
}

// Keeps n more decoded bytes of the body, or fails the write past the cap.
bool keep(Exchange& x, const char* data, size_t n) {
  if (n > body_cap - x.received) {
    x.over_cap = true;
    return false;
  }
  x.received += n;
  if (x.sink) {
    auto put = (*x.sink)(std::string_view(data, n));
    if (!put) x.bad_body = put.error();
    return bool(put);
  }
  // Grow in powers of two, so that the last step lands on the cap and not beyond it.
  if (size_t need = x.body.size() + n; need > x.body.capacity())
    x.body.reserve(std::min(body_cap, std::max(std::bit_ceil(need), 2 * x.body.capacity())));
  x.body.append(data, n);
  return true;
}

// The body's encoding: true when it is gzip, false when it is none; an error for any other.
Result<bool> is_gzip(CURL* h) {
  bool gzip = false;
  for (const auto& coding : header_items(h, "Content-Encoding")) {
    if (coding == "identity") continue;
    if ((coding != "gzip" && coding != "x-gzip") || gzip)
      return fail("Unrecognized content encoding type: " + coding);
    gzip = true;
  }
  return gzip;
}

bool inflate_into(Exchange& x, char* data, size_t n) {
  z_stream& z = x.gzip->z;
  z.next_in = reinterpret_cast<Bytef*>(data);
  z.avail_in = uInt(n);  // curl hands over at most CURL_MAX_WRITE_SIZE at a time
  // Bytes after the stream's end are ignored, as browsers do.
  while (z.avail_in > 0 && !x.gzip->ended) {
    char out[65536];
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR) break;  // no progress: it wants more input
    if (rc != Z_OK && rc != Z_STREAM_END) {
      x.bad_body = std::string("Error while processing content unencoding: ") +
                   (z.msg ? z.msg : "invalid gzip data");
      return false;
    }
    if (!keep(x, out, sizeof out - z.avail_out)) return false;
    x.gzip->ended = rc == Z_STREAM_END;
  }
  return true;
}

size_t on_body(char* data, size_t, size_t n, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  if (!x.body_checked) {
    x.body_checked = true;
    x.body_unwanted = classify(x) != Next::Final;
    if (x.body_unwanted) return CURL_WRITEFUNC_ERROR;
    auto gzip = is_gzip(x.handle);
    if (!gzip) {
      x.bad_body = gzip.error();
      return CURL_WRITEFUNC_ERROR;
    }
    if (*gzip) {
      x.gzip = std::make_unique<Inflater>();
      if (inflateInit2(&x.gzip->z, 32 + MAX_WBITS) != Z_OK) {
        x.gzip.reset();
        x.bad_body = "out of memory";
        return CURL_WRITEFUNC_ERROR;
      }
    }
    curl_off_t length = -1;
    curl_easy_getinfo(x.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // A declared length of plain bytes tells at once whether the body fits, and how much room
    // it needs.
    if (length >= 0 && !x.gzip) {
      if (length > curl_off_t(body_cap)) {
        x.over_cap = true;
        return CURL_WRITEFUNC_ERROR;
      }
      if (!x.sink) x.body.reserve(size_t(length));
    }
  }
  if (x.body_unwanted) return CURL_WRITEFUNC_ERROR;
  bool kept = x.gzip ? inflate_into(x, data, n) : keep(x, data, n);
  return kept ? n : CURL_WRITEFUNC_ERROR;
}

// Name look-up and the TCP connection have the connect limit alone; from the first byte on, the
// TLS handshake included, the overall limit applies as well. curl tells of the first byte out
// (the TLS hello) only through its debug hook.
int on_debug(CURL*, curl_infotype type, char*, size_t, void* user) {
  if (type == CURLINFO_SSL_DATA_OUT || type == CURLINFO_HEADER_OUT)
    static_cast<Exchange*>(user)->connected = true;
  return 0;
}

// Called once the connection stands (a new one or one kept alive) and before the request goes
// out: a connection that stood only after the overall limit sends nothing.
int on_connected(void* user, char*, char*, int, int) {
  auto& x = *static_cast<Exchange*>(user);
  x.connected = true;
  if (Clock::now() >= x.deadline) {
    x.timed_out = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Runs one request to its end, or until the overall limit passes once connected.
CURLcode perform(CURLM* multi, Exchange& x) {
  curl_multi_add_handle(multi, x.handle);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (CURLMcode m = curl_multi_perform(multi, &running); m != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    int queued = 0;
    CURLMsg* msg = curl_multi_info_read(multi, &queued);
    if (msg && msg->msg == CURLMSG_DONE) {
      result = msg->data.result;
      break;
    }
    int wait_ms = 1000;
    if (x.connected) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(x.deadline - Clock::now()).count();
      if (left <= 0) {
        x.timed_out = true;
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      wait_ms = int(std::min<long long>(wait_ms, left));
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
  curl_multi_remove_handle(multi, x.handle);
  return result;
}

// http_get, with the body kept or handed to `sink`.
Result<HttpReply> get(const std::string& url, const std::optional<std::string>& token,
                      const std::optional<std::string>& tag, uint64_t limit_seconds, const BodySink* sink) {
  const auto start = Clock::now();
  // Far enough to mean "no limit" without overflowing the clock.
  const auto limit = std::chrono::seconds(std::min<uint64_t>(limit_seconds, uint64_t{1} << 32));
  if (token && !is_header_safe(*token)) return fail("the token has characters a header cannot carry");
  if (tag && !is_header_safe(*tag)) return fail("the tag has characters a header cannot carry");

  init_curl_once();
  EasyPtr handle(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!handle || !multi) return fail("out of memory");
  CURL* h = handle.get();

  char error[CURL_ERROR_SIZE] = "";
  Exchange x;
  x.handle = h;
  x.deadline = start + limit;
  x.sink = sink;

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  apply_client_settings(h);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // decoded here: curl takes a cut stream
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // by hand: Authorization must not follow
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_limit_ms);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &x);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &x);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // for the debug hook; it prints nothing

  std::string current = url;
  for (;;) {
    HeaderList headers;
    if (token && x.followed == 0 && !append(headers, "Authorization: Bearer " + *token))
      return fail("out of memory");
    if (tag && !append(headers, "If-None-Match: " + *tag)) return fail("out of memory");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    x.connected = x.body_checked = x.body_unwanted = false;
    x.gzip.reset();
    error[0] = '\0';

    CURLcode rc = perform(multi.get(), x);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (x.timed_out) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      return fail("Operation timed out after " + std::to_string(ms.count()) +
                  " milliseconds with " + std::to_string(x.received) + " bytes received");
    }
    if (x.over_cap) return fail(url + " sent more than 1 GiB");
    if (!x.bad_body.empty()) return fail(x.bad_body);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && x.body_unwanted))
      return fail(error[0] ? trim(error) : curl_easy_strerror(rc));
    if (!lengths_agree(h)) return fail(url + " sent conflicting Content-Length headers");

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    auto location = header(h, "Location");
    switch (classify_answer(status, location.has_value(), x.followed)) {
      case Next::Failed:
        return fail(url + " answered " + std::to_string(status));
      case Next::TooMany:
        return fail("Maximum (" + std::to_string(max_redirects) + ") redirects followed");
      case Next::Follow: {
        TRY_ASSIGN(next, resolve_location(current, *location));
        current = std::move(next);
        ++x.followed;
        x.body.clear();
        x.received = 0;
        continue;
      }
      case Next::Final:
        break;
    }
    if (x.gzip && !x.gzip->ended) return fail(url + " sent a gzip body that is cut short");
    HttpReply reply;
    reply.status = uint16_t(status);
    if (auto etag = header(h, "ETag")) {
      std::string value = trim(*etag);
      bool usable = std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return c == '\t' || (c >= 0x20 && c < 0x7f);
      });
      if (usable) reply.etag = std::move(value);
    }
    reply.body = std::move(x.body);
    return reply;
  }
}

}  // namespace

Result<HttpReply> http_get(const std::string& url, const std::optional<std::string>& token,
                           const std::optional<std::string>& tag, uint64_t limit_seconds) {
  return get(url, token, tag, limit_seconds, nullptr);
}

Result<HttpReply> http_get_to(const std::string& url, const std::optional<std::string>& token,
                              const std::optional<std::string>& tag, uint64_t limit_seconds,
                              const BodySink& sink) {
  return get(url, token, tag, limit_seconds, &sink);
}
