// The client against a small HTTP server written in Python (testdata/form_server.py), whose own
// request parser and form decoder check what the client sends.
#include "platform/httpclient/client.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testutil/script_server.h"

namespace quenlow::httpclient {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One server process serves all tests of this suite, so it is started once and its URL kept in a
// static. The tests tell it what to do through the request path.
class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<testutil::ScriptServer>();
    // Start returns an empty string on success; otherwise its text appears in the failure message.
    ASSERT_EQ(server_->Start("testdata/form_server.py"), "");
    base_ = server_->url();
  }

  // The server ends when its standard input closes.
  static void TearDownTestSuite() { server_.reset(); }

  static inline std::unique_ptr<testutil::ScriptServer> server_;
  static inline std::string base_;
};

TEST_F(ClientTest, SendsTheFormWithOnlyTheHeadersItNeeds) {
  // The values hold characters with a meaning of their own in a form, a two-byte UTF-8 character
  // and a line break. They check that the encoding loses nothing.
  Form fields = {{"secret", "s3cr&t=+ \xc3\xbc/%"}, {"response", "tok en\n"}};
  auto reply = PostForm(base_ + "/echo", fields, 10s);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  ASSERT_EQ(reply->status, 200);
  boost::json::object echo = boost::json::parse(reply->body).as_object();
  EXPECT_EQ(echo["method"].as_string(), "POST");
  EXPECT_EQ(echo["target"].as_string(), "/echo");
  // A set makes the order of the headers irrelevant, though it would also hide a header sent
  // twice.
  std::set<std::string> names;
  for (const auto& header : echo["headers"].as_array()) {
    const auto& pair = header.as_array();
    std::string name(pair[0].as_string());
    names.insert(name);
    if (name == "Content-Type") {
      EXPECT_EQ(pair[1].as_string(), "application/x-www-form-urlencoded");
    }
  }
  // The exact set also proves that libcurl's usual "Accept" is gone, which Post suppresses with an
  // empty header line.
  EXPECT_EQ(names, (std::set<std::string>{"Host", "Content-Type", "Content-Length"}));
  // The fields come out by name, response first, though they were given the other way round. A
  // space becomes "+", a real "+" becomes %2B, and the two-byte character becomes %C3%BC.
  EXPECT_EQ(echo["body"].as_string(), "response=tok+en%0A&secret=s3cr%26t%3D%2B+%C3%BC%2F%25");
  // The server's own decoding must give back the original values, so the check does not rest on
  // the encoded text alone.
  const auto& form = echo["form"].as_array();
  ASSERT_EQ(form.size(), 2u);
  EXPECT_EQ(form[0].as_array()[0].as_string(), "response");
  EXPECT_EQ(form[0].as_array()[1].as_string(), "tok en\n");
  EXPECT_EQ(form[1].as_array()[0].as_string(), "secret");
  EXPECT_EQ(form[1].as_array()[1].as_string(), "s3cr&t=+ \xc3\xbc/%");
}

// Error statuses and the redirect must arrive as completed requests with their own status and
// body. An empty body is a valid reply too.
TEST_F(ClientTest, AReplyOfAnyStatusIsAResult) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/status/200", 200, "status body"},
      {"/status/500", 500, "status body"},
      {"/status/404", 404, "status body"},
      {"/redirect", 302, ""},  // not followed
      {"/size/0", 200, ""},
  };
  for (const Case& c : cases) {
    auto reply = PostForm(base_ + c.path, {{"a", "b"}}, 10s);
    ASSERT_TRUE(reply.ok()) << c.path << ": " << reply.error().message();
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body, c.body) << c.path;
  }
}

TEST_F(ClientTest, TheBodyIsBounded) {
  // A body of exactly the bound still passes: 100 bytes with a bound of 100.
  auto exact = PostForm(base_ + "/size/100", {}, 10s, 100);
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->body, std::string(100, 'x'));
  // The first pair is over by a single byte. The second exceeds the default bound of 1048576 bytes
  // with 3000000.
  for (auto [path, max] :
       {std::pair{"/size/100", size_t{99}}, std::pair{"/size/3000000", kDefaultMaxBody}}) {
    auto reply = PostForm(base_ + path, {}, 10s, max);
    ASSERT_FALSE(reply.ok()) << path;
    EXPECT_TRUE(Is(reply.error(), ErrResponseTooLarge)) << reply.error().message();
    EXPECT_THAT(reply.error().message(),
                HasSubstr(fmt::format("response body longer than {} bytes", max)));
  }
}

