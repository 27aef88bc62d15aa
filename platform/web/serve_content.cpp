#include "platform/web/serve_content.h"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "fmt/format.h"
#include "platform/io/io.h"
#include "platform/mime/mime.h"
#include "platform/web/conditional.h"
#include "platform/web/range.h"
#include "platform/web/sniff.h"
#include "platform/web/status_text.h"

namespace quenlow::web {
namespace {

// Fills buf from offset as far as the content goes; returns how many bytes it got.
Result<size_t> ReadFullAt(Content& content, uint64_t offset, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    Result<size_t> k = content.ReadAt(offset + got, buf + got, n - got);
    if (!k.ok()) return k.error();
    if (*k == 0) break;
    got += *k;
  }
  return got;
}

// How much of the content sniffing reads at most: enough for most files a page shows, little for
// a HEAD of a large one.
constexpr size_t kSniffReadAhead = 64 * 1024;

// The buffer the body is copied through. The first head bytes of the content may already be in
// it (read for sniffing the type), so that a small file is read once.
struct CopyBuffer {
  std::vector<char> bytes;
  size_t head = 0;
};

// Copies length bytes from offset to w through buf.
Error CopyRange(ResponseWriter& w, Content& content, uint64_t offset, uint64_t length,
                CopyBuffer& buf) {
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.bytes.size()));
    Result<size_t> got = size_t{0};
    if (offset == 0 && buf.head > 0) {
      got = std::min(want, buf.head);
    } else {
      got = ReadFullAt(content, offset, buf.bytes.data(), want);
    }
    buf.head = 0;
    if (!got.ok()) return got.error();
    if (*got == 0) return Error::New("content ended before its size");
    if (Error err = w.Write(std::string_view(buf.bytes.data(), *got)); !err.ok()) return err;
    offset += *got;
    length -= *got;
  }
  return {};
}

// A multipart boundary: 30 random bytes in hexadecimal, as unlikely as it gets to occur in the
// parts.
Result<std::string> RandomBoundary() {
  try {
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 30; ++i) out += fmt::format("{:02x}", rd() & 0xff);
    return out;
  } catch (const std::exception& e) {
    return Error::New(fmt::format("no random source for a multipart boundary: {}", e.what()));
  }
}

void WriteNotModified(ResponseWriter& w) {
  // A 304 describes the selected representation without sending it; headers about the body
  // that is not sent would mislead.
  Header& h = w.Header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  if (!h.Get("Etag").empty()) h.Del("Last-Modified");
  w.WriteHeader(kStatusNotModified);
}

Error Fail(ResponseWriter& w, const Error& err) {
  (void)WriteError(w, err.message(), kStatusInternalServerError);
  return err;
}

}  // namespace

