// Password login, with the reCAPTCHA service played by testdata/siteverify_server.py, whose own
// form parser checks what is sent.
#include "backend/auth/json.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/auth/login.h"
#include "backend/auth/login_test_util.h"
#include "backend/errors/errors.h"
#include "platform/crypto/bcrypt.h"
#include "platform/fs/os_fs.h"
#include "platform/httpclient/client.h"
#include "platform/testutil/script_server.h"
#include "platform/web/body.h"

namespace quenlow::auth {
namespace {

using ::testing::HasSubstr;
using testing::IsRefusal;
using testing::LoginRequest;
using testing::MemUsers;

// The &, space and = have a meaning in a form body, so this secret arrives whole only if the
// client escapes it.
constexpr char kSecret[] = "s3cr&t =";

// One service process is shared by the whole suite, while each test gets a new store with admin as
// id 1 and alice as id 2, the ids following the order of the Add calls.
class PasswordLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<testutil::ScriptServer>();
    ASSERT_EQ(server_->Start("testdata/siteverify_server.py", {kSecret}), "");
    service_ = server_->url();
  }

  // The service ends when its standard input closes.
  static void TearDownTestSuite() { server_.reset(); }

  PasswordLoginTest() {
    auto back = std::make_unique<MemUsers>();
    // Taken before the move: from then on store_ owns the backend, and back_ is good only as long
    // as store_ lives.
    back_ = back.get();
    store_ = users::NewStorage(std::move(back));
    back_->Add("admin", "admin pw");
    back_->Add("alice", "wonder land");
    config_.Server.Root = "/srv/files";
  }

  // Auth is not const, so it runs on a copy. The copy shares the ReCaptcha section through its
  // shared_ptr and carries along a CheckPassword that a test has replaced.
  Result<users::User> Login(const JSONAuth& method, std::optional<std::string> body) {
    JSONAuth copy = method;
    web::Request r = LoginRequest(std::move(body));
    return copy.Auth(r, *store_, config_);
  }

  static JSONAuth WithCaptcha(std::string host, std::string secret) {
    JSONAuth a;
    a.ReCaptcha = std::make_shared<ReCaptcha>();
    a.ReCaptcha->Host = std::move(host);
    a.ReCaptcha->Key = "site key";
    a.ReCaptcha->Secret = std::move(secret);
    return a;
  }

  // How many verification requests the service has seen.
  static int Verifications() {
    Result<httpclient::Response> r =
        httpclient::Post(service_ + "/count", "text/plain", "", std::chrono::seconds(10));
    // A count that could not be read is -1; two such readings in a row miss the before + 1 that
    // ReCaptchaDecides expects.
    return r.ok() && r->status == 200 ? std::atoi(r->body.c_str()) : -1;
  }

  // A URL on which nothing listens: the socket is bound but never listens, and holds the port.
  struct ClosedPort {
    ClosedPort() {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The zeroed addr asks for port 0, which lets the system pick a free one; getsockname then
      // tells which, and ntohs turns it from network to host byte order for the URL.
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      socklen_t len = sizeof addr;
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
      url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    // Closing the socket gives the port up, so the object has to outlive the logins that use its
    // url.
    ~ClosedPort() { close(fd); }
    int fd;
    std::string url;
  };

  static inline std::unique_ptr<testutil::ScriptServer> server_;
  static inline std::string service_;

