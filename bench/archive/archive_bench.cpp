// Archives a directory tree into a discarding sink (or standard output) and reports throughput
// and the growth of peak memory while archiving.
//
// usage: archive_bench [--format zip|tar|tar.gz|tar.bz2|tar.xz|tar.lz4|tar.sz] [--threads N]
//                      [--downloads D] [--stdout] DIR
// Members are named relative to DIR, directories first then their entries, as the raw download
// handler names them. Compression runs on one pool of N workers (default: one per hardware
// thread; 1: on the archiving thread), as the server's downloads share one. With D > 1, D
// archives of DIR are written at once on that pool (each into its own discarding sink), as D
// concurrent downloads. Prints one line: format, threads, input bytes, output bytes, seconds,
// MB/s of input, peak RSS growth in MiB, and with D > 1 the fastest and slowest archive's
// seconds (close together when the pool shares its workers fairly).
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/archive/archive.h"
#include "platform/io/io.h"
#include "platform/sync/thread_pool.h"

namespace {

using quenlow::Error;
using quenlow::Result;
namespace archive = quenlow::archive;
namespace io = quenlow::io;

class FdReader final : public io::Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { ::close(fd_); }
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;
  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return Error::Os(errno, "read");
    }
  }

 private:
  int fd_;
};

class StdoutWriter final : public io::Writer {
 public:
  Error Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(1, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error::Os(errno, "write", "stdout");
      data.remove_prefix(static_cast<size_t>(n));
      written_ += static_cast<uint64_t>(n);
    }
    return {};
  }
  uint64_t written() const { return written_; }

 private:
  uint64_t written_ = 0;
};

// Counts what it forwards.
class CountingWriter final : public io::Writer {
 public:
  explicit CountingWriter(io::Writer& out) : out_(out) {}
  Error Write(std::string_view data) override {
    written_ += data.size();
    return out_.Write(data);
  }
  uint64_t written() const { return written_; }

 private:
  io::Writer& out_;
  uint64_t written_ = 0;
};

// A field of /proc/self/status in KiB.
long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t len = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, len, key) == 0 && line.size() > len && line[len] == ':') {
      return std::atol(line.c_str() + len + 1);
    }
  }
  return 0;
}

struct Walker {
  archive::Writer& writer;
  uint64_t input = 0;
  uint64_t failures = 0;

  void Add(const std::string& path, const std::string& name) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Fail(path, Error::Os(errno, "stat", path));
    if (S_ISDIR(st.st_mode)) {
      if (!name.empty()) {
        if (Error err = writer.AddDirectory(name, st.st_mtime, st.st_mode); !err.ok())
          return Fail(path, err);
      }
      std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
      if (!dir) return Fail(path, Error::Os(errno, "open", path));
      std::vector<std::string> entries;
      while (dirent* e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          entries.emplace_back(e->d_name);
        }
      }
      dir.reset();
      for (const std::string& e : entries) {
        Add(path + "/" + e, name.empty() ? e : name + "/" + e);
      }
    } else if (S_ISREG(st.st_mode)) {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return Fail(path, Error::Os(errno, "open", path));
      FdReader content(fd);
      if (Error err = writer.AddFile(name, static_cast<uint64_t>(st.st_size), st.st_mtime,
                                     st.st_mode, content);
          !err.ok()) {
        return Fail(path, err);
      }
      input += static_cast<uint64_t>(st.st_size);
    }
  }

  void Fail(const std::string& path, const Error& err) {
    ++failures;
    fmt::print(stderr, "Failed to archive {}: {}\n", path, err.message());
  }
};

bool ParseFormat(std::string_view s, archive::Format* f) {
  for (archive::Format c : {archive::Format::kZip, archive::Format::kTar, archive::Format::kTarGz,
                            archive::Format::kTarBz2, archive::Format::kTarXz,
                            archive::Format::kTarLz4, archive::Format::kTarSz}) {
    if (archive::Extension(c).substr(1) == s) {
      *f = c;
      return true;
    }
  }
  return false;
}

// One archive of root onto out, timed.
struct Run {
  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t failures = 0;
  double seconds = 0;
  Error err;
};

// sink null: a discarding sink of this archive's own.
Run ArchiveOnce(archive::Format format, quenlow::sync::ThreadPool* pool, const std::string& root,
                io::Writer* sink) {
  Run run;
  io::DiscardWriter discard;
  CountingWriter out(sink != nullptr ? *sink : discard);
  const auto start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<archive::Writer>> w =
      archive::NewWriter(format, out, archive::Options{pool});
  if (!w.ok()) {
    run.err = w.error();
    return run;
  }
  Walker walker{**w};
  walker.Add(root, "");
  run.err = (*w)->Close();
  w->reset();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.input = walker.input;
  run.output = out.written();
  run.failures = walker.failures;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  archive::Format format = archive::Format::kZip;
  std::string format_name = "zip";
  unsigned threads = 0;
  unsigned downloads = 1;
  bool to_stdout = false;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--format" && i + 1 < argc) {
      format_name = argv[++i];
      if (!ParseFormat(format_name, &format)) {
        fmt::print(stderr, "unknown format {}\n", format_name);
        return 2;
      }
    } else if (a == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--downloads" && i + 1 < argc) {
      downloads = std::max(1u, static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
    } else if (a == "--stdout") {
      to_stdout = true;
    } else if (root.empty() && !a.starts_with("--")) {
      root = std::string(a);
    } else {
      fmt::print(stderr, "usage: archive_bench [--format F] [--threads N] [--downloads D] [--stdout] DIR\n");
      return 2;
    }
  }
  if (root.empty()) {
    fmt::print(stderr, "usage: archive_bench [--format F] [--threads N] [--downloads D] [--stdout] DIR\n");
    return 2;
  }

  StdoutWriter stdout_writer;
  io::Writer* sink = to_stdout && downloads == 1 ? &stdout_writer : nullptr;
  const long rss_before = StatusKiB("VmRSS");
  // The compression pool, as the server has one: one worker per hardware thread for 0, none (the
  // calling thread) for 1.
  std::unique_ptr<quenlow::sync::ThreadPool> pool;
  if (threads != 1) pool = std::make_unique<quenlow::sync::ThreadPool>(threads);
  if (pool) threads = pool->threads();

  const auto start = std::chrono::steady_clock::now();
  std::vector<Run> runs(downloads);
  std::vector<std::thread> workers;
  for (unsigned d = 0; d < downloads; ++d) {
    workers.emplace_back([&, d] { runs[d] = ArchiveOnce(format, pool.get(), root, sink); });
  }
  for (std::thread& t : workers) t.join();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long hwm = StatusKiB("VmHWM");

  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t failures = 0;
  double fastest = runs[0].seconds;
  double slowest = runs[0].seconds;
  for (const Run& run : runs) {
    if (!run.err.ok()) {
      fmt::print(stderr, "archive_bench: {}\n", run.err.message());
      return 1;
    }
    input += run.input;
    output += run.output;
    failures += run.failures;
    fastest = std::min(fastest, run.seconds);
    slowest = std::max(slowest, run.seconds);
  }
  fmt::print(stderr,
             "{} threads={} in={} out={} seconds={:.3f} MB/s={:.1f} peak_growth_MiB={:.1f}",
             format_name, threads, input, output, secs, static_cast<double>(input) / 1e6 / secs,
             static_cast<double>(hwm - rss_before) / 1024.0);
  if (downloads > 1) {
    fmt::print(stderr, " downloads={} each_seconds={:.3f}..{:.3f}", downloads, fastest, slowest);
  }
  fmt::print(stderr, "\n");
  return failures == 0 ? 0 : 1;
}
