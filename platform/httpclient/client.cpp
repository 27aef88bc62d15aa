/*
 * Sends one HTTP POST per call through a libcurl handle of its own and turns the outcome into a
 * Response or an Error. Post first refuses bad arguments, then sets up libcurl, runs the transfer
 * and sorts the result: too long, timed out, failed with or without an OS errno, or completed.
 * While the transfer runs, writeBody collects the reply in the Response through a Sink, which
 * enforces the size bound. PostForm encodes its fields and hands over to Post. Calls share just
 * the one-time libcurl initialisation and the two constant errors.
 */
#include "platform/httpclient/client.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <limits>
#include <memory>

#include "platform/text/ascii_case.h"

namespace quenlow::httpclient {

const Error ErrTimeout = Error::New("request timed out");
const Error ErrResponseTooLarge = Error::New("response body too large");

namespace {

// libcurl's process-wide state is set up once and never torn down: requests may still run on
// threads nobody joins when the process ends.
CURLcode globalInit() {
  // A local static is initialised once even when several threads arrive together. The code is
  // kept, so a failed initialisation fails every later request as well.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where the reply body goes, with its bound.
struct Sink {
  // Points at the body of the Response in Post. Its size never exceeds max, which keeps the
  // subtraction in writeBody from wrapping.
  std::string* body;
  size_t max;
  // Set when the bound stopped the transfer, as libcurl's own code does not tell this from another
  // failed write.
  bool overflow = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // Comparing with the room left avoids a sum that could overflow. With max 100 and 90 bytes held,
  // a piece of 10 fits and a piece of 11 is refused whole.
  if (n > sink->max - sink->body->size()) {
    sink->overflow = true;
    return 0;  // Anything but n makes libcurl abort the transfer.
  }
  try {
    sink->body->append(data, n);
  } catch (...) {
    // Nothing may unwind through libcurl's C frames.
    return 0;
  }
  return n;
}

// The URL as it appears in messages: quoted, with control bytes escaped.
std::string quoted(std::string_view url) {
  std::string out = "\"";
  for (char c : url) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control bytes.
    // Unsigned, they pass unchanged, while a carriage return becomes \x0d.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Refuses what libcurl would otherwise guess at or send as it stands.
Error checkURL(std::string_view url) {
  for (char c : url) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      return Error::New(fmt::format("Post {}: invalid character in URL", quoted(url)));
    }
  }
  // Without "://" the scheme is empty and refused below, so "example.com/x" is not taken for http.
  size_t colon = url.find("://");
  const std::string scheme =
      text::LowerAscii(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  if (scheme != "http" && scheme != "https") {
    return Error::New(
        fmt::format("Post {}: unsupported protocol scheme {}", quoted(url), quoted(scheme)));
  }
  return {};
}

// A line break would end the header and start another one, and a zero byte would cut the value
// short, since libcurl takes the line as a C string.
Error headerValueError(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      return Error::New("invalid character in header value");
    }
  }
  return {};
}

}  // namespace

Result<Response> Post(std::string_view url, std::string_view content_type, std::string_view body,
                      std::chrono::milliseconds timeout, size_t max_body) {
  if (Error err = checkURL(url); !err.ok()) return err;
  if (Error err = headerValueError(content_type); !err.ok()) {
    return Error::Wrap(fmt::format("Post {}: %w", quoted(url)), err);
  }
  if (timeout.count() < 0) {
    return Error::New(fmt::format("Post {}: negative time-out", quoted(url)));
  }
  if (CURLcode code = globalInit(); code != CURLE_OK) {
    return Error::New(fmt::format("curl_global_init: {}", curl_easy_strerror(code)));
  }
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Error::New("curl_easy_init failed");

  // "Accept:" and "Expect:" with no value keep libcurl from adding those headers.
  curl_slist* raw_headers = nullptr;
  for (const std::string& line : {"Content-Type: " + std::string(content_type),
                                  std::string("Accept:"), std::string("Expect:")}) {
    // libcurl copies the line, so the temporary strings may go after the loop. On failure the old
    // list remains and is freed by hand, because no unique_ptr owns it yet.
    curl_slist* next = curl_slist_append(raw_headers, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(raw_headers);
      return Error::New("curl_slist_append failed");
    }
    raw_headers = next;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);

  Response response;
  Sink sink{&response.body, max_body};
  char error_text[CURL_ERROR_SIZE] = {0};
  // A string_view need not end in a zero byte, which libcurl expects of the URL.
  std::string url_text(url);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which does not work with requests on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl does not copy the body, so it must stay valid until the transfer ends. The size is
  // passed separately, which lets it contain zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  // Lets libcurl refuse a reply whose announced length is too large before reading it. Replies
  // without a length, and bounds too large for this option, are still held by writeBody.
  if (max_body <= static_cast<size_t>(std::numeric_limits<curl_off_t>::max())) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  }

  CURLcode code = curl_easy_perform(c);
  // Comes before the general failure check, as a transfer stopped by writeBody also ends with an
  // error code.
  if (sink.overflow || code == CURLE_FILESIZE_EXCEEDED) {
    return Error::WithMessage(
        fmt::format("Post {}: response body longer than {} bytes", quoted(url), max_body),
        ErrResponseTooLarge);
  }
  if (code != CURLE_OK) {
    // The buffer holds libcurl's detailed message; if it was left empty, the general text for the
    // code stands in.
    std::string message = fmt::format(
        "Post {}: {}", quoted(url), error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT) return Error::WithMessage(message, ErrTimeout);
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    if (os_errno != 0) {
      return Error::WithMessage(message, Error::Os(static_cast<int>(os_errno), "connect"));
    }
    return Error::New(message);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

Result<Response> PostForm(std::string_view url, const Form& fields,
                          std::chrono::milliseconds timeout, size_t max_body) {
  // The encoded form is a temporary that lives until Post returns, so the view Post takes of it
  // stays valid throughout the transfer.
  return Post(url, "application/x-www-form-urlencoded", EncodeForm(fields), timeout, max_body);
}

}  // namespace quenlow::httpclient
