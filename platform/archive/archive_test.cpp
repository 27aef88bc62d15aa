// Every format is read back by tools and modules that share no code with the writers: unzip,
// GNU tar, gzip/bzip2/xz/lz4, and Python's zipfile and tarfile (testdata/read_archive.py, which
// also carries a small reader of the Snappy framing format).
#include "platform/archive/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/archive/member.h"
#include "platform/archive/zip_writer.h"
#include "platform/testutil/archive_check.h"
#include "platform/testutil/command.h"
#include "platform/testutil/temp_dir.h"

namespace quenlow::archive {
namespace {

using testutil::kPython;

// One archive member as the tests write it and expect it back. The default mtime is even, so it
// survives the two-second resolution of zip's DOS times.
struct Member {
  std::string name;
  bool dir = false;
  std::string content;
  uint32_t mode = 0644;
  int64_t mtime = 1700000000;
};

// Two lower-case digits per byte, so names that are not UTF-8 still compare as plain ASCII text.
// The loop variable is unsigned because a negative char would index before kDigits: 0xfc gives
// digits 15 and 12, "fc".
std::string Hex(std::string_view s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// EVP_Digest sets len to the digest's 32 bytes, so the result has 64 hex digits and the rest of md
// is ignored.
std::string Sha256(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
  return Hex(std::string_view(reinterpret_cast<char*>(md), len));
}

// Compressible text of exactly n bytes. Each line ends with the length reached before it, so lines
// differ: the first ends in 0 and is 76 bytes long, the second ends in 76. The last line is cut
// wherever n falls.
std::string Text(size_t n) {
  static const std::string kWords =
      "the quick brown fox jumps over the lazy dog while archives stream onward, ";
  std::string s;
  while (s.size() < n) s += kWords + std::to_string(s.size()) + "\n";
  s.resize(n);
  return s;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes in every
// run, and two calls of Tree() can be compared with each other.
std::string Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// A tree that crosses 128 KiB compression blocks and 64 KiB Snappy chunks, with text and
// incompressible data, an already-compressed name, an empty file, a long name, a UTF-8 name and
// one that is not UTF-8.
std::vector<Member> Tree() {
  // 700000 bytes make five full 128 KiB blocks and a rest of 44640, with the random part from byte
  // 300000 up to 500000, so some blocks mix both kinds of data. docs/exact.bin below covers the
  // other edge: at 262144 bytes it ends exactly on a block boundary.
  std::string mixed = Text(300000) + Random(200000, 1) + Text(200000);
  return {
      {"docs", true, "", 0755},
      {"docs/a.txt", false, Text(300)},
      {"docs/sub", true, "", 0700},
      {"docs/sub/b.txt", false, mixed, 0600},
      {"docs/exact.bin", false, Text(2 * 128 * 1024)},
      {"empty.txt", false, ""},
      {"photo.JPG", false, Random(5000, 2)},
      {"\xc3\xbc"
       "n"
       "\xc3\xaf"
       "c"
       "\xc3\xb8"
       "d"
       "\xc3\xa9"
       ".txt",
       false, "unicode\n"},
      {"long/" + std::string(150, 'x') + ".txt", false, "long name\n", 0640, 1600000000},
      {"not-utf8-\xff\xfe.bin", false, "bytes\n"},
  };
}

using Command = testutil::CommandResult;

// Runs cmd with its errors in its output.
Command RunShell(const std::string& cmd) { return testutil::RunCommand(cmd + " 2>&1"); }

struct TempDir : testutil::TempDir {
  TempDir() : testutil::TempDir("archive_test_") {}
};

// The lines read_archive.py prints for members written as given.
std::string Expected(Format format, const std::vector<Member>& members) {
  // One line per member: hex name, kind, size, digest, octal mode and mtime, then the compression
  // method for zip. The docs directory in a zip gives "646f6373 d 0 - 755 1700000000 m0". In the
  // tar formats the line ends with the space after mtime, which the comparison needs too.
  std::string out;
  for (const Member& m : members) {
    out += Hex(m.name) +
           (m.dir ? " d 0 - "
                  : " f " + std::to_string(m.content.size()) + " " + Sha256(m.content) + " ");
    char mode[16];
    snprintf(mode, sizeof mode, "%o", m.mode);
    out += std::string(mode) + " " + std::to_string(m.mtime) + " ";
    if (format == Format::kZip) {
      // Method 0 is stored and 8 is Deflate. Directories, empty files and names that
      // IsCompressedName accepts must be stored, so this also checks the zip writer's choice of
      // method.
      bool stored = m.dir || m.content.empty() || IsCompressedName(m.name);
      out += stored ? "m0" : "m8";
    }
    out += "\n";
  }
  return out;
}

// read_archive.py's listing without its "#" lines.
std::string Listing(const std::string& out) {
  std::string lines;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    // A last line without a newline runs to the end of out and still gets one in the result; pos
    // then passes out.size() and the loop ends.
    if (end == std::string::npos) end = out.size();
    if (out[pos] != '#') lines += out.substr(pos, end - pos) + "\n";
    pos = end + 1;
  }
  return lines;
}

// Stops at the first member that fails, leaving the writer open. Otherwise the result is that of
// Close, so success means that the trailer was written too.
Error AddAll(Writer& w, const std::vector<Member>& members) {
  for (const Member& m : members) {
    io::StringReader content(m.content);
    Error err = m.dir ? w.AddDirectory(m.name, m.mtime, m.mode)
                      : w.AddFile(m.name, m.content.size(), m.mtime, m.mode, content);
    if (!err.ok()) return err;
  }
  return w.Close();
}

// A pool of threads workers, or none (compression on the calling thread) for one.
std::unique_ptr<sync::ThreadPool> PoolOf(unsigned threads) {
  return threads > 1 ? std::make_unique<sync::ThreadPool>(threads) : nullptr;
}

Result<std::string> Write(Format format, sync::ThreadPool* pool,
                          const std::vector<Member>& members) {
  // Declared before the writer, so it is destroyed after it: a writer may still write to out from
  // its destructor when AddAll returned early.
  io::StringWriter out;
  Result<std::unique_ptr<Writer>> w = NewWriter(format, out, Options{pool});
  if (!w.ok()) return w.error();
  if (Error err = AddAll(**w, members); !err.ok()) return err;
  return std::string(out.data());
}

// Makes a pool for this one archive. The pool is declared first and therefore outlives the writer,
// as Options::pool demands; with one thread the pointer is null and everything runs on the calling
// thread.
Result<std::string> Write(Format format, unsigned threads, const std::vector<Member>& members) {
  std::unique_ptr<sync::ThreadPool> pool = PoolOf(threads);
  io::StringWriter out;
  Result<std::unique_ptr<Writer>> w = NewWriter(format, out, Options{pool.get()});
  if (!w.ok()) return w.error();
  if (Error err = AddAll(**w, members); !err.ok()) return err;
  return std::string(out.data());
}

// Reads an archive back with both independent readers; returns the Python listing.
std::string ReadBack(Format format, const TempDir& dir, const std::string& bytes) {
  std::string path = dir.File(std::string("out") + std::string(Extension(format)), bytes);
  const testutil::ArchiveCheck check = testutil::CheckArchive(Extension(format), path);
  // Failed checks are recorded without stopping, since the ASSERT macros cannot be used in a
  // function that returns a value. The tool's output is attached to explain the failure.
  EXPECT_EQ(check.tool.status, 0) << check.tool.out;
  EXPECT_EQ(check.listing.status, 0) << check.listing.out;
  return check.listing.out;
}

// A format with the thread count given to PoolOf, so 1 means no pool.
struct FormatCase {
  Format format;
  unsigned threads;
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, IndependentReadersSeeTheTree) {
  const auto [format, threads] = GetParam();
  std::vector<Member> tree = Tree();
  Result<std::string> bytes = Write(format, threads, tree);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  TempDir dir;
  // The raw output is kept because the "#chunks" line checked below is among those that Listing
  // drops.
  std::string out = ReadBack(format, dir, *bytes);
  EXPECT_EQ(Listing(out), Expected(format, tree));
  if (format == Format::kTarSz) {
    // Text compresses and random data does not: both chunk kinds must appear.
    EXPECT_THAT(out, testing::ContainsRegex("#chunks compressed=[1-9][0-9]* uncompressed=[1-9]"));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         testing::Values(FormatCase{Format::kZip, 1}, FormatCase{Format::kZip, 4},
                                         FormatCase{Format::kTar, 1}, FormatCase{Format::kTarGz, 1},
                                         FormatCase{Format::kTarGz, 4},
                                         FormatCase{Format::kTarBz2, 1},
                                         FormatCase{Format::kTarXz, 1},
                                         FormatCase{Format::kTarLz4, 1},
                                         FormatCase{Format::kTarSz, 1}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           // Test names may hold letters, digits and underscores, so the leading
                           // dot is dropped and the others replaced: ".tar.gz" with 4 threads
                           // becomes "tar_gz_threads4". The thread count keeps the two cases of
                           // one format apart, as names must be unique.
                           std::string name(Extension(info.param.format).substr(1));
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return name + "_threads" + std::to_string(info.param.threads);
                         });

// Blocks may finish in any order on five workers, yet the archive must not depend on it. The
// strings are compared inside EXPECT_TRUE so that a failure names the format instead of printing
// two binary archives.
TEST(ArchiveTest, ParallelCompressionGivesTheSameBytes) {
  for (Format format : {Format::kZip, Format::kTarGz}) {
    Result<std::string> one = Write(format, 1, Tree());
    Result<std::string> many = Write(format, 5, Tree());
    ASSERT_TRUE(one.ok() && many.ok());
    EXPECT_TRUE(*one == *many) << Extension(format);
  }
}

// Writers at work at the same time on one pool share its workers, and each still writes the
// same bytes as alone.
TEST(ArchiveTest, WritersShareOnePool) {
  sync::ThreadPool pool(3);
  const std::vector<Member> tree = Tree();
  for (Format format : {Format::kZip, Format::kTarGz}) {
    Result<std::string> alone = Write(format, 1, tree);
    ASSERT_TRUE(alone.ok());
    constexpr int kWriters = 6;
    // Each thread assigns its own element and the vector is not resized meanwhile, so no lock is
    // needed. The initial error makes a slot that was never filled fail the test.
    std::vector<Result<std::string>> got(kWriters, Error::New("not run"));
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] { got[i] = Write(format, &pool, tree); });
    }
    // All threads are joined before the first ASSERT below, which may return from the test:
    // destroying a thread that is still joinable would end the process.
    for (std::thread& t : writers) t.join();
    for (const Result<std::string>& bytes : got) {
      ASSERT_TRUE(bytes.ok()) << bytes.error().message();
      EXPECT_TRUE(*bytes == *alone) << Extension(format);
    }
  }
}

// The 70001 members exceed the 65535 that the 16-bit count of a plain zip end record can hold.
// They are nearly all empty, which keeps the archive small and makes the member count the thing
// under test. Names are compared in order, so a lost, repeated or reordered entry is noticed.
TEST(ArchiveTest, ZipWithMoreMembersThanSixteenBitsCount) {
  std::vector<Member> members;
  for (int i = 0; i < 70000; ++i) members.push_back({"f" + std::to_string(i), false, ""});
  members.push_back({"last.txt", false, "end\n"});
  Result<std::string> bytes = Write(Format::kZip, 2, members);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  TempDir dir;
  std::string path = dir.File("many.zip", *bytes);
  Command tool = RunShell("unzip -tq " + path);
  EXPECT_EQ(tool.status, 0) << tool.out;
  Command py = RunShell(std::string(kPython) + " testdata/read_archive.py zipnames " + path);
  ASSERT_EQ(py.status, 0) << py.out;
  std::string names;
  for (const Member& m : members) names += Hex(m.name) + "\n";
  EXPECT_TRUE(py.out == names);
}

// Zip64 sizes in local headers, descriptors and the central directory, 64-bit offsets and the
// Zip64 end records, reached early by lowering the writer's limits.
TEST(ArchiveTest, ZipWithZip64Records) {
  sync::ThreadPool pool(2);
  io::StringWriter out;
  ZipWriter w(out, &pool, ZipWriter::Limits{1000, 2000, 3});
  ASSERT_TRUE(AddAll(w, Tree()).ok());
  // These four bytes are the signature of the Zip64 end of central directory record. Finding them
  // shows that the lowered limits took effect; otherwise the listing check below could pass on an
  // archive with plain records.
  EXPECT_THAT(out.data(), testing::HasSubstr(std::string("PK\x06\x06", 4)));
  TempDir dir;
  EXPECT_EQ(Listing(ReadBack(Format::kZip, dir, out.data())), Expected(Format::kZip, Tree()));
}

// Fails every write once limit bytes have gone through.
class FailingWriter final : public io::Writer {
 public:
  explicit FailingWriter(size_t limit) : limit_(limit) {}
  Error Write(std::string_view data) override {
    // A write that would pass the limit is refused whole and is not counted: with 4000 of 4096
    // bytes taken, 200 more fail, but 50 after that would still go through. An archive writer that
    // keeps failing must therefore remember the error itself.
    if (written_ + data.size() > limit_) return err_;
    written_ += data.size();
    return {};
  }
  const Error& err() const { return err_; }

