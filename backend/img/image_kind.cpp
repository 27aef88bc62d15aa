/*
 * Tells an image's kind by comparing its leading bytes with fixed signatures, the first match
 * winning, and returns an error when none fits. Lengths are checked before bytes at an offset are
 * read, so a short head is refused.
 */
#include "backend/img/image_kind.h"

#include <array>

#include "backend/img/preview.h"

namespace quenlow::img {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of text, so a text shorter than prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// ISO base media files (HEIF, AVIF) name their brand in the "ftyp" box that opens them.
bool isHeif(std::string_view head) {
  if (head.size() < 12 || head.substr(4, 4) != "ftyp") return false;
  static constexpr std::array<std::string_view, 9> kBrands = {
      "heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "avif", "avis"};
  const std::string_view brand = head.substr(8, 4);
  for (std::string_view b : kBrands) {
    if (brand == b) return true;
  }
  return false;
}

}  // namespace

Result<ImageKind> SniffImageKind(std::string_view head) {
  using namespace std::string_view_literals;
  if (startsWith(head, "\xFF\xD8\xFF"sv)) return ImageKind::kJpeg;
  if (startsWith(head, "\x89PNG\r\n\x1A\n"sv)) return ImageKind::kPng;
  if (startsWith(head, "GIF87a"sv) || startsWith(head, "GIF89a"sv)) return ImageKind::kGif;
  // The sv suffix keeps the zero bytes: as a plain C string, "MM\0*" would end after "MM".
  if (startsWith(head, "II*\0"sv) || startsWith(head, "MM\0*"sv)) return ImageKind::kTiff;
  if (startsWith(head, "BM"sv) && head.size() >= 26) return ImageKind::kBmp;
  // RIFF also wraps other content, such as WAVE sound, so bytes 8 to 11 decide.
  if (head.size() >= 12 && startsWith(head, "RIFF"sv) && head.substr(8, 4) == "WEBP"sv) {
    return ImageKind::kWebp;
  }
  if (isHeif(head)) return ImageKind::kHeif;
  return ErrUnsupportedFormat;
}

}  // namespace quenlow::img
