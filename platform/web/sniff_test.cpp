/*
 * Runs DetectContentType over one table of inputs and expected media types. Two helpers build what
 * plain literals cannot: inputs with embedded zero bytes, and two MPEG frame headers a given
 * distance apart. Rows that narrowly miss a signature check that the input falls through to plain
 * text or binary.
 */
#include "platform/web/sniff.h"

#include <gtest/gtest.h>

namespace quenlow::web {
namespace {

// The explicit length keeps zero bytes inside the literal; building from the pointer alone would
// stop at the first one.
std::string Bin(const char* s, size_t n) { return std::string(s, n); }

// Two MPEG audio frame headers with length bytes between their starts.
std::string Mp3Frames(std::string_view header, size_t length) {
  // A header literal ending in \x00 arrives as three bytes, because the view stops at the zero;
  // the zero fill supplies the fourth.
  std::string out(length, '\0');
  out.replace(0, header.size(), header);
  out += header;
  // Supplies the second header's fourth byte; with fewer than four bytes left, Mp3FrameLength
  // reports no frame.
  out += std::string(8, '\0');
  return out;
}

TEST(SniffTest, Table) {
  const char* kHtml = "text/html; charset=utf-8";
  const char* kText = "text/plain; charset=utf-8";
  const char* kBinary = "application/octet-stream";
  // MP3 frame lengths are bit rate times scale over sampling rate, rounded down: 128000 * 144 /
  // 44100 gives 417, the padding bit in 0x92 makes it 418, and the MPEG-2 header 0xF3 gives 80000
  // * 72 / 22050 = 261. With 300 the first header points past the end of the input, so the zero
  // bytes make it binary. The last row has its zero at index 512, just past the sniffed prefix, so
  // it stays text.
  const std::pair<std::string, std::string> cases[] = {
      // HTML, XML, PDF: leading whitespace skipped, tags in any case, a tag-terminating byte.
      {"<!DOCTYPE HTML><html>", kHtml},
      {"<!doctype html PUBLIC>", kHtml},
      {" \t\r\n\x0c<HtMl>", kHtml},
      {"<head>", kHtml},
      {"<SCRIPT src=x>", kHtml},
      {"<iframe>", kHtml},
      {"<h1>Title</h1>", kHtml},
      {"<div >", kHtml},
      {"<font>", kHtml},
      {"<table>", kHtml},
      {"<a href=x>", kHtml},
      {"<style>", kHtml},
      {"<title>", kHtml},
      {"<b>bold", kHtml},
      {"<body>", kHtml},
      {"<br>", kHtml},
      {"<p>para", kHtml},
      {"<!-- comment -->", kHtml},
      {"<html", kText},
      {"<abbr>", kText},
      {"<br/>", kText},
      {"x<html>", kText},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"\n <?xml", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", kText},
      {"%!PS-Adobe-3.0", "application/postscript"},
      // Byte order marks.
      {Bin("\xFE\xFF\x00\x41", 4), "text/plain; charset=utf-16be"},
      {Bin("\xFF\xFE\x41\x00", 4), "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhello", kText},
      // Images.
      {Bin("\x00\x00\x01\x00\x01\x00", 6), "image/x-icon"},
      {Bin("\x00\x00\x02\x00\x01\x00", 6), "image/x-icon"},
      {"BM\x36\x10", "image/bmp"},
      {"GIF87a\x01", "image/gif"},
      {"GIF89a\x01", "image/gif"},
      {Bin("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {Bin("\x89PNG\x0D\x0A\x1A\x0A\x00\x00\x00\x0DIHDR", 16), "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      // Audio and video.
      {".snd\x00\x00\x00\x18", "audio/basic"},
      {Bin("FORM\0\0\x10\0AIFFCOMM", 16), "audio/aiff"},
      {"ID3\x03", "audio/mpeg"},
      {Bin("OggS\x00\x02", 6), "application/ogg"},
      {Bin("MThd\x00\x00\x00\x06\x00\x01", 10), "audio/midi"},
      {Bin("RIFF\0\x10\0\0AVI LIST", 16), "video/avi"},
      {Bin("RIFF\x00\x10\x00\x00WAVEfmt ", 16), "audio/wave"},
      {Bin("\0\0\0\x18"
           "ftypmp42\x00\x00\x00\x00mp42isom",
           24),
       "video/mp4"},
      {Bin("\x00\x00\x00\x1C"
           "ftypisom\x00\x00\x02\x00isomiso2mp41",
           28),
       "video/mp4"},
      {Bin("\x00\x00\x00\x18"
           "ftypisom\x00\x00\x00\x00isomavc1",
           24),
       kBinary},
      {Bin("\x00\x00\x00\x19"
           "ftypmp42\x00\x00\x00\x00mp42isom\x00",
           25),
       kBinary},
      {Bin("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87\x81\x02", 20),
       "video/webm"},
      {Bin("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska\x42\x87", 22), kBinary},
      {Mp3Frames("\xFF\xFB\x90\x00", 417), "audio/mpeg"},
      {Mp3Frames("\xFF\xFB\x92\x00", 418), "audio/mpeg"},
      {Mp3Frames("\xFF\xF3\x90\x00", 261), "audio/mpeg"},
      {Mp3Frames("\xFF\xFB\x90\x00", 300), kBinary},
      {Mp3Frames("\xFF\xFD\x90\x00", 417), kBinary},
      // Archives.
      {"\x1F\x8B\x08\x00", "application/x-gzip"},
      {"PK\x03\x04\x14\x00", "application/zip"},
      {Bin("Rar!\x1A\x07\x00\xCF", 8), "application/x-rar-compressed"},
      {Bin("Rar!\x1A\x07\x01\x00", 8), "application/x-rar-compressed"},
      // Text or binary.
      {"", kText},
      {"Hello, world\n", kText},
      {"caf\xC3\xA9 \x1B[0m\t\r\n\x0c", kText},
      {Bin("text\x00", 5), kBinary},
      {"\x01\x02", kBinary},
      {"\x1C", kBinary},
      {std::string(kSniffLength, 'a') + std::string(1, '\0'), kText},
  };
  for (const auto& [data, want] : cases) {
    // A mismatch does not stop the loop, so the message shows the start of the input to tell which
    // row failed.
    EXPECT_EQ(DetectContentType(data), want) << testing::PrintToString(data.substr(0, 24));
  }
}

}  // namespace
}  // namespace quenlow::web
