/*
 * Exercises the dead property store against a temporary directory of its own for each test. What
 * Put stores must come back from Get, and moving, copying or removing a folder must carry along
 * the properties of the paths below it. Paths such as /srv/f serve only as keys: the tests create
 * no files there.
 */
#include "backend/dav/dead_props.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace quenlow::dav {
namespace {

class DeadPropsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dead_props_XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(DeadPropsTest, KeepsMovesCopiesAndRemovesWithTheTree) {
  DeadProps store(dir_ + "/props");
  const DeadProps::Props props = {{{"urn:x", "a"}, "<X:a xmlns:X=\"urn:x\">1:2,</X:a>"},
                                  {{"", "b"}, "<b/>"}};
  ASSERT_TRUE(store.Put("/srv/f/g.txt", props).ok());
  ASSERT_TRUE(store.Put("/srv/f", {{{"urn:x", "top"}, "<X:top xmlns:X=\"urn:x\"/>"}}).ok());
  EXPECT_EQ(store.Get("/srv/f/g.txt"), props);
  // A reader of another process sees the same (the store is the files).
  EXPECT_EQ(DeadProps(dir_ + "/props").Get("/srv/f/g.txt"), props);

  // Only the folder is named, yet the properties of g.txt below it must follow.
  store.Moved("/srv/f", "/srv/h");
  EXPECT_TRUE(store.Get("/srv/f/g.txt").empty());
  EXPECT_EQ(store.Get("/srv/h/g.txt"), props);
  EXPECT_EQ(store.Get("/srv/h").size(), 1u);

  store.Copied("/srv/h", "/srv/i");
  EXPECT_EQ(store.Get("/srv/i/g.txt"), props);
  EXPECT_EQ(store.Get("/srv/h/g.txt"), props);

  store.Removed("/srv/h");
  EXPECT_TRUE(store.Get("/srv/h/g.txt").empty());
  EXPECT_TRUE(store.Get("/srv/h").empty());
  // Putting an empty set leaves nothing to read, just as Removed does.
  ASSERT_TRUE(store.Put("/srv/i/g.txt", {}).ok());
  EXPECT_TRUE(store.Get("/srv/i/g.txt").empty());
}

TEST_F(DeadPropsTest, NamesThatLookLikeTheMirrorDoNotCollide) {
  DeadProps store(dir_ + "/props");
  // A path, its name with .d appended and a child of it each get a different value, so a mix-up
  // shows.
  ASSERT_TRUE(store.Put("/srv/x", {{{"", "a"}, "<a>x</a>"}}).ok());
  ASSERT_TRUE(store.Put("/srv/x.d", {{{"", "a"}, "<a>x.d</a>"}}).ok());
  ASSERT_TRUE(store.Put("/srv/x/p", {{{"", "a"}, "<a>x/p</a>"}}).ok());
  EXPECT_EQ(store.Get("/srv/x").at({"", "a"}), "<a>x</a>");
  EXPECT_EQ(store.Get("/srv/x.d").at({"", "a"}), "<a>x.d</a>");
  EXPECT_EQ(store.Get("/srv/x/p").at({"", "a"}), "<a>x/p</a>");
}

}  // namespace
}  // namespace quenlow::dav
