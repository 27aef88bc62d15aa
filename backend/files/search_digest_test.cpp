#include "backend/files/search_digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/files/indexing.h"
#include "backend/files/search.h"
#include "platform/sync/mutex.h"

namespace quenlow::files {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Names of every kind a list holds: upper and lower case, characters beyond ASCII whose lower
// case is ASCII ("İ") or longer than they are ("Ⱥ"), and bytes that are not UTF-8.
const std::vector<std::string> kNames = {
    "Holiday-Photo.JPG", "İstanbul.txt", "ÄÖÜ-grüße.md", "ȺȾ-wide.bin", "bad-\xC3-\xFF.raw",
    "plain.txt",         "a",            "MiXeD-CaSe",   "tab\there",   "x\xE2\x82",
};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out.push_back(';');
    out += name;
  }
  // Long enough to get a digest.
  while (out.size() < NameDigest::kMinBytes) out += ";filler-name.dat";
  return out;
}

// Whether the search's own comparison finds term in name.
bool nameHolds(const std::string& name, const std::string& term, bool exact) {
  SearchOptions options;
  options.Conditions["exact"] = exact;
  return !containsSearchTerm("/nonexistent-root", name, term, options, false).second.empty();
}

// A digest never says "surely not" for a term that a search finds in one of the names: every
// piece of every name (also pieces that begin or end inside a character), as it is and in other
// cases, compared exactly and not.
TEST(NameDigest, HoldsEveryTermASearchFinds) {
  const std::string list = joined(kNames);
  std::shared_ptr<const NameDigest> digest = NameDigest::Of(list);
  ASSERT_NE(digest, nullptr);
  int found = 0;
  for (const std::string& name : kNames) {
    for (size_t at = 0; at < name.size(); ++at) {
      for (size_t n = 1; at + n <= name.size(); ++n) {
        const std::string piece = name.substr(at, n);
        std::string upper = piece;
        for (char& c : upper) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
        }
        for (const std::string& term : {piece, toLower(piece), upper}) {
          for (bool exact : {true, false}) {
            if (!nameHolds(name, term, exact)) continue;
            ++found;
            EXPECT_TRUE(NameDigest::MayHold(digest.get(), list, TermPairs::Of(term, exact)))
                << term << (exact ? " (exact)" : "");
          }
        }
      }
    }
  }
  EXPECT_GT(found, 1000);
  // "İ" lowers to "i" followed by a combining dot: a term of the lowered form is found.
  ASSERT_TRUE(nameHolds("İstanbul.txt", "istanbul", false));
  EXPECT_TRUE(NameDigest::MayHold(digest.get(), list, TermPairs::Of("istanbul", false)));
}

TEST(NameDigest, SaysSurelyNotForWhatNoNameHolds) {
  std::string list;
  for (int i = 0; i < 100; ++i) list += "file-" + std::to_string(1000 + i) + ".txt;";
  std::shared_ptr<const NameDigest> digest = NameDigest::Of(list);
  ASSERT_NE(digest, nullptr);
  EXPECT_FALSE(NameDigest::MayHold(digest.get(), list, TermPairs::Of("holiday", false)));
  EXPECT_FALSE(NameDigest::MayHold(digest.get(), list, TermPairs::Of("HOLIDAY", true)));
  // Terms it cannot check: one byte, and exact terms beyond ASCII.
  EXPECT_TRUE(TermPairs::Of("q", false).none());
  EXPECT_TRUE(NameDigest::MayHold(digest.get(), list, TermPairs::Of("q", false)));
  EXPECT_TRUE(NameDigest::MayHold(digest.get(), list, TermPairs::Of("ünknown", true)));
  // A list of another size than the digest was made for is read as it is.
  EXPECT_TRUE(NameDigest::MayHold(digest.get(), list + ";holiday",
                                  TermPairs::Of("holiday", false)));
  // Without a digest, and for short lists (which get none), the names are read.
  EXPECT_TRUE(NameDigest::MayHold(nullptr, list, TermPairs::Of("holiday", false)));
  EXPECT_EQ(NameDigest::Of("a.txt;b.txt"), nullptr);
  // Widened by a name, it holds that name's pieces too.
  std::shared_ptr<const NameDigest> wider = digest->With({"Holiday.JPG"}, list.size() + 12);
  EXPECT_TRUE(NameDigest::MayHold(wider.get(), list + ";Holiday.JPG",
                                  TermPairs::Of("holiday", false)));
}

