/*
 * Drives the file commands in-process through the real dispatcher and checks exit status, output
 * and error text. Each call builds its own registry and streams, so only the file in the scratch
 * directory carries state from one command to the next. The damage test patches bytes at fixed
 * offsets and relies on 4096-byte pages.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backend/storage/kvfile/db.h"
#include "backend/storage/kvfile/test_util.h"
#include "backend/storage/kvfile/tools/command.h"

namespace quenlow::kvfile::tools {
namespace {

using kvfile::testing::ReadFile;
using kvfile::testing::TempDir;
using kvfile::testing::WriteFile;

struct Outcome {
  int status;
  std::string out, err;
};

// Takes the command line without the program name and puts one in front, as Main skips argv[0]:
// {"check", f} becomes {"quenlow db", "check", f}.
Outcome Db(std::vector<std::string> args) {
  Registry r;
  RegisterFileCommands(r);
  std::ostringstream out, err;
  Io io{out, err};
  args.insert(args.begin(), "quenlow db");
  int status = r.Main(args, io);
  return {status, out.str(), err.str()};
}

TEST(Tool, PutGetDumpBucketsDelete) {
  TempDir dir;
  std::string f = dir.File("a.db");
  EXPECT_EQ(Db({"put", f, "users", "index", "alice", "1"}).status, 0);
  // Two unprintable bytes, so the dump below must show 0x0102 instead of quoted text.
  EXPECT_EQ(Db({"put", f, "users", "bin", std::string("\x01\x02", 2)}).status, 0);
  EXPECT_EQ(Db({"get", f, "users", "index", "alice"}).out, "1\n");
  Outcome miss = Db({"get", f, "users", "index", "bob"});
  EXPECT_EQ(miss.status, 1);
  EXPECT_EQ(miss.err, "key not found: bob\n");
  EXPECT_EQ(Db({"get", f, "nobody", "k"}).err, "bucket not found: nobody\n");

  EXPECT_EQ(Db({"buckets", f}).out, "users\nusers/index\n");
  EXPECT_EQ(Db({"dump", f}).out,
            "\"users\" (bucket)\n"
            "  \"bin\": 0x0102\n"
            "  \"index\" (bucket)\n"
            "    \"alice\": \"1\"\n");
  EXPECT_EQ(Db({"dump", f, "users", "index"}).out, "\"alice\": \"1\"\n");

  EXPECT_EQ(Db({"delete", f, "users", "index", "alice"}).status, 0);
  EXPECT_EQ(Db({"get", f, "users", "index", "alice"}).status, 1);
  Outcome stats = Db({"stats", f});
  EXPECT_EQ(stats.status, 0);
  EXPECT_NE(stats.out.find("buckets          2 (1 inline)"), std::string::npos) << stats.out;
  // With alice deleted only "bin" is left. The emptied bucket "index" still exists, yet is not
  // counted as a key.
  EXPECT_NE(stats.out.find("keys             1"), std::string::npos) << stats.out;
}

TEST(Tool, CheckReportsProblems) {
  TempDir dir;
  std::string f = dir.File("a.db");
  // Forty values of 300 bytes make 12000 bytes, more than one page holds. Each put is a separate
  // commit to newly allocated pages, which leaves freed pages for the last case.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(Db({"put", f, "b", "k" + std::to_string(i), std::string(300, 'v')}).status, 0);
  }
  Outcome ok = Db({"check", f});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(ok.out, "OK\n");

  // The current meta's checksum, then the freelist's count: both are reported.
  std::string bytes = ReadFile(f);
  std::string damaged = bytes;
  // The meta follows a 16-byte page header and its checksum is at byte 56, so the offsets are 72
  // and 4096 + 72 = 4168. With both metas invalid the open itself fails, hence the text on err.
  damaged[16 + 56] ^= 0x55;
  damaged[4096 + 16 + 56] ^= 0x55;
  WriteFile(f, damaged);
  Outcome bad = Db({"check", f});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("invalid database"), std::string::npos) << bad.err;

  damaged = bytes;
  // Which meta is current: the one with the higher transaction id at bytes 48..55.
  auto txid = [&](int slot) { return uint8_t(bytes[size_t(slot) * 4096 + 16 + 48]); };
  // Only the lowest byte of each little-endian id is compared, which is enough while the ids stay
  // below 256.
  int current = txid(0) > txid(1) ? 0 : 1;
  // Damages only the older meta. The file still opens through the current one, so the fault
  // appears on out as a finding of check.
  damaged[size_t(1 - current) * 4096 + 16 + 56] ^= 0x55;
  WriteFile(f, damaged);
  bad = Db({"check", f});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find(fmt::format("meta page {}: checksum error", 1 - current)),
            std::string::npos)
      << bad.out;

  damaged = bytes;
  uint64_t freelist = 0;
  // Reads the eight-byte little-endian freelist page id at byte 32 of the meta, highest byte
  // first: bytes 05 01 and six zeros give 0x0105 = 261.
  for (int i = 7; i >= 0; --i) {
    freelist = freelist << 8 | uint8_t(bytes[size_t(current) * 4096 + 16 + 32 + size_t(i)]);
  }
  damaged[freelist * 4096 + 10] = 0;  // count 0: the free pages become unreachable
  damaged[freelist * 4096 + 11] = 0;
  WriteFile(f, damaged);
  bad = Db({"check", f});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("is unreachable"), std::string::npos) << bad.out;
}

TEST(Tool, UsageErrors) {
  EXPECT_EQ(Db({}).status, 2);
  EXPECT_EQ(Db({"frobnicate"}).status, 2);
  EXPECT_EQ(Db({"get", "x"}).status, 2);
  Outcome help = Db({"--help"});
  EXPECT_EQ(help.status, 0);
  // The file comes from --database, so no usage names it.
  EXPECT_NE(help.out.find("usage: quenlow db [--database FILE] COMMAND"), std::string::npos);
  // A command without arguments must leave no trailing space after its name.
  EXPECT_NE(help.out.find("\n  buckets\n"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find(" FILE ", help.out.find("commands:")), std::string::npos) << help.out;
  EXPECT_EQ(Db({"get", "x"}).err, "usage: quenlow db [--database FILE] get BUCKET... KEY\n");
  TempDir dir;
  // A missing file is a failure, status 1, not a usage error.
  EXPECT_EQ(Db({"check", dir.File("missing.db")}).status, 1);
}

}  // namespace
}  // namespace quenlow::kvfile::tools
