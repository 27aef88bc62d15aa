/*
 * Exercises LockTable directly on made-up paths, without files or requests: which locks can be
 * held together, which writes they let through, and how a lock is renewed and ended. Each test has
 * a table of its own, and its steps build on the locks that earlier lines left in it.
 */
#include "backend/dav/locks.h"

#include <gtest/gtest.h>

namespace quenlow::dav {
namespace {

Lock lockOn(std::string root, bool exclusive, bool infinite) {
  Lock l;
  l.root = std::move(root);
  l.user = "ann";
  l.exclusive = exclusive;
  l.infinite = infinite;
  // Long enough that no lock runs out in the middle of a test.
  l.timeout_seconds = 60;
  return l;
}

TEST(LockTable, ExclusiveConflictsSharedShares) {
  LockTable t;
  Result<Lock> a = t.Take(lockOn("/srv/a", false, false));
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->token.starts_with("urn:uuid:"));
  EXPECT_TRUE(t.Take(lockOn("/srv/a", false, false)).ok());
  EXPECT_FALSE(t.Take(lockOn("/srv/a", true, false)).ok());
  // A depth-infinity lock above a held one conflicts; one beside it does not.
  EXPECT_FALSE(t.Take(lockOn("/srv", true, true)).ok());
  EXPECT_TRUE(t.Take(lockOn("/srv/b", true, true)).ok());
  // The depth-infinity lock on /srv/b reaches /srv/b/c, while /srv/bc merely starts with the same
  // letters.
  EXPECT_FALSE(t.Take(lockOn("/srv/b/c", true, false)).ok());
  EXPECT_TRUE(t.Take(lockOn("/srv/bc", true, false)).ok());
}

TEST(LockTable, WritesNeedTheTokenOfTheOwner) {
  LockTable t;
  Result<Lock> l = t.Take(lockOn("/srv/d", true, true));
  ASSERT_TRUE(l.ok());
  EXPECT_FALSE(t.Allows("/srv/d/x", false, "ann", {}));
  EXPECT_TRUE(t.Allows("/srv/d/x", false, "ann", {l->token}));
  // Knowing the token is not enough: the lock is ann's, so bob is refused.
  EXPECT_FALSE(t.Allows("/srv/d/x", false, "bob", {l->token}));
  EXPECT_TRUE(t.Allows("/srv/e", false, "bob", {}));
  // Removing the folder above touches the lock inside.
  EXPECT_FALSE(t.Allows("/srv", true, "ann", {}));
  EXPECT_TRUE(t.Allows("/srv", false, "ann", {}));
}

TEST(LockTable, RefreshReleaseAndDrop) {
  LockTable t;
  Result<Lock> l = t.Take(lockOn("/srv/d", true, true));
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(t.Refresh(l->token, "/srv/d/x", "ann", 100).ok());
  // The lock is still held and is ann's, but it does not cover /srv/e.
  EXPECT_FALSE(t.Refresh(l->token, "/srv/e", "ann", 100).ok());
  EXPECT_FALSE(t.Release(l->token, "/srv/d", "bob"));
  EXPECT_TRUE(t.Release(l->token, "/srv/d", "ann"));
  EXPECT_TRUE(t.Covering("/srv/d").empty());
  ASSERT_TRUE(t.Take(lockOn("/srv/d/y", true, false)).ok());
  t.DropBelow("/srv/d");
  EXPECT_TRUE(t.Below("/srv").empty());
}

}  // namespace
}  // namespace quenlow::dav