std::string_view Ext(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

Error ServeContent(ResponseWriter& w, const Request& r, std::string_view name, Time modtime,
                   Content& content, const TypeByExtensionFunc& type_by_extension) {
  Header& h = w.Header();
  if (!IsUnknownTime(modtime)) h.Set("Last-Modified", FormatHTTPDate(modtime));

  PreconditionOutcome pre = EvaluatePreconditions(r, h.Get("Etag"), modtime);
  if (pre.kind == PreconditionOutcome::Kind::kFailed) {
    w.WriteHeader(kStatusPreconditionFailed);
    return {};
  }
  if (pre.kind == PreconditionOutcome::Kind::kNotModified) {
    WriteNotModified(w);
    return {};
  }

  Result<uint64_t> size_or = content.Size();
  if (!size_or.ok()) return Fail(w, size_or.error());
  const uint64_t size = *size_or;

  CopyBuffer buf;
  std::string ctype;
  if (h.Has("Content-Type")) {
    ctype = h.Get("Content-Type");
  } else {
    if (type_by_extension) ctype = type_by_extension(Ext(name));
    if (ctype.empty()) {
      // The sniffed head is read into the copy buffer, as far as it goes: a file that fits is
      // then served without reading it again.
      buf.bytes.resize(
          static_cast<size_t>(std::clamp<uint64_t>(size, kSniffLength, kSniffReadAhead)));
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size, buf.bytes.size()));
      Result<size_t> n = ReadFullAt(content, 0, buf.bytes.data(), want);
      if (!n.ok()) return Fail(w, n.error());
      buf.head = *n;
      ctype = DetectContentType(std::string_view(buf.bytes.data(), std::min(*n, kSniffLength)));
    }
    h.Set("Content-Type", ctype);
  }

  RangeRequest ranges;
  bool is_get_or_head = r.method == "GET" || r.method == "HEAD";
  if (pre.honour_range && is_get_or_head) ranges = ParseRange(r.header.Get("Range"), size);
  switch (ranges.kind) {
    case RangeRequest::Kind::kNone:
    case RangeRequest::Kind::kRanges:
      break;
    case RangeRequest::Kind::kUnsatisfiable:
      // Clients that put a Range on every request still get an empty file whole.
      if (size == 0) {
        ranges = {};
        break;
      }
      h.Set("Content-Range", fmt::format("bytes */{}", size));
      return WriteError(w, "invalid range: failed to overlap", kStatusRangeNotSatisfiable);
    case RangeRequest::Kind::kInvalid:
      h.Set("Content-Range", fmt::format("bytes */{}", size));
      return WriteError(w, "invalid range", kStatusRangeNotSatisfiable);
  }
  uint64_t ranged_total = 0;
  for (const ByteRange& br : ranges.ranges) ranged_total += br.length;
  // Overlapping ranges that ask for more than the whole are not worth honouring.
  if (ranged_total > size) ranges = {};

  int status = kStatusOK;
  uint64_t send_size = size;
  std::string boundary;
  std::vector<std::string> part_heads;
  std::string closing;
  if (ranges.ranges.size() == 1) {
    status = kStatusPartialContent;
    send_size = ranges.ranges[0].length;
    h.Set("Content-Range", ranges.ranges[0].ContentRange(size));
  } else if (ranges.ranges.size() > 1) {
    Result<std::string> b = RandomBoundary();
    if (!b.ok()) return Fail(w, b.error());
    boundary = std::move(*b);
    status = kStatusPartialContent;
    send_size = 0;
    for (const ByteRange& br : ranges.ranges) {
      std::string head = part_heads.empty() ? "" : "\r\n";
      head += "--" + boundary + "\r\n";
      head += "Content-Range: " + br.ContentRange(size) + "\r\n";
      if (!ctype.empty()) head += "Content-Type: " + ctype + "\r\n";
      head += "\r\n";
      send_size += head.size() + br.length;
      part_heads.push_back(std::move(head));
    }
    closing = "\r\n--" + boundary + "--\r\n";
    send_size += closing.size();
    h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }

  h.Set("Accept-Ranges", "bytes");
  if (h.Get("Content-Encoding").empty()) h.Set("Content-Length", fmt::format("{}", send_size));
  w.WriteHeader(status);
  if (r.method == "HEAD" || send_size == 0) return {};

  uint64_t largest = ranges.ranges.empty() ? size : 0;
  for (const ByteRange& br : ranges.ranges) largest = std::max(largest, br.length);
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(largest, io::kCopyBufferSize));
  if (buf.bytes.size() < wanted) buf.bytes.resize(wanted);

  if (ranges.ranges.empty()) return CopyRange(w, content, 0, size, buf);
  if (ranges.ranges.size() == 1) {
    return CopyRange(w, content, ranges.ranges[0].start, ranges.ranges[0].length, buf);
  }
  for (size_t i = 0; i < ranges.ranges.size(); ++i) {
    if (Error err = w.Write(part_heads[i]); !err.ok()) return err;
    if (Error err = CopyRange(w, content, ranges.ranges[i].start, ranges.ranges[i].length, buf);
        !err.ok()) {
      return err;
    }
  }
  return w.Write(closing);
}

Error ServeContent(ResponseWriter& w, const Request& r, std::string_view name, Time modtime,
                   Content& content) {
  return ServeContent(w, r, name, modtime, content, mime::TypeByExtension);
}

}  // namespace quenlow::web