 private:
  size_t limit_;
  size_t written_ = 0;
  // One fixed error, exposed through err(), so a test can check that the caller gets this very
  // failure and not some other one.
  Error err_ = Error::Os(EPIPE, "write", "reply");
};

TEST(ArchiveTest, OutputFailureIsReturnedAndSticks) {
  for (Format format : {Format::kZip, Format::kTar, Format::kTarGz, Format::kTarBz2, Format::kTarXz,
                        Format::kTarLz4, Format::kTarSz}) {
    SCOPED_TRACE(std::string(Extension(format)));
    std::unique_ptr<sync::ThreadPool> pool = PoolOf(3);
    FailingWriter out(4096);
    Result<std::unique_ptr<Writer>> w = NewWriter(format, out, Options{pool.get()});
    ASSERT_TRUE(w.ok());
    // Random bytes hardly compress, so in every format far more than the 4096 bytes that out
    // accepts have to be written.
    std::string big = Random(1 << 20, 3);
    Error first;
    // Buffers and workers can delay the failure past the call that caused it, so members are added
    // until some call reports it. If none of the 8 MiB does, Close has to, since it flushes
    // everything.
    for (int i = 0; i < 8 && first.ok(); ++i) {
      io::StringReader content(big);
      first = (*w)->AddFile("f" + std::to_string(i), big.size(), 0, 0644, content);
      if (first.ok()) first = (*w)->AddDirectory("d" + std::to_string(i), 0, 0755);
    }
    if (first.ok()) first = (*w)->Close();
    ASSERT_FALSE(first.ok());
    EXPECT_TRUE(Is(first, out.err())) << first.message();
    // The failure must stick: even a one-byte file is refused afterwards.
    io::StringReader content("x");
    EXPECT_FALSE((*w)->AddFile("later", 1, 0, 0644, content).ok());
  }
}

// Hands out all of its data, then returns err if one was given, or 0 bytes, the sign of a normal
// end, if not. The data always comes first, so a test knows exactly which bytes the archive writer
// received before the end or the failure.
class ShortReader final : public io::Reader {
 public:
  explicit ShortReader(std::string data, Error err = {}) : data_(std::move(data)), err_(err) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ == data_.size() && !err_.ok()) return err_;
    size_t take = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, take, buf);
    pos_ += take;
    return take;
  }

 private:
  std::string data_;
  Error err_;
  size_t pos_ = 0;
};

