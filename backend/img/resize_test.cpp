/*
 * Runs ResizeImage on real files and checks the size, format and metadata of what comes out, or
 * the kind of refusal. Fixtures come from the vips command line or are patched byte by byte where
 * a special header is needed, and land in a temporary directory owned by the fixture class.
 * Results are also shown to the file command, so that libvips is not the only judge of its own
 * output.
 */
#include "backend/img/resize.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <sstream>

#include "backend/img/vips_runtime.h"
#include "platform/proc/unique_fd.h"
#include "platform/testutil/command.h"
#include "platform/testutil/temp_dir.h"

namespace quenlow::img {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What file(1), an independent reader, says about bytes.
std::string describe(const testutil::TempDir& tmp, const std::string& bytes) {
  return testutil::PeerOutput("file -b " + testutil::ShellQuote(tmp.File("out.bin", bytes)));
}

class ResizeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartVips(1).ok()); }

  // Runs the vips command line (from libvips-tools) to make a fixture; returns its path.
  std::string vips(const std::string& op, const std::string& name, const std::string& args) {
    const std::string path = tmp_.Path(name);
    testutil::CommandResult r = testutil::RunCommand("vips " + op + " " +
                                                     testutil::ShellQuote(path) + " " + args +
                                                     " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    // Save options ("a.jpg[strip]") are no part of the file's name.
    return path.substr(0, path.find('['));
  }

  Result<EncodedPreview> resize(const std::string& path, int box,
                                const ResizeLimits& limits = {}) {
    proc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << path;
    return ResizeImage(fd.get(), ResizeRequest{box, Quality::kMedium}, limits);
  }

  std::string bytesOf(const std::string& path, int box) {
    Result<EncodedPreview> p = resize(path, box);
    EXPECT_TRUE(p.ok()) << path << ": " << (p.ok() ? "" : p.error().message());
    return p.ok() ? p->bytes : "";
  }

  testutil::TempDir tmp_{"resize"};
};

// The longer side decides the scale: taking 2400 down to 256 brings 1600 to 170.67, rounded to
// 171. At 1080 the same photo gives exactly 720.
TEST_F(ResizeTest, FitsAPhotoIntoTheBoxAsJpeg) {
  const std::string photo = vips("gaussnoise", "photo.jpg", "2400 1600 --mean 128");
  Result<EncodedPreview> thumb = resize(photo, 256);
  ASSERT_TRUE(thumb.ok()) << thumb.error().message();
  EXPECT_EQ(thumb->format, Format::kJpeg);
  EXPECT_EQ(thumb->width, 256);
  EXPECT_EQ(thumb->height, 171);
  EXPECT_NE(describe(tmp_, thumb->bytes).find("JPEG image data"), std::string::npos);
  EXPECT_NE(describe(tmp_, thumb->bytes).find("256x171"), std::string::npos);
  EXPECT_NE(describe(tmp_, bytesOf(photo, 1080)).find("1080x720"), std::string::npos);
}

// A 100 by 50 image already fits in the 1080 box, so its size must not change.
TEST_F(ResizeTest, NeverEnlarges) {
  const std::string small = vips("gaussnoise", "small.jpg", "100 50");
  Result<EncodedPreview> p = resize(small, 1080);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->width, 100);
  EXPECT_EQ(p->height, 50);
}

// Four bands give the fixture an alpha channel, so PNG must come out. The sides keep their ratio
// of two to one: 600 by 300 becomes 256 by 128.
TEST_F(ResizeTest, KeepsTransparencyAsPng) {
  const std::string png = vips("black", "alpha.png", "600 300 --bands 4");
  Result<EncodedPreview> p = resize(png, 256);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->format, Format::kPng);
  const std::string what = describe(tmp_, p->bytes);
  EXPECT_NE(what.find("PNG image data, 256 x 128"), std::string::npos) << what;
  EXPECT_NE(what.find("RGBA"), std::string::npos) << what;
}

