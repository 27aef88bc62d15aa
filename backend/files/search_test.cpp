#include "backend/files/search.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/files/files_test_util.h"
#include "backend/files/indexer.h"
#include "platform/sync/mutex.h"

namespace quenlow::files {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

size_t parts(const std::string& path) { return std::count(path.begin(), path.end(), '/') + 1; }

// The paths must come shallow to deep; within one depth their order is not defined.
void expectShallowFirst(const SearchResults& got) {
  EXPECT_TRUE(std::is_sorted(
      got.paths.begin(), got.paths.end(),
      [](const std::string& a, const std::string& b) { return parts(a) < parts(b); }));
}

// An index whose directory entries the test gives directly, as the indexer would make them.
std::shared_ptr<Index> indexOf(const std::vector<std::pair<std::string, std::string>>& entries,
                               std::string root = "/nonexistent-root") {
  auto index = std::make_shared<Index>(std::move(root));
  for (const auto& [key, files] : entries) index->SetDirectoryInfo(key, Directory{{}, files});
  return index;
}

TEST(SearchHelpers, ScopedPathNameFilter) {
  struct Case {
    const char* path;
    const char* scope;
    bool dir;
    const char* want;
  };
  const Case cases[] = {
      {"users/ann/docs", "users/ann", true, "docs/"},
      {"users/ann", "users/ann", true, "/"},
      {"users/ann/docs/a.txt", "users/ann", false, "docs/a.txt"},
      {"/users/ann/", "users/ann", false, ""},
      {"users/anna/x", "users/ann", true, ""},
      {"users", "users/ann", true, ""},
      {"/", "", true, "/"},
      {"docs/sub", "", true, "docs/sub/"},
      {"/", "docs", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scopedPathNameFilter(c.path, c.scope, c.dir), c.want) << c.path << " in " << c.scope;
  }
}

TEST(SearchHelpers, LastPathComponentAndHash) {
  const std::pair<const char*, const char*> cases[] = {{"a/b", "b"}, {"a/b/", "b"}, {"b", "b"},
                                                       {"", "."},    {"/", "/"},    {"///", "/"}};
  for (const auto& [path, want] : cases) EXPECT_EQ(getLastPathComponent(path), want) << path;

  EXPECT_EQ(generateRandomHash(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string h = generateRandomHash(4);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    seen.insert(h);
  }
  EXPECT_GT(seen.size(), 40u);  // 36^4 values: repeats among 50 draws are rare
}

TEST(SearchHelpers, LowerCase) {
  // Every ASCII byte against the C locale's rule, at every offset of the eight-byte steps.
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii.push_back(static_cast<char>(c));
  for (size_t skip = 0; skip < 9; ++skip) {
    std::string text = ascii.substr(skip) + ascii.substr(0, skip);
    std::string want = text;
    for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(toLower(text), want) << skip;
  }
  const std::pair<std::string, std::string> cases[] = {
      {"My-Cat.JPG", "my-cat.jpg"},
      {"\xC3\x84PFEL \xC3\x9C"
       "BER",
       "\xC3\xA4pfel \xC3\xBC"
       "ber"},                                                   // ÄPFEL ÜBER
      {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},  // ΣΟΦ
      {"\xC8\xBA", "\xE2\xB1\xA5"},                              // Ⱥ lowers to a longer encoding
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},  // bytes that are not UTF-8 stay
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(toLower(in), want) << in;
}

// Names of every length up to a few vector widths with the term at every place, in mixed case,
// beside text beyond ASCII, against lowering both and looking for the term.
TEST(SearchHelpers, TermFoundAtEveryPlace) {
  const std::vector<std::string> terms = {"q", "Qz", "hoLIday", "a-b.c", "\xC3\xA4Q"};
  const std::vector<std::string> fillers = {"x", "X", "\xC3\xA9", ";"};
  SearchOptions opts = ParseSearch("q");
  for (const std::string& term : terms) {
    for (const std::string& filler : fillers) {
      for (size_t len = 0; len < 80; len += 3) {
        for (size_t at = 0; at <= len; at += 5) {
          std::string name;
          for (size_t i = 0; i < len; ++i) name += i == at ? term : filler;
          if (at == len) name += term;
          // The term itself, and near misses whose first or last byte is not there.
          for (const std::string& probe : {term, "#" + term, term + "#"}) {
            const bool want = toLower(name).find(toLower(probe)) != std::string::npos;
            EXPECT_EQ(want, probe == term) << name << " / " << probe;
            auto [got, flags] = containsSearchTerm("/r", "d/" + name, probe, opts, false);
            EXPECT_EQ(got, want) << name << " / " << probe;
            if (filler == ";") continue;  // one name only when the filler does not split it
            // The same name among others in a directory's list.
            auto index = std::make_shared<Index>("/r");
            index->SetDirectoryInfo("d", Directory{{}, "first;" + name + ";last"});
            SearchSessions sessions;
            EXPECT_EQ(Search(*index, probe, "", {1, ""}, sessions).paths.size(), want ? 1u : 0u)
                << name << " / " << probe;
          }
        }
      }
    }
  }
  // Characters beyond ASCII that lower to ASCII letters: İ to i, the Kelvin sign to k.
  EXPECT_TRUE(containsSearchTerm("/r", "\xC4\xB0", "i", opts, false).first);
  EXPECT_TRUE(containsSearchTerm("/r", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xE2\x84\xAA",
                                 "K", opts, false)
                  .first);
  EXPECT_FALSE(
      containsSearchTerm("/r", "\xE2\x84\xAA", "K", ParseSearch("case:exact K"), false).first);
}

TEST(SearchHelpers, ContainsSearchTerm) {
  struct Case {
    const char* query;
    const char* path;
    bool dir;
    bool match;
    TypeFlags flags;
  };
  const Case cases[] = {
      {"Cat", "pets/my-cat.JPG", false, true, {{"image", true}, {"dir", false}}},
      {"case:exact Cat", "pets/my-cat.JPG", false, false, {}},
      {"case:exact cat", "pets/my-cat.JPG", false, true, {{"image", true}, {"dir", false}}},
      {"backup", "old/backup.zip", true, true, {{"archive", true}, {"dir", true}}},
      {"type:folder backup", "old/backup.zip", true, true, {{"archive", true}, {"dir", true}}},
      {"type:file backup", "old/backup.zip", true, false, {{"archive", true}, {"dir", true}}},
      {"type:image cat", "cat.json", false, false, {{"text", true}, {"dir", false}}},
      {"type:image type:file cat", "cat.svg", false, true, {{"image", true}, {"dir", false}}},
      {"type:doc re", "report.pdf", false, true, {{"doc", true}, {"dir", false}}},
      {"type:doc re", "report.DOC", false, false, {{"dir", false}}},
      {"notes", "notes", false, true, {{"dir", false}}},
      {"\xC3\x84PFEL", "obst/gr\xC3\xBCne-\xC3\xA4pfel", false, true, {{"dir", false}}},
      {"case:exact \xC3\x84PFEL", "obst/\xC3\xA4pfel", false, false, {}},
      {"dog", "cat.png", false, false, {}},
      {"/", "/", true, true, {{"dir", true}}},
  };
  for (const Case& c : cases) {
    const SearchOptions opts = ParseSearch(c.query);
    ASSERT_EQ(opts.Terms.size(), 1u) << c.query;
    auto [match, flags] =
        containsSearchTerm("/nonexistent-root", c.path, opts.Terms[0], opts, c.dir);
    EXPECT_EQ(match, c.match) << c.query << " / " << c.path;
    EXPECT_EQ(flags, c.flags) << c.query << " / " << c.path;
  }
}

class SearchTest : public ::testing::Test {
 protected:
  SearchResults run(std::string_view query, std::string_view scope = "") {
    return Search(*index_, query, scope, {1, ""}, sessions_);
  }

  std::shared_ptr<Index> index_ = indexOf({
      {"/", "a.txt;readme;cat"},
      {"cat", "whiskers.png"},
      {"docs", "a.txt;Cat.png;my-cat.JPG;;notes"},
      {"docs/sub", "a.txt"},
      {"docs/sub/deeper", "b.txt"},
      {"docs2", "a.txt;cat.gif"},
      {"other", "a.txt"},
      {"old/backup.zip", ""},
      {"old", "plain"},
  });
  SearchSessions sessions_;
};

TEST_F(SearchTest, Results) {
  struct Case {
    const char* query;
    const char* scope;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"type:image", "", {}},
      {"type:file", "", {}},
      {"", "", {}},
      {"|", "", {}},
      {"nothing-like-this", "", {}},
      {"txt", "docs", {"/a.txt", "sub/a.txt", "sub/deeper/b.txt"}},
      {"txt", "/docs/", {"/a.txt", "sub/a.txt", "sub/deeper/b.txt"}},
      {"docs", "", {"docs/", "docs2/"}},
      {"d", "docs", {"/", "sub/deeper/"}},
      {"sub", "docs/sub", {"/"}},
      {"Cat", "docs", {"/Cat.png", "/my-cat.JPG"}},
      {"case:exact Cat", "docs", {"/Cat.png"}},
      {"type:image cat", "", {"docs/Cat.png", "docs/my-cat.JPG", "docs2/cat.gif"}},
      {"type:folder cat", "", {"cat/"}},
      {"type:file cat", "", {"/cat", "docs/Cat.png", "docs/my-cat.JPG", "docs2/cat.gif"}},
      {"cat", "", {"cat/", "/cat", "docs/Cat.png", "docs/my-cat.JPG", "docs2/cat.gif"}},
      {"backup", "", {"old/backup.zip/"}},
      {"a.txt|a.txt", "docs/sub", {"/a.txt", "/a.txt"}},
      {"\"a.txt|b\"", "", {}},
      {"a.txt", "docs/../other", {}},
      {"txt", "doc", {}},
  };
  for (const Case& c : cases) {
    SearchResults got = run(c.query, c.scope);
    EXPECT_THAT(got.paths, UnorderedElementsAreArray(c.want)) << c.query << " in " << c.scope;
    expectShallowFirst(got);
    for (const std::string& path : got.paths) {
      EXPECT_EQ(got.fileTypes.count(path), 1u) << path;
    }
    EXPECT_LE(got.fileTypes.size(), got.paths.size());
  }
}

TEST_F(SearchTest, TypeFlags) {
  SearchResults got = run("cat|backup|notes");
  const std::vector<std::pair<std::string, TypeFlags>> want = {
      {"cat/", {{"dir", true}}},
      {"/cat", {{"dir", false}}},
      {"docs/Cat.png", {{"image", true}, {"dir", false}}},
      {"docs2/cat.gif", {{"image", true}, {"dir", false}}},
      {"old/backup.zip/", {{"archive", true}, {"dir", true}}},
      {"docs/notes", {{"dir", false}}},
  };
  for (const auto& [path, flags] : want) EXPECT_EQ(got.fileTypes[path], flags) << path;
}

TEST_F(SearchTest, StopsAfterMoreThanMaxResults) {
  std::string files;
  for (int i = 0; i < 150; ++i) files += "m-" + std::to_string(i) + ".txt;";
  index_->SetDirectoryInfo("many", Directory{{}, files});
  index_->SetDirectoryInfo("many/deep", Directory{{}, files});
  EXPECT_EQ(run("m-").paths.size(), 101u);
  // A second term's pass ends before its first candidate.
  EXPECT_EQ(run("m-|m-").paths.size(), 101u);
  EXPECT_EQ(run("m-1").paths.size(), 101u);
  EXPECT_EQ(run("m-14", "many/deep").paths.size(), 11u);
}

// A table far larger than one gathering of entries: every entry is visited once, whatever its
// bucket, and every name of it is looked at.
TEST(SearchWalk, EveryEntryOfALargeTableOnce) {
  std::vector<std::pair<std::string, std::string>> entries = {{"/", ""}};
  std::vector<std::string> want;
  for (int d = 0; d < 5000; ++d) {
    const std::string key = "d" + std::to_string(d);
    std::string files = "a.txt;b.txt";
    if (d % 97 == 0) {
      files += ";found-" + std::to_string(d);
      want.push_back(key + "/found-" + std::to_string(d));
    }
    entries.emplace_back(key, files);
  }
  std::shared_ptr<Index> index = indexOf(entries);
  SearchSessions sessions;
  EXPECT_THAT(Search(*index, "found", "", {1, ""}, sessions).paths,
              UnorderedElementsAreArray(want));
  // Every directory's own name, and nothing twice.
  EXPECT_EQ(Search(*index, "d", "", {1, ""}, sessions).paths.size(), 101u);
  std::vector<std::string> dirs = Search(*index, "d4999|d0", "", {1, ""}, sessions).paths;
  EXPECT_THAT(dirs, UnorderedElementsAreArray({"d4999/", "d0/"}));
}

// Stored descriptions share the index but are no directory entries: never a search result.
TEST_F(SearchTest, StoredDescriptionsAreNotSearched) {
  FileInfo info;
  info.Name = "secret-described.txt";
  ASSERT_TRUE(index_->UpdateFileMetadata("docs/secret-described.txt", info));
  ASSERT_TRUE(index_->UpdateFileMetadata("described-dir", info));
  EXPECT_THAT(run("described").paths, IsEmpty());
}

// Sizes come from the host file system at the index root joined with each entry's location.
TEST(SearchSizes, LargerAndSmallerThan) {
  testing::TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  auto sized = [&](const std::string& rel, off_t size) {
    int fd = ::open(tree.at(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  };
  tree.dir("media");
  sized("media/big.bin", 1000001);
  sized("media/exact.bin", 1000000);
  sized("small.bin", 10);
  sized("media/huge.bin", 60000000);
  auto index = std::make_shared<Index>(tree.root());
  Indexer indexer(index, 2);
  ASSERT_TRUE(indexer.RunOnce().ok());
  {
    // A name the indexer saw that is gone by the time of the search: its size reads as 0.
    sync::WriterLock lock(index->mu);
    index->Directories["media"].Files += ";ghost.bin";
  }
  SearchSessions sessions;
  auto paths = [&](std::string_view query) {
    return Search(*index, query, "", {7, ""}, sessions).paths;
  };
  EXPECT_THAT(paths("type:largerThan=1 bin"),
              UnorderedElementsAreArray({"media/big.bin", "media/huge.bin"}));
  EXPECT_THAT(paths("type:largerThan=50 bin"), ElementsAre("media/huge.bin"));
  EXPECT_THAT(paths("type:smallerThan=1 bin"),
              UnorderedElementsAreArray({"/small.bin", "media/ghost.bin"}));
  EXPECT_THAT(paths("type:largerThan=1 type:smallerThan=2 .bin"), ElementsAre("media/big.bin"));
  // Bounds beyond the byte range compare without overflowing.
  EXPECT_THAT(paths("type:largerThan=9223372036854775807 bin"), IsEmpty());
  EXPECT_THAT(paths("type:smallerThan=-9223372036854775807 bin"), IsEmpty());
  // A directory's own size is that of its directory entry, far below a megabyte.
  EXPECT_THAT(paths("type:smallerThan=1 type:folder media"), ElementsAre("media/"));
}

// The tests below hold the index's lock so that searches queue on it; the session table tells
// when a search has begun. Each search that passes the lock sees a large index.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string files;
    for (int i = 0; i < 500; ++i) files += "f-" + std::to_string(i) + ".txt;";
    for (int d = 0; d < 200; ++d) index_->SetDirectoryInfo("d" + std::to_string(d), {{}, files});
  }

  // Starts a search for query on another thread; its results go to *out.
  std::thread start(const SessionKey& key, std::string query, SearchResults* out) {
    return std::thread([this, key, query = std::move(query), out] {
      *out = Search(*index_, query, "", key, sessions_);
    });
  }

  void waitForBegun(uint64_t n) {
    while (sessions_.begun() < n) std::this_thread::yield();
  }

  std::shared_ptr<Index> index_ = indexOf({});
  SearchSessions sessions_;
};

TEST_F(SessionTest, NewerSearchOfTheSameSessionEndsTheOlder) {
  struct Case {
    const char* name;
    SessionKey first, second;
    bool first_superseded;
  };
  const Case cases[] = {
      {"same user and identifier", {1, "tab-1"}, {1, "tab-1"}, true},
      {"same identifier, other user", {1, "tab-1"}, {2, "tab-1"}, false},
      {"same user, other identifier", {1, "tab-1"}, {1, "tab-2"}, false},
      {"no identifier", {1, ""}, {1, ""}, false},
      {"no identifier, other user", {1, ""}, {2, ""}, false},
  };
  for (const Case& c : cases) {
    SearchResults first, second;
    std::thread a, b;
    {
      sync::WriterLock hold(index_->mu);
      const uint64_t before = sessions_.begun();
      a = start(c.first, "f-1.txt", &first);
      waitForBegun(before + 1);
      b = start(c.second, "f-1.txt", &second);
      waitForBegun(before + 2);
    }
    a.join();
    b.join();
    EXPECT_EQ(second.paths.size(), 101u) << c.name;
    if (c.first_superseded) {
      EXPECT_THAT(first.paths, IsEmpty()) << c.name;
      EXPECT_THAT(first.fileTypes, IsEmpty()) << c.name;
    } else {
      EXPECT_EQ(first.paths.size(), 101u) << c.name;
    }
  }
}

// A search is abandoned in the middle of a pass, not only before it: the first search here
// runs many long passes (a rare term, so nothing stops them early) while it is superseded.
TEST_F(SessionTest, SupersededWhileItRuns) {
  const SessionKey key{3, "tab"};
  std::string query = "no-such-name";
  for (int i = 0; i < 2000; ++i) query += "|no-such-name";
  SearchResults first;
  std::thread a = start(key, query, &first);
  waitForBegun(1);
  // Wait until a pass holds the lock, then begin a newer search of the same session.
  for (;;) {
    if (!index_->mu.try_lock()) break;
    index_->mu.unlock();
    std::this_thread::yield();
  }
  SearchResults second = Search(*index_, "f-7.txt", "d1", key, sessions_);
  a.join();
  EXPECT_THAT(first.paths, IsEmpty());
  EXPECT_THAT(second.paths, ElementsAre("/f-7.txt"));
  // Both have ended: the session has no entry left.
  EXPECT_EQ(sessions_.CurrentHash(key), "");
  EXPECT_EQ(sessions_.size(), 0u);
}

// Searches read the index side by side: while one is held in the middle of its walk (its
// result filter waits), another search runs from start to end.
TEST_F(SessionTest, SearchesRunSideBySide) {
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_call{true};
  const ResultFilter wait_once = [&](const std::string&, bool) {
    if (first_call.exchange(false)) {
      inside.set_value();
      released.wait();
    }
    return true;
  };
  SearchResults held;
  std::thread a([&] { held = Search(*index_, "f-1.txt", "", {1, "tab-1"}, sessions_, wait_once); });
  inside.get_future().wait();
  std::future<SearchResults> other = std::async(std::launch::async, [&] {
    return Search(*index_, "f-2.txt", "", {2, "tab-1"}, sessions_);
  });
  const bool finished = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  a.join();
  EXPECT_TRUE(finished) << "the second search waited for the first one";
  EXPECT_EQ(other.get().paths.size(), 101u);
  EXPECT_EQ(held.paths.size(), 101u);
  EXPECT_EQ(sessions_.size(), 0u);
}

// Every client may name new sessions; what they leave behind must not pile up.
TEST(SearchSessionsTest, EntriesGoWhenTheirSearchesEnd) {
  auto index = std::make_shared<Index>("/r");
  index->SetDirectoryInfo("d", Directory{{}, "a.txt;b.txt"});
  SearchSessions sessions;
  for (int i = 0; i < 1000; ++i) {
    const SessionKey key{static_cast<uint64_t>(i % 7), std::string(100, 'x') + std::to_string(i)};
    EXPECT_EQ(Search(*index, "a", "", key, sessions).paths.size(), 1u);
  }
  EXPECT_EQ(sessions.size(), 0u);
}

TEST(SearchSessionsTest, SupersededSearchLeavesTheNewerEntry) {
  SearchSessions sessions;
  const SessionKey key{1, "tab"};
  std::optional<SearchSessions::Ticket> older(sessions.Begin(key, "aaaa"));
  std::optional<SearchSessions::Ticket> newer(sessions.Begin(key, "bbbb"));
  EXPECT_FALSE(older->current());
  EXPECT_TRUE(newer->current());
  older.reset();
  EXPECT_EQ(sessions.CurrentHash(key), "bbbb");
  EXPECT_TRUE(newer->current());
  // A moved ticket ends once, where it ends up.
  SearchSessions::Ticket moved = std::move(*newer);
  newer.reset();
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(moved.current());
  moved = SearchSessions::Ticket();
  EXPECT_EQ(sessions.size(), 0u);
}

TEST(SearchSessionsTest, TableIsBounded) {
  SearchSessions sessions(2);
  SearchSessions::Ticket a = sessions.Begin({1, "a"}, "1111");
  SearchSessions::Ticket b = sessions.Begin({1, "b"}, "2222");
  // Full: a new session runs untracked, and nothing supersedes it.
  SearchSessions::Ticket c = sessions.Begin({1, "c"}, "3333");
  SearchSessions::Ticket c2 = sessions.Begin({1, "c"}, "4444");
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_TRUE(c.current());
  EXPECT_TRUE(c2.current());
  EXPECT_EQ(sessions.CurrentHash({1, "c"}), "");
  // A session that has an entry is still superseded while the table is full.
  SearchSessions::Ticket a2 = sessions.Begin({1, "a"}, "5555");
  EXPECT_FALSE(a.current());
  EXPECT_TRUE(a2.current());
  EXPECT_EQ(sessions.size(), 2u);
}

}  // namespace
}  // namespace quenlow::files