// A reader that ends or fails before the promised size is reported, and the archive stays whole:
// tar pads the member to its header's size, zip records what it got.
TEST(ArchiveTest, ShortOrFailingContentKeepsTheArchiveWhole) {
  // More than one 128 KiB block: a full one and 68928 bytes, so the content stops after part of
  // the member has already been submitted for compression.
  const std::string data = Text(200000);
  const Error read_err = Error::Os(EIO, "read", "/x");
  for (Format format : {Format::kZip, Format::kTarGz}) {
    SCOPED_TRACE(std::string(Extension(format)));
    std::unique_ptr<sync::ThreadPool> pool = PoolOf(2);
    io::StringWriter out;
    Result<std::unique_ptr<Writer>> w = NewWriter(format, out, Options{pool.get()});
    ASSERT_TRUE(w.ok());
    // The call promises 201000 bytes and the reader ends after 200000, without an error of its
    // own, so the writer has to report ErrShortContent.
    ShortReader ends_early(data);
    EXPECT_TRUE(
        Is((*w)->AddFile("short.txt", data.size() + 1000, 0, 0644, ends_early), ErrShortContent));
    // Here the reader fails, and its own error must come back instead of ErrShortContent. Adding
    // after.txt then shows that neither error is remembered as a broken output would be.
    ShortReader fails(data, read_err);
    EXPECT_TRUE(Is((*w)->AddFile("failed.txt", data.size() + 5, 0, 0644, fails), read_err));
    io::StringReader ok("after\n");
    EXPECT_TRUE((*w)->AddFile("after.txt", 6, 0, 0644, ok).ok());
    ASSERT_TRUE((*w)->Close().ok());
    std::vector<Member> expected = {{"short.txt", false, data, 0644, 0},
                                    {"failed.txt", false, data, 0644, 0},
                                    {"after.txt", false, "after\n", 0644, 0}};
    if (format != Format::kZip) {
      // A tar header with the size stands before the content, so the member must fill its promised
      // 201000 bytes: 1000 zero bytes follow the data, and 5 in the second file.
      expected[0].content += std::string(1000, '\0');
      expected[1].content += std::string(5, '\0');
    }
    TempDir dir;
    // DOS times cannot hold 1970: compare names and contents only.
    std::string listing = Listing(ReadBack(format, dir, out.data()));
    // The checked part of a line ends with the digest, which leaves out the mode and the time.
    for (const Member& m : expected) {
      EXPECT_THAT(listing,
                  testing::HasSubstr(Hex(m.name) + " f " + std::to_string(m.content.size()) + " " +
                                     Sha256(m.content)));
    }
  }
}

