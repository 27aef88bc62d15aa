/*
 * Turns an open image file into encoded preview bytes through a libvips pipeline. ResizeImage goes
 * from cheap checks to costly work: file type and size, first bytes, header dimensions, then the
 * thumbnail and its encoding. LoadInput hides whether libvips reads the descriptor or a copy in
 * memory, and serves both the header check and the thumbnail. Failures from libvips become
 * ErrDamagedImage with the library's message, except that an encoder failure past the deadline is
 * reported as ErrImageTimeout.
 */
#include "backend/img/resize.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <memory>
#include <string>

#include "backend/img/image_kind.h"

namespace quenlow::img {

const Error ErrImageTooLarge = Error::New("image too large");
const Error ErrImageTimeout = Error::New("image took too long to process");
const Error ErrDamagedImage = Error::New("damaged image");

bool IsImageRefusal(const Error& err) {
  // Is, rather than a plain comparison, because vipsFailure wraps ErrDamagedImage in a message of
  // its own.
  return Is(err, ErrUnsupportedFormat) || Is(err, ErrImageTooLarge) ||
         Is(err, ErrImageTimeout) || Is(err, ErrDamagedImage);
}

int JpegQuality(Quality quality) {
  switch (quality) {
    case Quality::kHigh: return 90;
    case Quality::kMedium: return 80;
    case Quality::kLow: return 70;
  }
  // Reached only for a number outside the enum, which gets the medium factor.
  return 80;
}

namespace {

// libvips images and sources are GObjects, so dropping a reference takes the place of delete;
// unique_ptr skips the deleter for null.
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using ImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;
using SourcePtr = std::unique_ptr<VipsSource, GObjectUnref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// libvips keeps its messages per thread-unsafe buffer; take and clear what this failure left.
Error vipsFailure() {
  std::unique_ptr<char, GFree> message(vips_error_buffer_copy());
  return Error::WithMessage(
      std::string("damaged image: ") + (message && *message ? message.get() : "cannot decode"),
      ErrDamagedImage);
}

using Clock = std::chrono::steady_clock;

// Called by libvips as the pixels are computed; past the deadline it asks the computation to
// stop, which makes the encoder fail.
void onEval(VipsImage* image, VipsProgress*, void* deadline) {
  if (Clock::now() > *static_cast<Clock::time_point*>(deadline)) vips_image_set_kill(image, TRUE);
}

Result<std::string> readAll(int fd, int64_t size) {
  std::string out(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::Os(errno, "read");
    // The file ended before size bytes were read; the resize below drops the zeros that were not
    // overwritten.
    if (n == 0) break;
    done += size_t(n);
  }
  out.resize(done);
  return out;
}

// Where the loader reads from: the descriptor itself, or, for BMP (decoded by ImageMagick,
// which libvips reads only from memory), the file's bytes.
class LoadInput {
 public:
  static Result<LoadInput> Open(int fd, ImageKind kind, int64_t size) {
    LoadInput in;
    if (kind == ImageKind::kBmp) {
      Result<std::string> bytes = readAll(fd, size);
      if (!bytes.ok()) return bytes.error();
      in.bytes_ = std::move(*bytes);
      return in;
    }
    in.source_.reset(vips_source_new_from_descriptor(fd));
    if (!in.source_) return vipsFailure();
    return in;
  }

  // The image's header only: no pixel is decoded until asked for.
  ImagePtr Header() {
    if (source_) {
      return ImagePtr(vips_image_new_from_source(source_.get(), "", "access",
                                                 VIPS_ACCESS_SEQUENTIAL, nullptr));
    }
    return ImagePtr(vips_image_new_from_buffer(bytes_.data(), bytes_.size(), "", "access",
                                               VIPS_ACCESS_SEQUENTIAL, nullptr));
  }

