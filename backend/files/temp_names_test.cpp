// Tests of the server's temporary names: made names are recognised, look-alikes are not, and a
// sweep removes only an earlier run's.
#include "backend/files/temp_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "backend/files/files_test_util.h"

namespace quenlow::files {
namespace {

TEST(TempNamesTest, MadeNamesAreRecognisedAndLookAlikesAreNot) {
  TempNames names;
  Result<std::string> made = names.Make("report.pdf");
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(made->starts_with(".report.pdf."));
  EXPECT_TRUE(names.IsTemp(*made));
  EXPECT_FALSE(names.IsStale(*made));
  std::string forged = *made;
  // Changes one bit of the last tag digit: '4' becomes '5', a wrong tag, while 'f' becomes 'g',
  // which is no hex digit. IsTemp must refuse both.
  forged[forged.size() - std::string(".quenlow-tmp").size() - 1] ^= 1;
  EXPECT_FALSE(names.IsTemp(forged));
  // These fail at different steps: "report.pdf" has no leading dot, the second has another suffix,
  // and ".quenlow-tmp" has nothing left once its suffix is taken off.
  for (const char* name : {"report.pdf", ".report.pdf.0123456789ab.tmp", "", ".quenlow-tmp",
                           ".x.000000000000000000000000000000000000.quenlow-tmp"}) {
    EXPECT_FALSE(names.IsTemp(name)) << name;
  }
  // Another key does not know this one's names.
  TempNames other;
  EXPECT_FALSE(other.IsTemp(*made));
  std::string long_base(400, 'n');
  Result<std::string> cut = names.Make(long_base);
  ASSERT_TRUE(cut.ok());
  // The 400 characters are cut to 180, which makes a name of 230.
  EXPECT_LE(cut->size(), 255u);
  EXPECT_TRUE(names.IsTemp(*cut));
}

TEST(TempNamesTest, KeyFileIsMadeOnceAndSweepRemovesOnlyAnEarlierRunsNames) {
  testing::TempTree tree;
  const std::string key = tree.at("key");
  ASSERT_TRUE(LoadTempNameKey(key).ok());
  struct stat st;
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An earlier run with the same key.
  TempNames earlier;
  std::ifstream in(key, std::ios::binary);
  std::string key_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With the shared key the server can verify these names; the run, random for each TempNames, is
  // what makes them stale.
  earlier.UseKey(key_text);
  Result<std::string> old_file = earlier.Make("a.txt");
  Result<std::string> old_dir = earlier.Make("copy");
  Result<std::string> current = ServerTempNames().Make("b.txt");
  ASSERT_TRUE(old_file.ok() && old_dir.ok() && current.ok());
  tree.dir("d");
  tree.file("d/" + *old_file, "partial");
  tree.dir("d/" + *old_dir);
  // Goes together with its directory, which counts as one removal, so the sweep reports 2 and not
  // 3.
  tree.file("d/" + *old_dir + "/inside", "x");
  tree.file("d/" + *current, "being written");
  tree.file("d/.a.txt.0123456789ab.tmp", "a user's own");
  SweepStats stats = SweepStaleTemps(tree.root());
  EXPECT_EQ(stats.removed, 2u);
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_FALSE(std::filesystem::exists(tree.at("d/" + *old_file)));
  EXPECT_FALSE(std::filesystem::exists(tree.at("d/" + *old_dir)));
  // Carries a valid tag but the current run, so its writer may still be busy with it.
  EXPECT_TRUE(std::filesystem::exists(tree.at("d/" + *current)));
  EXPECT_TRUE(std::filesystem::exists(tree.at("d/.a.txt.0123456789ab.tmp")));
}

}  // namespace
}  // namespace quenlow::files
