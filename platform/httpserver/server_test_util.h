// The fixture of the server tests: a server on a free loopback port and ways to talk to it.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/httpserver/server.h"
#include "platform/httpserver/test_client.h"

namespace quenlow::httpserver::testing {

class ServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) (void)server_->Stop();  // the test checks what the clients saw
  }

  // Starts the server on 127.0.0.1 and a free port.
  void Start(Handler handler, Options options = {}) {
    if (options.socket_path.empty()) {
      options.address = "127.0.0.1";
      options.port = 0;
    }
    Result<std::unique_ptr<Server>> s = Server::Start(std::move(options), std::move(handler));
    ASSERT_TRUE(s.ok()) << s.error().message();
    server_ = std::move(*s);
  }

  // A handler that captures the test's locals must be done with them before they go: such tests
  // end with this (TearDown runs after the locals are destroyed).
  void StopServer() {
    if (server_) (void)server_->Stop();  // the test checks what the clients saw
  }

  uint16_t port() const { return server_->Port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  RawConn Connect() const { return RawConn::Tcp(port()); }

  // Runs testdata/client.py with requests (a JSON list) and returns its parsed output.
  boost::json::array Python(const std::string& requests) const {
    std::string out;
    int rc = RunCommand(
        "python3 testdata/client.py " + std::to_string(port()) + " '" + requests + "'", &out);
    EXPECT_EQ(rc, 0) << out;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(out, ec);
    if (ec || !v.is_array()) {
      ADD_FAILURE() << "client.py printed: " << out;
      return {};
    }
    return v.as_array();
  }

  std::unique_ptr<Server> server_;
};

// A one-shot signal between a handler and the test, with a generous guard against hanging.
class Signal {
 public:
  void Notify() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace quenlow::httpserver::testing
