// The media-type table loaded from garbage host files: a corrupt globs2 or mime.types file must
// neither crash the process nor stop lookups from working.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/robustness/exercise.h"
#include "platform/mime/table.h"

namespace quenlow::robustness {
namespace {

// Gives each test a scratch directory whose name holds the process id, so test processes running
// side by side do not overwrite each other's files.
class MimeTableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quenlow-robustness-mime-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out for loading.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(MimeTableFiles, GarbageGlobs2AndMimeTypes) {
  const std::string missing = (dir_ / "missing").string();
  Exercise(
      "mime files", 601,
      {"# comment\n50:text/plain:*.txt\n80:image/png:*.png:cs\n10:x/y:README\n40:a/b:*.\n",
       "text/html html htm\n# c\nimage/svg+xml svg svgz\n\napplication/x-empty\n",
       ":::\n::*.\n999999999999999999999:t/t:*.q\n-1:t:*.\n"},
      [&](const std::string& in) {
        std::string path = Write("garbage", in);
        // The same bytes are loaded through both lists, so each format's parser also meets text
        // written for the other.
        mime::Table from_globs = mime::Table::Load({{path}, {}});
        mime::Table from_types = mime::Table::Load({{missing}, {path, path}});
        for (const mime::Table* t : {&from_globs, &from_types}) {
          // A loose bound: garbage may change some entries, but with 1000 built-in ones at least
          // 500 must remain.
          EXPECT_GE(t->size(), mime::Table::Builtin().size() / 2);
          (void)t->Lookup(".txt");
          (void)t->Lookup("");
          (void)t->Lookup(in.substr(0, 8));
        }
      },
      Iterations() / 4);
}

}  // namespace
}  // namespace quenlow::robustness
