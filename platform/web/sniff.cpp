#include "platform/web/sniff.h"

#include <array>
#include <cstdint>

namespace quenlow::web {
namespace {

using Bytes = std::string_view;

bool IsWhitespace(unsigned char c) {
  return c == 0x09 || c == 0x0a || c == 0x0c || c == 0x0d || c == 0x20;
}

bool IsTagTerminating(unsigned char c) { return c == 0x20 || c == 0x3e; }

bool IsBinaryDataByte(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

unsigned char At(Bytes b, size_t i) { return static_cast<unsigned char>(b[i]); }

// A row of the standard's pattern tables. An empty mask means all bits count.
struct Pattern {
  Bytes pattern;
  Bytes mask;
  bool skip_whitespace;
  // The pattern must be followed by a tag-terminating byte.
  bool tag_terminated;
  const char* type;
};

// The pattern matching algorithm, with the tag-terminating byte as one more pattern byte.
bool Matches(Bytes input, const Pattern& p) {
  size_t s = 0;
  if (p.skip_whitespace) {
    while (s < input.size() && IsWhitespace(At(input, s))) ++s;
  }
  size_t need = p.pattern.size() + (p.tag_terminated ? 1 : 0);
  if (input.size() - s < need) return false;
  for (size_t i = 0; i < p.pattern.size(); ++i, ++s) {
    unsigned char mask = p.mask.empty() ? 0xff : At(p.mask, i);
    if ((At(input, s) & mask) != At(p.pattern, i)) return false;
  }
  return !p.tag_terminated || IsTagTerminating(At(input, s));
}

// Upper-case HTML tag patterns: letters are masked with 0xDF so they match in either case.
constexpr Bytes kLetterMask = "\xFF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF";

Pattern Html(Bytes tag) {
  return Pattern{tag, kLetterMask.substr(0, tag.size()), true, true, "text/html; charset=utf-8"};
}

Bytes B(const char* s, size_t n) { return Bytes(s, n); }

// Step 1 of identifying a resource with an unknown type (scriptable), then steps 2 and 3.
const std::array<Pattern, 23>& TextPatterns() {
  static const std::array<Pattern, 23> kPatterns = {
      Pattern{"<!DOCTYPE HTML", "\xFF\xFF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xFF\xDF\xDF\xDF\xDF", true,
              true, "text/html; charset=utf-8"},
      Html("<HTML"),
      Html("<HEAD"),
      Html("<SCRIPT"),
      Html("<IFRAME"),
      Pattern{"<H1", "\xFF\xDF\xFF", true, true, "text/html; charset=utf-8"},
      Html("<DIV"),
      Html("<FONT"),
      Html("<TABLE"),
      Html("<A"),
      Html("<STYLE"),
      Html("<TITLE"),
      Html("<B"),
      Html("<BODY"),
      Html("<BR"),
      Html("<P"),
      Pattern{"<!--", "", true, true, "text/html; charset=utf-8"},
      Pattern{"<?xml", "", true, false, "text/xml; charset=utf-8"},
      Pattern{"%PDF-", "", false, false, "application/pdf"},
      Pattern{"%!PS-Adobe-", "", false, false, "application/postscript"},
      Pattern{B("\xFE\xFF\x00\x00", 4), B("\xFF\xFF\x00\x00", 4), false, false,
              "text/plain; charset=utf-16be"},
      Pattern{B("\xFF\xFE\x00\x00", 4), B("\xFF\xFF\x00\x00", 4), false, false,
              "text/plain; charset=utf-16le"},
      Pattern{B("\xEF\xBB\xBF\x00", 4), B("\xFF\xFF\xFF\x00", 4), false, false,
              "text/plain; charset=utf-8"},
  };
  return kPatterns;
}

// The image type pattern matching algorithm.
const std::array<Pattern, 8>& ImagePatterns() {
  static const std::array<Pattern, 8> kPatterns = {
      Pattern{B("\x00\x00\x01\x00", 4), "", false, false, "image/x-icon"},
      Pattern{B("\x00\x00\x02\x00", 4), "", false, false, "image/x-icon"},
      Pattern{"BM", "", false, false, "image/bmp"},
      Pattern{"GIF87a", "", false, false, "image/gif"},
      Pattern{"GIF89a", "", false, false, "image/gif"},
      Pattern{B("RIFF\x00\x00\x00\x00WEBPVP", 14),
              B("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 14), false, false,
              "image/webp"},
      Pattern{"\x89PNG\x0D\x0A\x1A\x0A", "", false, false, "image/png"},
      Pattern{"\xFF\xD8\xFF", "", false, false, "image/jpeg"},
  };
  return kPatterns;
}

// The fixed rows of the audio or video type pattern matching algorithm.
const std::array<Pattern, 7>& MediaPatterns() {
  static const std::array<Pattern, 7> kPatterns = {
      Pattern{".snd", "", false, false, "audio/basic"},
      Pattern{B("FORM\0\0\0\0AIFF", 12), B("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12),
              false, false, "audio/aiff"},
      Pattern{"ID3", "", false, false, "audio/mpeg"},
      Pattern{B("OggS\x00", 5), "", false, false, "application/ogg"},
      Pattern{B("MThd\x00\x00\x00\x06", 8), "", false, false, "audio/midi"},
      Pattern{B("RIFF\0\0\0\0AVI ", 12), B("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12),
              false, false, "video/avi"},
      Pattern{B("RIFF\x00\x00\x00\x00WAVE", 12),
              B("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12), false, false,
              "audio/wave"},
  };
  return kPatterns;
}

// The archive type pattern matching algorithm (RAR with its real "Rar!" signatures, versions 4
// and 5).
const std::array<Pattern, 4>& ArchivePatterns() {
  static const std::array<Pattern, 4> kPatterns = {
      Pattern{"\x1F\x8B\x08", "", false, false, "application/x-gzip"},
      Pattern{"PK\x03\x04", "", false, false, "application/zip"},
      Pattern{B("Rar!\x1A\x07\x00", 7), "", false, false, "application/x-rar-compressed"},
      Pattern{B("Rar!\x1A\x07\x01\x00", 8), "", false, false, "application/x-rar-compressed"},
  };
  return kPatterns;
}

template <size_t N>
const char* FirstMatch(Bytes input, const std::array<Pattern, N>& patterns) {
  for (const Pattern& p : patterns) {
    if (Matches(input, p)) return p.type;
  }
  return nullptr;
}

uint32_t BigEndian32(Bytes b, size_t at) {
  return (uint32_t{At(b, at)} << 24) | (uint32_t{At(b, at + 1)} << 16) |
         (uint32_t{At(b, at + 2)} << 8) | uint32_t{At(b, at + 3)};
}

// Signature for MP4: an "ftyp" box whose major or one of whose compatible brands starts "mp4".
bool IsMp4(Bytes b) {
  if (b.size() < 12) return false;
  uint32_t box_size = BigEndian32(b, 0);
  if (b.size() < box_size || box_size % 4 != 0) return false;
  if (b.substr(4, 4) != "ftyp") return false;
  if (b.substr(8, 3) == "mp4") return true;
  for (size_t read = 16; read < box_size; read += 4) {
    if (b.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// The size in bytes of the EBML variable-length integer at iter (its leading zero bits plus one).
size_t VintSize(Bytes b, size_t iter) {
  unsigned mask = 128;
  size_t size = 1;
  while (size < 8 && size < b.size() && (At(b, iter) & mask) == 0) {
    mask >>= 1;
    ++size;
  }
  return size;
}

// Whether pattern follows at offset after any zero padding.
bool MatchesPadded(Bytes b, Bytes pattern, size_t offset) {
  while (offset < b.size() && At(b, offset) == 0) ++offset;
  return b.substr(offset, pattern.size()) == pattern;
}

// Signature for WebM: an EBML header whose DocType element (0x4282) says "webm".
bool IsWebm(Bytes b) {
  if (b.size() < 4 || b.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (size_t iter = 4; iter < b.size() && iter < 38; ++iter) {
    if (iter + 1 < b.size() && At(b, iter) == 0x42 && At(b, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= b.size()) return false;
      iter += VintSize(b, iter);
      if (iter + 4 >= b.size()) return false;
      if (MatchesPadded(b, "webm", iter)) return true;
    }
  }
  return false;
}

// An MPEG audio Layer III frame header at s: returns the frame's length, or 0 when there is
// none. The rates follow the MPEG version the header names (MPEG-1, or MPEG-2/2.5 with their
// lower bit rates and sampling rates), so that the next frame is found where it really starts.
size_t Mp3FrameLength(Bytes b, size_t s) {
  if (s + 4 > b.size()) return 0;
  if (At(b, s) != 0xff || (At(b, s + 1) & 0xe0) != 0xe0) return 0;
  unsigned version = (At(b, s + 1) & 0x18) >> 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  unsigned layer = (At(b, s + 1) & 0x06) >> 1;    // 1: Layer III
  unsigned bitrate_index = (At(b, s + 2) & 0xf0) >> 4;
  unsigned samplerate_index = (At(b, s + 2) & 0x0c) >> 2;
  unsigned pad = (At(b, s + 2) & 0x02) >> 1;
  if (version == 1 || layer != 1 || bitrate_index == 15 || samplerate_index == 3) return 0;
  static constexpr uint32_t kMp3Rates[15] = {0,      32000,  40000,  48000,  56000,
                                             64000,  80000,  96000,  112000, 128000,
                                             160000, 192000, 224000, 256000, 320000};
  static constexpr uint32_t kMp25Rates[15] = {0,     8000,   16000,  24000,  32000,
                                              40000, 48000,  56000,  64000,  80000,
                                              96000, 112000, 128000, 144000, 160000};
  static constexpr uint32_t kSampleRates[3] = {44100, 48000, 32000};
  bool mpeg1 = version == 3;
  uint32_t bitrate = mpeg1 ? kMp3Rates[bitrate_index] : kMp25Rates[bitrate_index];
  uint32_t freq = kSampleRates[samplerate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  uint32_t scale = mpeg1 ? 144 : 72;
  return bitrate * scale / freq + pad;
}

// Signature for MP3 without ID3: two frame headers in a row.
bool IsMp3WithoutId3(Bytes b) {
  size_t length = Mp3FrameLength(b, 0);
  if (length < 4 || length > b.size()) return false;
  return Mp3FrameLength(b, length) != 0;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  Bytes input = data.substr(0, kSniffLength);
  if (const char* type = FirstMatch(input, TextPatterns())) return type;
  if (const char* type = FirstMatch(input, ImagePatterns())) return type;
  if (const char* type = FirstMatch(input, MediaPatterns())) return type;
  if (IsMp4(input)) return "video/mp4";
  if (IsWebm(input)) return "video/webm";
  if (IsMp3WithoutId3(input)) return "audio/mpeg";
  if (const char* type = FirstMatch(input, ArchivePatterns())) return type;
  for (char c : input) {
    if (IsBinaryDataByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace quenlow::web
