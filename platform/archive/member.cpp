/*
 * Checks and classifies member names and copies a member's content in bounded pieces. The name
 * functions look only at the bytes they are given and never touch the file system. The copy
 * reports its progress through an out parameter even when it fails, so a caller that has already
 * announced a size can work out how much is still owed.
 */
#include "platform/archive/member.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/archive/archive.h"
#include "platform/text/ascii_case.h"

namespace quenlow::archive {
namespace {

// Lower-case, sorted for binary search.
constexpr std::array<std::string_view, 61> kCompressedExtensions = {
    "7z",   "aac",   "apk",  "avi", "avif", "br",   "bz2",  "cab",  "deb",  "dmg",  "docx",
    "epub", "flac",  "flv",  "gif", "gz",   "heic", "heif", "jar",  "jpeg", "jpg",  "jxl",
    "lz",   "lz4",   "lzma", "m4a", "m4v",  "mkv",  "mov",  "mp3",  "mp4",  "mpeg", "mpg",
    "odg",  "odp",   "ods",  "odt", "oga",  "ogg",  "ogv",  "opus", "png",  "pptx", "rar",
    "rpm",  "sz",    "tbz2", "tgz", "txz",  "war",  "webm", "webp", "whl",  "wma",  "wmv",
    "woff", "woff2", "xlsx", "xz",  "zip",  "zst",
};
// The binary search relies on this order; an extension added out of place stops the build instead
// of going unfound.
static_assert(std::is_sorted(kCompressedExtensions.begin(), kCompressedExtensions.end()));

// Content moves in pieces that stay in the processor's caches between the read and the write
// below; larger ones made a piped tar stream markedly slower.
constexpr size_t kContentChunk = 32 * 1024;

}  // namespace

bool IsNonAsciiUtf8(std::string_view s) {
  bool non_ascii = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xe  ? 3
                 : (c >> 3) == 0x1e ? 4
                                    : 0;
    // One stray continuation byte, or a sequence cut off by the end, makes the whole string fail,
    // even after good non-ASCII characters.
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    non_ascii |= len > 1;
    i += len;
  }
  return non_ascii;
}

Result<std::string> CleanMemberName(std::string_view name) {
  // Only one slash goes: "dir//" becomes "dir/", which the loop below refuses for its empty last
  // element, and "/" becomes the empty name.
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  auto invalid = [&](std::string_view why) {
    return Error::New(fmt::format("invalid archive member name {:?}: {}", name, why));
  };
  if (name.empty()) return invalid("empty");
  if (name.find('\0') != std::string_view::npos) return invalid("contains a NUL byte");
  if (name.front() == '/') return invalid("absolute");
  size_t start = 0;
  // The bound includes the size itself so that a name still ending in a slash yields one more,
  // empty element: for "a/" the second pass starts at 2, the size. For "a/b" start goes 0, 2, 4
  // and the loop ends.
  while (start <= name.size()) {
    size_t end = std::min(name.find('/', start), name.size());
    std::string_view element = name.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") {
      return invalid("empty, \".\" or \"..\" element");
    }
    start = end + 1;
  }
  return std::string(name);
}

bool IsCompressedName(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension. The longest table entry has five
  // characters, so the length limit loses no match and spares lowering a long suffix.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 > 8) return false;
  const std::string ext = text::LowerAscii(name.substr(dot + 1));
  return std::binary_search(kCompressedExtensions.begin(), kCompressedExtensions.end(), ext);
}

Error CopyContent(io::Reader& src, uint64_t size,
                  const std::function<Error(std::string_view)>& sink, uint64_t* copied) {
  *copied = 0;
  if (size == 0) return {};
  size_t cap = static_cast<size_t>(std::min<uint64_t>(size, kContentChunk));
  auto buf = std::make_unique<char[]>(cap);
  while (*copied < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(size - *copied, cap));
    Result<size_t> n = src.Read(buf.get(), want);
    if (!n.ok()) return n.error();
    if (*n == 0) return ErrShortContent;
    // Capping the reported count keeps the view inside the buffer and the total within size.
    size_t got = std::min(*n, want);
    if (Error err = sink(std::string_view(buf.get(), got)); !err.ok()) return err;
    *copied += got;
  }
  return {};
}

}  // namespace quenlow::archive