TEST_F(ResizeTest, ReadsEveryPreviewedKind) {
  const std::string base = vips("gaussnoise", "base.png", "640 480");
  const struct {
    const char* name;
    const char* convert;
  } kinds[] = {
      {"a.gif", "copy"}, {"a.tif", "copy"},       {"a.webp", "copy"},
      {"a.bmp", "magicksave"}, {"a.avif", "heifsave --compression av1"}, {"a.heic", "heifsave"},
  };
  // 640 by 480 scaled by 0.4 gives 256 by 192 for each format, including BMP, which takes
  // LoadInput's in-memory route.
  for (const auto& k : kinds) {
    const std::string path = tmp_.Path(k.name);
    const std::string cmd = std::string("vips ") + k.convert + " " + base + " " + path;
    // heifsave needs an encoder the machine may lack; decoding is what is tested.
    if (testutil::RunCommand(cmd + " 2>&1").status != 0) {
      ADD_FAILURE() << "cannot make " << k.name;
      continue;
    }
    Result<EncodedPreview> p = resize(path, 256);
    ASSERT_TRUE(p.ok()) << k.name << ": " << p.error().message();
    EXPECT_EQ(p->width, 256) << k.name;
    EXPECT_EQ(p->height, 192) << k.name;
  }
}

// A JPEG with an EXIF block (big-endian TIFF, one IFD): Orientation 6 (turn 90 degrees
// clockwise to show) and an ImageDescription, put right after the start-of-image marker.
std::string withExif(const std::string& jpeg) {
  // The length is passed because the header holds NUL bytes. Its last four bytes say that the
  // directory starts at offset 8, right after the header.
  std::string tiff("MM\0*\0\0\0\x08", 8);
  const std::string desc("secret place", 13);
  auto be16 = [](std::string& s, int v) { s += char(v >> 8); s += char(v & 0xFF); };
  auto be32 = [&](std::string& s, uint32_t v) { be16(s, int(v >> 16)); be16(s, int(v & 0xFFFF)); };
  be16(tiff, 2);
  // The orientation fills only half of the 4-byte value field; the final zero pads it, keeping the
  // entry at 12 bytes.
  be16(tiff, 0x0112), be16(tiff, 3), be32(tiff, 1), be16(tiff, 6), be16(tiff, 0);
  // The text takes 13 bytes with its NUL, too long for the 4-byte value field, so the entry holds
  // an offset instead: 8 for the header, 2 for the entry count, 24 for two entries and 4 for the
  // next-directory link, 38 in all.
  be16(tiff, 0x010E), be16(tiff, 2), be32(tiff, uint32_t(desc.size())), be32(tiff, 8 + 2 + 24 + 4);
  be32(tiff, 0);
  tiff += desc;
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  std::string seg = "\xFF\xE1";
  // The segment length counts its own two bytes but not the marker: 6 + 38 + 13 is 57, so 59 is
  // written.
  be16(seg, int(app1.size() + 2));
  return jpeg.substr(0, 2) + seg + app1 + jpeg.substr(2);
}

// Turning swaps the sides, 400 by 200 becoming 200 by 400, and fitting the box then gives 128 by
// 256. Leftover metadata is looked for both in the raw bytes and through the file command.
TEST_F(ResizeTest, TurnsByOrientationAndStripsMetadata) {
  const std::string plain = vips("gaussnoise", "wide.jpg[strip]", "400 200 --mean 128");
  const std::string tagged = tmp_.File("tagged.jpg", withExif(readFile(plain)));
  // Proves that the hand-built block is readable; otherwise the checks for stripped metadata could
  // pass without testing anything.
  ASSERT_EQ(testutil::PeerOutput("vipsheader -f orientation " + tagged), "6");
  Result<EncodedPreview> p = resize(tagged, 256);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->width, 128);
  EXPECT_EQ(p->height, 256);
  EXPECT_EQ(p->bytes.find("Exif"), std::string::npos);
  EXPECT_EQ(p->bytes.find("secret place"), std::string::npos);
  EXPECT_EQ(describe(tmp_, p->bytes).find("Exif"), std::string::npos);
}

// A PNG whose header claims width x height over a tiny body: what a decompression bomb looks
// like before decoding.
std::string claimedPng(const std::string& png, uint32_t width, uint32_t height) {
  std::string out = png;
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (24 - 8 * i)) & 0xFF);
  };
  // In a PNG the width sits at byte 16, after the 8-byte signature and the first chunk's 4-byte
  // length and 4-byte type; the height follows at 20.
  put32(16, width);
  put32(20, height);
  // The checksum covers the chunk's type and its 13 data bytes, 17 from byte 12 on, and is stored
  // after them at 29. With a stale one the file could be refused as damaged instead of too large.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + 12), 17);
  put32(29, uint32_t(crc));
  return out;
}

