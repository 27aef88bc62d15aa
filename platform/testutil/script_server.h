// A small local server written as a Python script, for tests of HTTP clients. The script
// listens on 127.0.0.1, prints its port as its first line and ends when its standard input
// closes. Test-only. Not copyable; start and stop it from one thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quenlow::testutil {

class ScriptServer {
 public:
  ScriptServer() = default;
  // Closes the script's standard input and waits for it to end.
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // Starts kPython with script and args and waits for the port line. Empty on success, else
  // what went wrong.
  std::string Start(const std::string& script, const std::vector<std::string>& args = {});

  // "http://127.0.0.1:<port>" once started.
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string url_;
};

}  // namespace quenlow::testutil