TEST(ArchiveTest, ContentLongerThanItsSizeIsCut) {
  io::StringWriter out;
  Result<std::unique_ptr<Writer>> w = NewWriter(Format::kTar, out);
  ASSERT_TRUE(w.ok());
  // Ten bytes are offered for a size of 4, so "0123" is stored and the rest must not spill into
  // the next tar header. The mode and mtime passed below equal Member's defaults, which Expected
  // prints.
  io::StringReader content("0123456789");
  ASSERT_TRUE((*w)->AddFile("f", 4, 1700000000, 0644, content).ok());
  ASSERT_TRUE((*w)->Close().ok());
  TempDir dir;
  EXPECT_EQ(Listing(ReadBack(Format::kTar, dir, out.data())),
            Expected(Format::kTar, {{"f", false, "0123"}}));
}

TEST(ArchiveTest, DestructorFinishesTheArchive) {
  for (Format format : {Format::kZip, Format::kTarGz, Format::kTarXz}) {
    io::StringWriter out;
    {
      // The inner scope destroys the writer without Close before out is read. Its destructor has
      // to write the trailer and whatever is still buffered.
      Result<std::unique_ptr<Writer>> w = NewWriter(format, out);
      ASSERT_TRUE(w.ok());
      io::StringReader content("kept\n");
      ASSERT_TRUE((*w)->AddFile("kept.txt", 5, 1700000000, 0644, content).ok());
    }
    TempDir dir;
    EXPECT_EQ(Listing(ReadBack(format, dir, out.data())),
              Expected(format, {{"kept.txt", false, "kept\n"}}));
  }
}

