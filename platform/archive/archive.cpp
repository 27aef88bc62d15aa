/*
 * Maps a Format to its file-name extension and to the writer that produces it. Zip has its own
 * writer, while plain tar and the compressed tar formats share TarWriter, which is told the format
 * and can fail to be made.
 */
#include "platform/archive/archive.h"

#include "platform/archive/tar_writer.h"
#include "platform/archive/zip_writer.h"

namespace quenlow::archive {

std::string_view Extension(Format format) {
  switch (format) {
    case Format::kZip:
      return ".zip";
    case Format::kTar:
      return ".tar";
    case Format::kTarGz:
      return ".tar.gz";
    case Format::kTarBz2:
      return ".tar.bz2";
    case Format::kTarXz:
      return ".tar.xz";
    case Format::kTarLz4:
      return ".tar.lz4";
    case Format::kTarSz:
      return ".tar.sz";
  }
  return "";
}

Result<std::unique_ptr<Writer>> NewWriter(Format format, io::Writer& out, Options options) {
  sync::ThreadPool* pool = options.pool;
  switch (format) {
    case Format::kZip:
      return std::unique_ptr<Writer>(std::make_unique<ZipWriter>(out, pool));
    case Format::kTar:
    case Format::kTarGz:
    case Format::kTarBz2:
    case Format::kTarXz:
    case Format::kTarLz4:
    case Format::kTarSz: {
      Result<std::unique_ptr<TarWriter>> w = TarWriter::New(format, out, pool);
      if (!w.ok()) return w.error();
      // The pointer is moved out of w and converted to the base type, so the caller frees the
      // writer through Writer's virtual destructor.
      return std::unique_ptr<Writer>(std::move(*w));
    }
  }
  return Error::New("archive: unknown format");
}

}  // namespace quenlow::archive