// What a search finds does not depend on the digests: the same results with them, without them
// and with digests that lag behind their names.
TEST(NameDigest, SearchFindsTheSameWithAndWithoutDigests) {
  auto index = std::make_shared<Index>("/nonexistent-root");
  const std::string list = joined(kNames);
  for (int d = 0; d < 40; ++d) {
    index->SetDirectoryInfo("d" + std::to_string(d), Directory{{}, d % 3 == 0 ? list : "x.txt"});
  }
  const std::vector<std::string> queries = {
      "holiday",      "HOLIDAY", "case:exact Holiday", "case:exact holiday", "istanbul",
      "İstanbul",     "grüße",   "GRÜSSE",             "ⱥⱦ",                 "bad-\xC3",
      "\xFF",         "mixed-c", "type:image photo",   "tab\th",             "no-such-name",
      "filler|plain",
  };
  SearchSessions sessions;
  auto run = [&](const std::string& q) { return Search(*index, q, "", {1, ""}, sessions).paths; };
  std::vector<std::vector<std::string>> with;
  for (const std::string& q : queries) with.push_back(run(q));
  EXPECT_THAT(run("holiday"), UnorderedElementsAreArray(
                                  {"d0/Holiday-Photo.JPG", "d3/Holiday-Photo.JPG",
                                   "d6/Holiday-Photo.JPG", "d9/Holiday-Photo.JPG",
                                   "d12/Holiday-Photo.JPG", "d15/Holiday-Photo.JPG",
                                   "d18/Holiday-Photo.JPG", "d21/Holiday-Photo.JPG",
                                   "d24/Holiday-Photo.JPG", "d27/Holiday-Photo.JPG",
                                   "d30/Holiday-Photo.JPG", "d33/Holiday-Photo.JPG",
                                   "d36/Holiday-Photo.JPG", "d39/Holiday-Photo.JPG"}));
  {
    sync::WriterLock lock(index->mu);
    for (auto& [key, dir] : index->Directories) dir.digest = nullptr;
  }
  for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(run(queries[i]), with[i]) << queries[i];
  {
    // Names written without their digest: the digest made for the old list is not trusted.
    sync::WriterLock lock(index->mu);
    for (auto& [key, dir] : index->Directories) dir.digest = NameDigest::Of(dir.Files);
    index->Directories["d0"].Files += ";New-Holiday.png";
  }
  EXPECT_THAT(run("new-holiday"), ElementsAre("d0/New-Holiday.png"));
}

// A name that joins a directory's names on its own (putNames) is found: the digest widens.
TEST(NameDigest, NamesThatJoinOneByOneAreFound) {
  auto index = std::make_shared<Index>("/nonexistent-root");
  std::string list;
  for (int i = 0; i < 100; ++i) list += (list.empty() ? "" : ";") + ("file-" + std::to_string(i));
  index->SetDirectoryInfo("/", Directory{{}, list});
  SearchSessions sessions;
  auto run = [&](const std::string& q) { return Search(*index, q, "", {1, ""}, sessions).paths; };
  EXPECT_TRUE(run("holiday").empty());
  NamesOutcome out =
      index->putNames("/", {{"Holiday.jpg", NameState::Kind::kFile, 0}}, index->changeSeq());
  ASSERT_EQ(out.kind, NamesOutcome::Kind::kStored);
  EXPECT_THAT(run("holiday"), ElementsAre("/Holiday.jpg"));
  // Names that leave may stay in the digest; what is found follows the names.
  out = index->putNames("/", {{"file-99", NameState::Kind::kGone, 0}}, index->changeSeq());
  ASSERT_EQ(out.kind, NamesOutcome::Kind::kStored);
  EXPECT_TRUE(run("file-99").empty());
  EXPECT_THAT(run("holiday"), ElementsAre("/Holiday.jpg"));
}

}  // namespace
}  // namespace quenlow::files