TEST(ArchiveTest, CallsAfterCloseAreRefused) {
  io::StringWriter out;
  Result<std::unique_ptr<Writer>> w = NewWriter(Format::kTarSz, out);
  ASSERT_TRUE(w.ok());
  // Closing an empty archive succeeds once. After that each call, a second Close included, returns
  // ErrClosed and not a general failure.
  ASSERT_TRUE((*w)->Close().ok());
  io::StringReader content("");
  EXPECT_TRUE(Is((*w)->AddFile("f", 0, 0, 0644, content), ErrClosed));
  EXPECT_TRUE(Is((*w)->AddDirectory("d", 0, 0755), ErrClosed));
  EXPECT_TRUE(Is((*w)->Close(), ErrClosed));
}

TEST(ArchiveTest, BadNamesAreRefusedAndTheArchiveGoesOn) {
  for (Format format : {Format::kZip, Format::kTar}) {
    io::StringWriter out;
    Result<std::unique_ptr<Writer>> w = NewWriter(format, out);
    ASSERT_TRUE(w.ok());
    io::StringReader content("x");
    // One name has a ".." element and the other is absolute. Both are refused before anything is
    // written for them, so the listing holds just the directory added afterwards.
    EXPECT_FALSE((*w)->AddFile("../escape", 1, 0, 0644, content).ok());
    EXPECT_FALSE((*w)->AddDirectory("/abs", 0, 0755).ok());
    // A trailing slash is accepted for a directory, and the member is listed as "ok".
    EXPECT_TRUE((*w)->AddDirectory("ok/", 1700000000, 0755).ok());
    ASSERT_TRUE((*w)->Close().ok());
    TempDir dir;
    EXPECT_EQ(Listing(ReadBack(format, dir, out.data())),
              Expected(format, {{"ok", true, "", 0755}}));
  }
}

// Spelled out in full because other tests take file names and messages from Extension and would
// not notice a wrong one.
TEST(ArchiveTest, Extensions) {
  EXPECT_EQ(Extension(Format::kZip), ".zip");
  EXPECT_EQ(Extension(Format::kTar), ".tar");
  EXPECT_EQ(Extension(Format::kTarGz), ".tar.gz");
  EXPECT_EQ(Extension(Format::kTarBz2), ".tar.bz2");
  EXPECT_EQ(Extension(Format::kTarXz), ".tar.xz");
  EXPECT_EQ(Extension(Format::kTarLz4), ".tar.lz4");
  EXPECT_EQ(Extension(Format::kTarSz), ".tar.sz");
}

}  // namespace
}  // namespace quenlow::archive
