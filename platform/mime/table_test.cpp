/*
 * Checks the media-type tables: the built-in entries, both host file formats with their
 * precedence, agreement with Python's parser, and the shared table under concurrent first use.
 * Most tests write small files through TempFiles and pass their paths to Table::Load, so the
 * results do not depend on the machine. The last two tests read the real host files, and skip
 * themselves or leave out checks where those are absent.
 */
#include "platform/mime/table.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "platform/mime/mime.h"

namespace quenlow::mime {
namespace {

// Owns a fresh directory for one test and removes it with its contents at the end of the scope.
class TempFiles {
 public:
  TempFiles() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenlow-mime-XXXXXX").string();
    // mkdtemp replaces the X characters in tmpl itself, so tmpl holds the real path afterwards. On
    // failure dir_ stays empty and the destructor removes nothing.
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~TempFiles() {
    // The overload taking an error code reports a failed removal without throwing from the
    // destructor.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is on file before a
    // test loads it. Binary mode keeps "\r\n" as written.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string Missing() const { return dir_ + "/missing"; }

 private:
  std::string dir_;
};

TEST(TableTest, BuiltinEntries) {
  const std::map<std::string, std::string> want = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  Table t = Table::Builtin();
  // Equal sizes rule out entries beyond the expected ones, which the lookups alone would not
  // notice.
  EXPECT_EQ(t.size(), want.size());
  for (const auto& [ext, type] : want) EXPECT_EQ(t.Lookup(ext), type) << ext;
  EXPECT_EQ(t.Lookup(".PNG"), "image/png");
  EXPECT_EQ(t.Lookup(".mp4"), "");
  EXPECT_EQ(t.Lookup(""), "");
  EXPECT_EQ(t.Lookup("png"), "");
}

// The sample mixes valid lines with ones that must be dropped: no second colon, an empty type, a
// glob without "*.", and wildcards inside the extension. It also has a CRLF ending and a trailing
// flags field, neither of which may leak into the extension.
TEST(TableTest, Globs2TakesPrecedenceAndOverrides) {
  TempFiles tmp;
  std::string globs = tmp.Write("globs2",
                                "# generated\n"
                                "80:text/html:*.html\n"
                                "50:application/xhtml+xml:*.html\n"
                                "50:video/mp4:*.mp4\r\n"
                                "50:text/x-c++src:*.C:cs\n"
                                "50:text/x-csrc:*.c\n"
                                "50:text/x-readme:README*\n"
                                "50:text/x-chdr:*.[ch]\n"
                                "50:text/x-q:*.fo?\n"
                                "50:text/x-bad\n"
                                "50::*.empty\n"
                                "10:application/x-compressed-tar:*.tar.gz\n");
  std::string types = tmp.Write("mime.types", "audio/x-never\tmp4 mp3\n");
  // The missing path comes first to show that Load moves on to the next candidate.
  Table t = Table::Load({{tmp.Missing(), globs}, {types}});
  const struct {
    const char* ext;
    const char* want;
  } cases[] = {
      {".html", "text/html"},  // overrides the built-in; the first listed wins
      {".HTML", "text/html"},
      {".mp4", "video/mp4"},
      {".C", "text/x-c++src"},  // the exact spelling before the lowered one
      {".c", "text/x-csrc"},
      {".tar.gz", "application/x-compressed-tar"},
      {".png", "image/png"},  // built-in entries stay
      {".mp3", ""},           // mime.types is not read once a globs2 file was
      {".fo?", ""},
      {".[ch]", ""},
      {".empty", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(t.Lookup(c.ext), c.want) << c.ext;
}

// ".xyz" appears in both files and must take its type from the second. "# conf" ends its line, so
// neither ".conf" nor ".#" may exist, and the type listed without extensions adds nothing.
TEST(TableTest, MimeTypesWhenNoGlobs2) {
  TempFiles tmp;
  std::string first = tmp.Write("a.types",
                                "# comment line\n"
                                "audio/mpeg\t\tmpga mp2 mp3\n"
                                "text/plain  txt text # conf\n"
                                "application/x-lonely\n"
                                "image/x-first xyz\n");
  std::string second = tmp.Write("b.types", "image/x-second xyz\ntext/css css\n");
  Table t = Table::Load({{tmp.Missing()}, {first, tmp.Missing(), second}});
  const struct {
    const char* ext;
    const char* want;
  } cases[] = {
      {".mp3", "audio/mpeg"},     {".MP3", "audio/mpeg"}, {".txt", "text/plain"},
      {".text", "text/plain"},    {".conf", ""},          {".#", ""},
      {".xyz", "image/x-second"}, {".css", "text/css"},   {".png", "image/png"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.Lookup(c.ext), c.want) << c.ext;
}

// The host's mime.types read the way Python's mimetypes module reads it.
TEST(TableTest, HostMimeTypesAgreeWithPython) {
  const std::string path = "/etc/mime.types";
  if (::access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path;
  // types_map is replaced by two empty maps so that Python's own defaults do not mix in. read
  // fills the strict map, index 1, which is printed as extension, tab, type.
  std::string cmd =
      "python3 -c 'import mimetypes,sys\n"
      "m = mimetypes.MimeTypes(); m.types_map = ({}, {}); m.read(sys.argv[1])\n"
      "for e, t in m.types_map[1].items(): print(e + \"\\t\" + t)' " +
      path;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::map<std::string, std::string> python;
  char line[1024];
  while (::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    size_t tab = s.find('\t');
    if (tab != std::string::npos) python[s.substr(0, tab)] = s.substr(tab + 1);
  }
  // A non-zero status means the command failed, for example because python3 is not installed, and
  // then the test fails too.
  ASSERT_EQ(::pclose(p), 0);
  // Without a minimum, an empty result would let the comparison loop pass without checking
  // anything.
  ASSERT_GT(python.size(), 100u);
  // The empty globs2 list makes Load go on to the mime.types file.
  Table t = Table::Load({{}, {path}});
  for (const auto& [ext, type] : python) EXPECT_EQ(t.Lookup(ext), type) << ext;
}

TEST(MimeTest, HostDatabaseOnFirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  // Sized before any thread starts, so the elements never move, and each thread writes only its
  // own slot.
  std::vector<std::string> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = TypeByExtension(".png"); });
  }
  // All threads must be joined before got is read, and before the vector of threads is destroyed.
  for (auto& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, "image/png");
  // These types come from the host's database, so they are expected only where the globs2 file is
  // readable.
  if (::access("/usr/share/mime/globs2", R_OK) == 0) {
    EXPECT_EQ(TypeByExtension(".mp4"), "video/mp4");
    EXPECT_EQ(TypeByExtension(".MP3"), "audio/mpeg");
    EXPECT_EQ(TypeByExtension(".txt"), "text/plain");
    EXPECT_EQ(TypeByExtension(".html"), "text/html");
  }
  EXPECT_EQ(TypeByExtension(""), "");
}

}  // namespace
}  // namespace quenlow::mime
