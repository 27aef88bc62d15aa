/*
 * Checks that the shared errors keep their exact messages and are told apart by identity instead
 * of by text. Both tests loop over the one table in All, and the second also covers equal texts
 * from elsewhere and wrapping.
 */
#include "backend/errors/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quenlow::errors {
namespace {

// Holds a pointer to the constant, so that the tests can compare addresses as well as messages.
struct Named {
  const Error* err;
  std::string message;
};

// The table is kept by hand: a new error is tested only once it has a row here. It is built on the
// first call, from within a test.
const std::vector<Named>& All() {
  static const std::vector<Named> all = {
      {&ErrEmptyKey, "empty key"},
      {&ErrExist, "the resource already exists"},
      {&ErrNotExist, "the resource does not exist"},
      {&ErrEmptyPassword, "password is empty"},
      {&ErrEmptyUsername, "username is empty"},
      {&ErrEmptyRequest, "empty request"},
      {&ErrScopeIsRelative, "scope is a relative path"},
      {&ErrInvalidDataType, "invalid data type"},
      {&ErrIsDirectory, "file is directory"},
      {&ErrInvalidOption, "invalid option"},
      {&ErrInvalidAuthMethod, "invalid auth method"},
      {&ErrPermissionDenied, "permission denied"},
      {&ErrInvalidRequestParams, "invalid request params"},
      {&ErrSourceIsParent, "source is parent"},
      {&ErrRootUserDeletion, "user with id 1 can't be deleted"},
  };
  return all;
}

TEST(ErrorsTest, MessagesAreExact) {
  for (const Named& n : All()) {
    ASSERT_FALSE(n.err->ok()) << n.message;
    EXPECT_EQ(n.err->message(), n.message);
  }
}

TEST(ErrorsTest, ValuesAreDistinctAndComparedByIdentity) {
  for (const Named& a : All()) {
    // Every value meets every other in both orders, 15 times 15 pairs, and only a value paired
    // with itself may match.
    for (const Named& b : All()) EXPECT_EQ(Is(*a.err, *b.err), a.err == b.err) << a.message;
  }
  // The same text made elsewhere is another error; so is the OS's own "permission denied".
  EXPECT_FALSE(Is(Error::New("the resource does not exist"), ErrNotExist));
  EXPECT_FALSE(Is(Error::Os(EACCES), ErrPermissionDenied));
  EXPECT_EQ(Error::Os(EACCES).message(), ErrPermissionDenied.message());
  Error wrapped = Wrapf("failed to get user: %w", ErrNotExist);
  EXPECT_TRUE(Is(wrapped, ErrNotExist));
  // Is looks through the wrapping but == does not, so code that may receive a wrapped error needs
  // Is.
  EXPECT_FALSE(wrapped == ErrNotExist);
}

}  // namespace
}  // namespace quenlow::errors