TEST_F(ResizeTest, RefusesTooManyPixelsFromTheHeader) {
  const std::string png = readFile(vips("black", "tiny.png", "64 64"));
  const std::string bomb = tmp_.File("bomb.png", claimedPng(png, 200000, 200000));
  Result<EncodedPreview> p = resize(bomb, 256);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(Is(p.error(), ErrImageTooLarge)) << p.error().message();

  // The limit is inclusive: 64 by 64 is 4096 pixels, refused at 4095 and accepted at 4096.
  ResizeLimits few;
  few.max_pixels = 64 * 64 - 1;
  p = resize(tmp_.File("ok.png", png), 256, few);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(Is(p.error(), ErrImageTooLarge));
  few.max_pixels = 64 * 64;
  EXPECT_TRUE(resize(tmp_.Path("ok.png"), 256, few).ok());
}

TEST_F(ResizeTest, RefusesAFileBeyondTheSizeLimit) {
  const std::string photo = vips("gaussnoise", "p.jpg", "300 300");
  ResizeLimits limits;
  limits.max_file_bytes = 100;
  Result<EncodedPreview> p = resize(photo, 256, limits);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(Is(p.error(), ErrImageTooLarge));
}

TEST_F(ResizeTest, StopsWhenTheTimeIsUp) {
  const std::string big = vips("gaussnoise", "slow.png", "3000 3000");
  ResizeLimits limits;
  // With no time allowed the deadline equals the start, so a progress report during encoding finds
  // it already passed.
  limits.max_time = std::chrono::milliseconds(0);
  Result<EncodedPreview> p = resize(big, 256, limits);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(Is(p.error(), ErrImageTimeout)) << p.error().message();
  EXPECT_TRUE(IsImageRefusal(p.error()));
}

TEST_F(ResizeTest, RefusesWhatIsNoImage) {
  for (const char* content : {"plain text", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ""}) {
    Result<EncodedPreview> p = resize(tmp_.File("x", content), 256);
    ASSERT_FALSE(p.ok());
    EXPECT_TRUE(Is(p.error(), ErrUnsupportedFormat));
  }
}

// Truncated and randomly damaged images of every kind end in a preview or a refusal.
TEST_F(ResizeTest, SurvivesDamagedFiles) {
  const std::string base = vips("gaussnoise", "src.png", "300 200");
  std::vector<std::string> originals;
  for (const char* name : {"d.jpg", "d.png", "d.gif", "d.webp", "d.tif"}) {
    const std::string path = tmp_.Path(name);
    ASSERT_EQ(testutil::RunCommand("vips copy " + base + " " + path).status, 0);
    originals.push_back(readFile(path));
  }
  std::mt19937 rng(26);
  int n = 0;
  for (const std::string& original : originals) {
    for (size_t cut : {original.size() / 2, original.size() / 5, size_t(40), size_t(12)}) {
      Result<EncodedPreview> p = resize(tmp_.File("cut", original.substr(0, cut)), 256);
      // A preview is accepted too, since a decoder may cope with the damage. Only an error that is
      // no image refusal, such as a failed read, breaks the test.
      if (!p.ok()) {
        EXPECT_TRUE(IsImageRefusal(p.error())) << p.error().message();
      }
      ++n;
    }
    for (int round = 0; round < 12; ++round) {
      std::string damaged = original;
      const int flips = 1 + int(rng() % 8);
      for (int i = 0; i < flips; ++i) damaged[rng() % damaged.size()] = char(rng());
      Result<EncodedPreview> p = resize(tmp_.File("fuzz", damaged), 256);
      if (!p.ok()) {
        EXPECT_TRUE(IsImageRefusal(p.error())) << p.error().message();
      }
      ++n;
    }
  }
  // Five originals with 4 cuts and 12 random rounds each: 5 times 16 is 80.
  EXPECT_EQ(n, 80);
}

}  // namespace
}  // namespace quenlow::img