TEST_F(ClientTest, ATimeOutEndsTheRequest) {
  auto reply = PostForm(base_ + "/hang", {{"a", "b"}}, 300ms);
  ASSERT_FALSE(reply.ok());
  // The error must be recognisable through its chain while the message still names the URL and
  // keeps libcurl's own wording.
  EXPECT_TRUE(Is(reply.error(), ErrTimeout)) << reply.error().message();
  EXPECT_THAT(reply.error().message(), StartsWith("Post \"" + base_ + "/hang\": "));
  EXPECT_THAT(reply.error().message(), HasSubstr("timed out"));
}

TEST_F(ClientTest, ConcurrentRequests) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so that each one writes just its own slot and no lock is
  // needed. The slots are read after all threads are joined.
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto reply = PostForm(base_ + "/echo", {{"n", std::to_string(i)}}, 10s);
      // A failed request leaves its slot empty, which the check after the join then reports for
      // that index.
      if (reply.ok()) bodies[i] = reply->body;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    // Each reply must echo the number its own thread sent, so replies swapped between requests
    // would show.
    EXPECT_THAT(bodies[i], HasSubstr(fmt::format("\"body\": \"n={}\"", i)));
  }
}

TEST(ClientErrorTest, ConnectionRefusedCarriesLibcurlsMessageAndTheErrno) {
  // A socket that is bound but not listening refuses connections and keeps its port from others.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
  // back.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url =
      fmt::format("http://127.0.0.1:{}/recaptcha/api/siteverify", ntohs(addr.sin_port));
  auto reply = PostForm(url, {{"secret", "s"}, {"response", "r"}}, 10s);
  // Closed only after the request, since the port could otherwise go to another process that
  // accepts the connection.
  close(fd);
  ASSERT_FALSE(reply.ok());
  EXPECT_THAT(reply.error().message(), StartsWith("Post \"" + url + "\": "));
  // Either wording is accepted, because libcurl may give its general text for the code or a more
  // detailed message.
  EXPECT_THAT(reply.error().message(),
              AnyOf(HasSubstr("Couldn't connect to server"), HasSubstr("Failed to connect")));
  // The errno lies beneath the message in the chain, where callers can find it without reading the
  // text.
  EXPECT_EQ(reply.error().ChainErrno(), ECONNREFUSED);
}

TEST(ClientErrorTest, RefusesBadRequestsBeforeSendingAnything) {
  struct Case {
    std::string url;
    std::string message;
  };
  // The inputs without "://" yield an empty scheme. The last two fail earlier, on a space and on a
  // line break, and the line break shows up escaped in the message.
  const Case cases[] = {
      {"", "Post \"\": unsupported protocol scheme \"\""},
      {"/recaptcha/api/siteverify", "unsupported protocol scheme \"\""},
      {"example.com/x", "unsupported protocol scheme \"\""},
      {"ftp://example.com/x", "unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "unsupported protocol scheme \"file\""},
      {"http://a b/", "Post \"http://a b/\": invalid character in URL"},
      {"http://x/\r\nX: y", "Post \"http://x/\\x0d\\x0aX: y\": invalid character in URL"},
  };
  for (const Case& c : cases) {
    auto reply = PostForm(c.url, {}, 1s);
    ASSERT_FALSE(reply.ok()) << c.url;
    EXPECT_THAT(reply.error().message(), HasSubstr(c.message));
  }
  // The time-out check must refuse this before the value reaches libcurl.
  auto negative = PostForm("http://127.0.0.1:9/", {}, -1ms);
  ASSERT_FALSE(negative.ok());
  EXPECT_THAT(negative.error().message(), HasSubstr("negative time-out"));
  // Sent as it stands, this value would add a header of its own to the request. The match is on a
  // part of the message, as Post puts the URL in front.
  auto injected = Post("http://127.0.0.1:9/", "text/plain\r\nX-Evil: 1", "", 1s);
  ASSERT_FALSE(injected.ok());
  EXPECT_THAT(injected.error().message(), HasSubstr("invalid character in header value"));
}

}  // namespace
}  // namespace quenlow::httpclient