  MemUsers* back_;
  std::unique_ptr<users::Storage> store_;
  settings::Settings config_;
};

// The refused rows must all end in the same refusal, whether the body is missing, malformed or
// names no user. Matching credentials do not help a body of the wrong shape: the array and the
// object with trailing data are refused too.
TEST_F(PasswordLoginTest, NameAndPassword) {
  const struct {
    const char* name;
    std::optional<std::string> body;
    uint64_t want_id;  // 0: refused
  } cases[] = {
      {"right", R"({"username":"alice","password":"wonder land"})", 2},
      {"keys in any case", R"({"USERNAME":"alice","Password":"wonder land","x":1})", 2},
      {"wrong password", R"({"username":"alice","password":"wonder"})", 0},
      {"empty password", R"({"username":"alice"})", 0},
      {"unknown name", R"({"username":"mallory","password":"wonder land"})", 0},
      {"no name", R"({"password":"admin pw"})", 0},
      {"no body", std::nullopt, 0},
      {"empty body", "", 0},
      {"not JSON", "username=alice&password=wonder+land", 0},
      {"not an object", R"(["alice","wonder land"])", 0},
      {"password not a text", R"({"username":"alice","password":5})", 0},
      {"trailing data", R"({"username":"alice","password":"wonder land"} x)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<users::User> user = Login(JSONAuth(), c.body);
    if (c.want_id == 0) {
      ASSERT_FALSE(user.ok());
      EXPECT_TRUE(IsRefusal(user.error())) << user.error().message();
      continue;
    }
    ASSERT_TRUE(user.ok()) << user.error().message();
    EXPECT_EQ(user->ID, c.want_id);
    EXPECT_EQ(user->Username, "alice");
    // Looked up with the server root as the base scope.
    auto* tree = dynamic_cast<fs::OsFs*>(user->Fs.get());
    ASSERT_NE(tree, nullptr);
    // The root /srv/files joined with alice's scope /alice, which MemUsers::Add makes from the
    // name.
    EXPECT_EQ(tree->root(), "/srv/files/alice");
  }
  // A login only reads: neither Save nor Update may have been called, not even for the user who
  // got in.
  EXPECT_TRUE(back_->writes.empty());
}

// The JSON is well formed and the credentials are right, so only the size can stop this login. The
// pad alone is kMaxLoginBody characters (1 << 20 = 1,048,576), and the keys around it push the
// body over the limit.
TEST_F(PasswordLoginTest, ABodyOverTheLimitIsTooLargeNotRefused) {
  const std::string body = R"({"username":"alice","password":"wonder land","pad":")" +
                           std::string(kMaxLoginBody, 'x') + "\"}";
  Result<users::User> user = Login(JSONAuth(), body);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error(), web::ErrBodyTooLarge);
}

// The password checks the logins made, recorded by the checker a test puts in place.
std::vector<std::string> checked_hashes;
// CheckPassword is a plain function pointer and cannot hold a capturing lambda, hence a free
// function and a global list, which the test clears before each login. The real check still runs,
// so the login goes on as usual.
bool RecordingCheck(std::string_view password, std::string_view hash) {
  checked_hashes.emplace_back(hash);
  return users::CheckPwd(password, hash);
}

