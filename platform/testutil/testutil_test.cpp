/*
 * Exercises the helpers against real processes and files: shell commands, the archive readers, a
 * temporary directory and a spawned script. Effects that come with destruction are checked after
 * an inner scope closes, using names copied out beforehand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/testutil/archive_check.h"
#include "platform/testutil/command.h"
#include "platform/testutil/script_server.h"
#include "platform/testutil/temp_dir.h"

namespace quenlow::testutil {
namespace {

TEST(RunCommand, OutputAndStatus) {
  CommandResult ok = RunCommand("printf 'a\\nb'");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "a\nb");
  CommandResult failed = RunCommand("echo out; echo err >&2; exit 3");
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.out, "out\n");
  // The redirection covers the whole group, so the error line joins the captured output, in the
  // order written.
  EXPECT_EQ(RunCommand("(echo out; echo err >&2) 2>&1").out, "out\nerr\n");
  // $$ is the shell's own pid, so the shell dies by a signal and yields no exit code.
  EXPECT_EQ(RunCommand("kill -9 $$").status, -1);
}

TEST(PeerOutput, TrimsNewlinesAndMarksFailures) {
  EXPECT_EQ(PeerOutput("printf 'True\\n\\n'"), "True");
  EXPECT_EQ(PeerOutput("echo nope; exit 1"), "peer failed: nope\n");
  EXPECT_EQ(Python("-c " + ShellQuote("print(6 * 7)")), "42");
  EXPECT_EQ(ShellQuote("a b"), "'a b'");
}

TEST(CheckArchive, BothReadersPassASoundArchiveAndFailAnother) {
  TempDir dir("testutil_test_");
  dir.File("a.txt", "alpha\n");
  const std::string tar = dir.path() + "/a.tar";
  // The archive is written into the directory it packs, but only a.txt is named, so it does not
  // include itself.
  ASSERT_EQ(RunCommand("tar -cf " + tar + " -C " + dir.path() + " a.txt").status, 0);
  ArchiveCheck good = CheckArchive(".tar", tar);
  EXPECT_EQ(good.tool.status, 0) << good.tool.out;
  EXPECT_EQ(good.tool.out, "a.txt\n");
  EXPECT_EQ(good.listing.status, 0) << good.listing.out;
  // The member's name, hex-encoded, starts its line.
  EXPECT_EQ(good.listing.out.rfind("612e747874 ", 0), 0u) << good.listing.out;
  // The same tar file under the wrong format name must be refused by both readers.
  ArchiveCheck bad = CheckArchive(".zip", tar);
  EXPECT_NE(bad.tool.status, 0);
  EXPECT_NE(bad.listing.status, 0);
}

TEST(TempDir, MadeFilledAndRemoved) {
  std::string where;
  {
    TempDir dir("testutil_test_");
    where = dir.path();
    ASSERT_FALSE(where.empty());
    EXPECT_EQ(where.rfind("/tmp/testutil_test_", 0), 0u);
    // The explicit length 3 keeps the NUL in the string; a write that stopped at the NUL would
    // leave only "x" in the file.
    std::string p = dir.File("f.txt", std::string("x\0y", 3));
    EXPECT_EQ(p, dir.Path("f.txt"));
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), std::string("x\0y", 3));
  }
  struct stat st;
  // stat fails once the directory is gone.
  EXPECT_NE(::stat(where.c_str(), &st), 0);
}

TEST(ScriptServer, ReadsThePortLineAndStopsTheScript) {
  TempDir dir("testutil_server_");
  // The script prints its first argument as the port, blocks until its input closes, and only then
  // writes the marker file.
  const std::string script = dir.File("s.py",
                                      "import sys\n"
                                      "print(sys.argv[1], flush=True)\n"
                                      "sys.stdin.read()\n"
                                      "open(sys.argv[2], 'w').write('ended')\n");
  const std::string marker = dir.Path("ended");
  {
    ScriptServer server;
    ASSERT_EQ(server.Start(script, {"4242", marker}), "");
    EXPECT_EQ(server.url(), "http://127.0.0.1:4242");
  }
  // The marker is there only if the destructor closed the input and then waited for the script to
  // finish writing.
  std::ifstream in(marker);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "ended") << "the destructor waits for the script to end";

  // A script that prints nothing gives an empty line, so Start returns an error text and no URL is
  // set.
  ScriptServer silent;
  EXPECT_NE(silent.Start(dir.File("quiet.py", "pass\n")), "");
}

}  // namespace
}  // namespace quenlow::testutil
