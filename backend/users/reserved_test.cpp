/*
 * Checks that only the exact reserved spelling is refused: another letter case, a space at either
 * end, a prefix, an ordinary name and the empty name all pass.
 */
#include "backend/users/reserved.h"

#include <gtest/gtest.h>

namespace quenlow::users {
namespace {

TEST(ReservedUsername, OnlyThePublicUsersNameExactly) {
  EXPECT_TRUE(IsReservedUsername("publicUser"));
  for (const char* name : {"publicuser", "publicUser ", " publicUser", "public", "ann", ""}) {
    EXPECT_FALSE(IsReservedUsername(name)) << name;
    EXPECT_TRUE(CheckNewUsername(name).ok()) << name;
  }
  Error err = CheckNewUsername("publicUser");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "the user name \"publicUser\" is reserved");
}

}  // namespace
}  // namespace quenlow::users