// Every row must make exactly one password check, whatever the outcome. Only the hash differs: the
// dummy when the lookup gives no user, alice's own when it does.
TEST_F(PasswordLoginTest, UnknownNamesCostOneCheckAgainstTheDummyHash) {
  const std::string& dummy = users::DummyHash();
  // A hash of the cost HashPwd gives real users, the same on every call.
  Result<std::string> real = users::HashPwd("x");
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(dummy.size(), 60u);
  // The first seven characters of a bcrypt hash are its version and cost, in the form $2a$10$, so
  // equal prefixes mean equal work.
  EXPECT_EQ(dummy.substr(0, 7), real->substr(0, 7));
  // The same address means that both calls return one stored object and not a new hash with a new
  // salt.
  EXPECT_EQ(&users::DummyHash(), &dummy);
  // A mismatch, and not an error about the hash itself, shows that bcrypt can parse the dummy and
  // does the full comparison with it.
  EXPECT_TRUE(Is(crypto::BcryptCompare(dummy, "x"), crypto::ErrMismatchedHashAndPassword()));

  const std::string alice_hash = back_->users.at(2).Password;
  const struct {
    const char* name;
    std::string body;
    bool fail_lookups;
    std::string want_hash;
  } cases[] = {
      {"unknown name", R"({"username":"mallory","password":"wonder land"})", false, dummy},
      {"no name", R"({"password":"wonder land"})", false, dummy},
      {"failed lookup", R"({"username":"alice","password":"wonder land"})", true, dummy},
      {"wrong password", R"({"username":"alice","password":"wonder"})", false, alice_hash},
      {"right password", R"({"username":"alice","password":"wonder land"})", false, alice_hash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A default Error is the ok state, so it also undoes the failure set by an earlier row.
    back_->fail = c.fail_lookups ? Error::New("disk on fire") : Error();
    checked_hashes.clear();
    JSONAuth method;
    method.CheckPassword = &RecordingCheck;
    (void)Login(method, c.body);
    EXPECT_THAT(checked_hashes, ::testing::ElementsAre(c.want_hash));
  }
}

// The credentials are right, so only the lookup can fail. IsRefusal wants the text "permission
// denied", so the store's own message must not come through.
TEST_F(PasswordLoginTest, StoreFailureRefuses) {
  back_->fail = Error::New("disk on fire");
  Result<users::User> user = Login(JSONAuth(), R"({"username":"alice","password":"wonder land"})");
  ASSERT_FALSE(user.ok());
  EXPECT_TRUE(IsRefusal(user.error()));
}

// The password is right in all rows but one, so there the verification alone decides. A status
// other than 200 is a plain no, while the junk reply has to come back as an error that is not a
// refusal.
TEST_F(PasswordLoginTest, ReCaptchaDecides) {
  enum Want { kUser, kRefused, kError };
  const struct {
    const char* name;
    std::string secret;
    const char* token;
    const char* password;
    Want want;
  } cases[] = {
      {"accepted", kSecret, "yes", "wonder land", kUser},
      {"accepted, wrong password", kSecret, "yes", "wonder", kRefused},
      {"success false", kSecret, "no", "wonder land", kRefused},
      {"success absent", kSecret, "none", "wonder land", kRefused},
      {"status 500", kSecret, "e500", "wonder land", kRefused},
      {"wrong secret (400)", "other", "yes", "wonder land", kRefused},
      {"reply not JSON", kSecret, "junk", "wonder land", kError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = Verifications();
    Result<users::User> user = Login(WithCaptcha(service_, c.secret),
                                     std::string(R"({"username":"alice","recaptcha":")") + c.token +
                                         R"(","password":")" + c.password + R"("})");
    // Exactly one request for each login: no second attempt after a 500 or an unusable reply, and
    // one even when the password is wrong, since the verification comes first.
    EXPECT_EQ(Verifications(), before + 1);
    switch (c.want) {
      case kUser:
        ASSERT_TRUE(user.ok()) << user.error().message();
        EXPECT_EQ(user->Username, "alice");
        break;
      case kRefused:
        ASSERT_FALSE(user.ok());
        EXPECT_TRUE(IsRefusal(user.error())) << user.error().message();
        break;
      case kError:
        ASSERT_FALSE(user.ok());
        EXPECT_FALSE(IsRefusal(user.error())) << user.error().message();
        // IsRefusal also compares the message, so an EACCES under another text would pass the line
        // above; the errno is therefore tested by itself.
        EXPECT_NE(user.error().ChainErrno(), EACCES);
        break;
    }
  }
}

// The service turns the token "no" down, so a login that succeeds with it shows that the
// verification was skipped; the unchanged count confirms it.
TEST_F(PasswordLoginTest, EmptySecretNeverContactsTheService) {
  const std::string body = R"({"username":"alice","password":"wonder land","recaptcha":"no"})";
  const int before = Verifications();
  Result<users::User> user = Login(WithCaptcha(service_, ""), body);
  ASSERT_TRUE(user.ok()) << user.error().message();
  EXPECT_EQ(Verifications(), before);

  // A request to this port would fail with an error, so this half does not depend on the service's
  // own count.
  ClosedPort nowhere;
  user = Login(WithCaptcha(nowhere.url, ""), body);
  EXPECT_TRUE(user.ok());
}

// The credentials are right, so only the exchange can end these logins: first the connection is
// refused, then the host has no scheme and makes no usable URL.
TEST_F(PasswordLoginTest, ServiceFailuresComeBackAsTheirErrors) {
  const std::string body = R"({"username":"alice","password":"wonder land","recaptcha":"yes"})";
  ClosedPort nowhere;
  Result<users::User> user = Login(WithCaptcha(nowhere.url, kSecret), body);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().ChainErrno(), ECONNREFUSED) << user.error().message();
  EXPECT_FALSE(IsRefusal(user.error()));

  user = Login(WithCaptcha("no scheme at all", kSecret), body);
  ASSERT_FALSE(user.ok());
  EXPECT_FALSE(IsRefusal(user.error()));
  // "wonder land" is the typed password, which the error text must not carry.
  EXPECT_THAT(user.error().message(), ::testing::Not(HasSubstr("wonder land")));
}

// Calls Ok without a login around it. The ok column says whether there is an answer at all, want
// what it is; for junk there is none, so its want is not read.
TEST_F(PasswordLoginTest, OkAnswers) {
  ReCaptcha captcha{service_, "", kSecret};
  const struct {
    const char* token;
    bool ok;
    bool want;
  } cases[] = {
      {"yes", true, true}, {"no", true, false}, {"e500", true, false}, {"junk", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    Result<bool> answer = captcha.Ok(c.token);
    ASSERT_EQ(answer.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*answer, c.want);
    }
  }
}

}  // namespace
}  // namespace quenlow::auth