  // The thumbnail pipeline: shrink-on-load, orientation, fit into box without enlarging.
  ImagePtr Thumbnail(int box) {
    VipsImage* out = nullptr;
    int failed;
    if (source_) {
      // Header() has already read from this source, so it goes back to the start before it is read
      // again.
      failed = vips_source_rewind(source_.get()) ||
               vips_thumbnail_source(source_.get(), &out, box, "height", box, "size",
                                     VIPS_SIZE_DOWN, nullptr);
    } else {
      failed = vips_thumbnail_buffer(bytes_.data(), bytes_.size(), &out, box, "height", box,
                                     "size", VIPS_SIZE_DOWN, nullptr);
    }
    if (failed != 0) return nullptr;
    return ImagePtr(out);
  }

 private:
  SourcePtr source_;
  std::string bytes_;
};

Error checkDimensions(LoadInput& in, const ResizeLimits& limits) {
  ImagePtr header = in.Header();
  if (!header) return vipsFailure();
  // Widened before multiplying: 200000 by 200000 is 40,000,000,000, which would overflow a 32-bit
  // int.
  const int64_t pixels = int64_t(vips_image_get_width(header.get())) *
                         int64_t(vips_image_get_height(header.get()));
  if (pixels <= 0) return Error::WithMessage("damaged image: no pixels", ErrDamagedImage);
  if (pixels > limits.max_pixels) return ErrImageTooLarge;
  return {};
}

Result<std::string> encode(VipsImage* image, bool png, Quality quality) {
  void* buf = nullptr;
  size_t len = 0;
  // Saving pulls the pixels through the pipeline, so damage in the image data and the kill from
  // onEval surface here.
  const int failed =
      png ? vips_pngsave_buffer(image, &buf, &len, "strip", TRUE, "compression", 6, nullptr)
          : vips_jpegsave_buffer(image, &buf, &len, "Q", JpegQuality(quality), "strip", TRUE,
                                 nullptr);
  std::unique_ptr<void, GFree> owned(buf);
  if (failed != 0) return vipsFailure();
  // The string copies the bytes before owned frees the libvips buffer.
  return std::string(static_cast<const char*>(buf), len);
}

}  // namespace

Result<EncodedPreview> ResizeImage(int fd, const ResizeRequest& request,
                                   const ResizeLimits& limits) {
  const Clock::time_point started = Clock::now();
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::Os(errno, "stat");
  if (!S_ISREG(st.st_mode)) return ErrUnsupportedFormat;
  // Comes before any read, so that readAll never allocates more than max_file_bytes for a BMP.
  if (st.st_size > limits.max_file_bytes) return ErrImageTooLarge;

  char head[kSniffBytes];
  ssize_t got;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Error::Os(errno, "read");
  // A file shorter than kSniffBytes is judged by the bytes it has.
  Result<ImageKind> kind = SniffImageKind(std::string_view(head, size_t(got)));
  if (!kind.ok()) return kind.error();

  Result<LoadInput> in = LoadInput::Open(fd, *kind, st.st_size);
  if (!in.ok()) return in.error();
  if (Error err = checkDimensions(*in, limits); !err.ok()) return err;
  ImagePtr thumb = in->Thumbnail(request.box);
  if (!thumb) return vipsFailure();
  // Counted from entry, so time spent sniffing and opening uses up part of max_time.
  Clock::time_point deadline = started + limits.max_time;
  vips_image_set_progress(thumb.get(), TRUE);
  // onEval is handed a pointer to the local deadline, so encoding has to end before this function
  // returns. libvips emits the signal only because progress was switched on above.
  g_signal_connect(thumb.get(), "eval", G_CALLBACK(onEval), &deadline);

  // JPEG has no alpha channel, so a transparent thumbnail has to become a PNG.
  const bool png = vips_image_hasalpha(thumb.get());
  Result<std::string> bytes = encode(thumb.get(), png, request.quality);
  if (!bytes.ok()) {
    // A killed computation looks like any other encoder failure, so the clock tells the two apart.
    if (Clock::now() > deadline) return ErrImageTimeout;
    return bytes.error();
  }
  EncodedPreview out;
  out.bytes = std::move(*bytes);
  out.format = png ? Format::kPng : Format::kJpeg;
  out.width = vips_image_get_width(thumb.get());
  out.height = vips_image_get_height(thumb.get());
  return out;
}

}  // namespace quenlow::img
