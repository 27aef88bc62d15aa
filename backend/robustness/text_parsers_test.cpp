// The small text languages read from users and configuration: durations, search lines, shell
// and Windows command lines, variable references and paths.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "backend/files/conditions.h"
#include "backend/robustness/exercise.h"
#include "backend/runner/commands.h"
#include "backend/runner/parser.h"
#include "backend/settings/settings.h"
#include "platform/duration/duration.h"
#include "platform/fs/path.h"
#include "platform/proc/env.h"
#include "platform/shlex/shlex.h"

namespace quenlow::robustness {
namespace {

// Whatever parses formats to text that parses back to the same duration.
TEST(TextParsers, Duration) {
  // The two long seeds are the largest and smallest counts of nanoseconds a signed 64-bit integer
  // holds, 2^63-1 and -2^63, so mutations start right at the overflow edge on both sides.
  Exercise("duration::Parse", 401,
           {"1h30m0.5s", "-1.5h", "300ms", "2562047h47m16.854775807s", "-2562047h47m16.854775808s",
            "1\xc2\xb5s", "0", ".5s", "5.s"},
           [](const std::string& in) {
             Result<std::chrono::nanoseconds> d = duration::Parse(in);
             if (!d.ok()) {
               EXPECT_FALSE(d.error().message().empty());
               return;
             }
             Result<std::chrono::nanoseconds> back = duration::Parse(duration::Format(*d));
             ASSERT_TRUE(back.ok()) << duration::Format(*d);
             // Counts are compared, not text, because one duration has several spellings: 1.5h and
             // 90m are equal.
             EXPECT_EQ(back->count(), d->count()) << in;
           });
}

TEST(TextParsers, ParseSearch) {
  // The smaller= value in the second seed has 20 digits and exceeds the unsigned 64-bit maximum of
  // 18446744073709551615, so size parsing starts from an overflowing number.
  Exercise("files::ParseSearch", 402,
           {"type:image cat|dog", "case:exact type:larger=10 type:smaller=99999999999999999999 x",
            "type:audio type:video type:doc type:dir type:archive a|b||c"},
           [](const std::string& in) {
             files::SearchOptions o = files::ParseSearch(in);
             // The exact condition must be present whatever the input says, so code reading the
             // options can rely on finding the key.
             EXPECT_TRUE(o.Conditions.count("exact")) << in;
             (void)files::toInt(in);
             (void)files::updateSize(in);
           });
}

TEST(TextParsers, ShlexSplit) {
  // The seeds include a trailing backslash and quotes left open, the places where a splitter runs
  // out of input in the middle of a construct.
  Exercise("shlex::Split", 403,
           {R"(echo "a b" 'c d' e\ f "g\"h" # comment)", R"(a\)", R"("unterminated)", "'x"},
           [](const std::string& in) {
             Result<std::vector<std::string>> w = shlex::Split(in);
             if (!w.ok()) {
               EXPECT_FALSE(w.error().message().empty());
             }
           });
}

// Hook command lines, cut with and without a shell prefix and by the Windows rules.
TEST(TextParsers, CommandLines) {
  settings::Settings direct;
  settings::Settings shell;
  shell.Shell = std::vector<std::string>{"/bin/sh", "-c"};
  // The third seed holds Unicode spaces: an em space, a no-break space and an ideographic space.
  // Its literal is split before arg because a hex escape takes every hex digit that follows, and
  // the a would be read as part of \xa0.
  Exercise("runner command lines", 404,
           {R"(echo "$FILE" 'x y' z)", R"(C:\Program Files\x.exe "a ""b"" c" d\"e)",
            "\xe2\x80\x83tool\xc2\xa0" "arg\xe3\x80\x80", "   "},
           [&](const std::string& in) {
             for (const settings::Settings* s : {&direct, &shell}) {
               Result<std::vector<std::string>> w = runner::ParseCommand(*s, in);
               if (w.ok()) {
                 // Success promises at least one word, so a caller may take the first as the
                 // program. A blank line must therefore come back as an error unless a shell
                 // prefix supplies words.
                 EXPECT_FALSE(w->empty());
               } else {
                 EXPECT_FALSE(w.error().message().empty());
               }
             }
             Result<runner::ProgramAndArgs> pa = runner::SplitCommandAndArgs(in);
             if (!pa.ok()) {
               EXPECT_FALSE(pa.error().message().empty());
             }
             for (const std::string& word : runner::parseWindowsCommand(in)) {
               EXPECT_FALSE(word.empty());
             }
             std::string_view t = runner::trimWhiteSpace(in);
             EXPECT_LE(t.size(), in.size());
           });
}

// Every name handed to the lookup is a shell identifier.
TEST(TextParsers, ProcExpand) {
  // Runs its checks inside the callback, so each name is tested at the moment it is handed over. A
  // digit is accepted only after the first character: A1 passes, while the 5 of $5 would fail.
  auto lookup = [](std::string_view name) {
    EXPECT_FALSE(name.empty());
    for (size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (i > 0 && c >= '0' && c <= '9');
      EXPECT_TRUE(ok) << name;
    }
    return "<" + std::string(name) + ">";
  };
  Exercise("proc::Expand", 405, {"$HOME/${USER}_x $5 $$ ${} ${a-b} ${open", "${A}${B}$C$"},
           [&](const std::string& in) { (void)proc::Expand(in, lookup); });
}

// Clean is idempotent and a clean absolute path never climbs; Join gives clean paths.
TEST(TextParsers, FsPaths) {
  // The empty seed matters for the check below that Clean returns some text even for empty input.
  Exercise("fs path", 406, {"/a/./b/../../c//d/", "../../x", "a/b/../..", "/..//../", ""},
           [](const std::string& in) {
             std::string c = fs::Clean(in);
             EXPECT_EQ(fs::Clean(c), c) << in;
             EXPECT_FALSE(c.empty());
             // Only absolute paths are checked, because a relative one such as ../../x may have to
             // keep its leading steps.
             if (fs::IsAbs(c)) {
               EXPECT_FALSE(HasDotDotElement(c)) << in;
             }
             // Cuts at a byte count, so the half can end inside a path element or a multi-byte
             // character.
             std::string half = in.substr(0, in.size() / 2);
             std::string j = fs::Join("/base", in);
             EXPECT_EQ(fs::Clean(j), j);
             // This shows that no climbing step is left in the result, not that the result stays
             // under /base: joining ../../x there may clean to /x.
             EXPECT_FALSE(HasDotDotElement(j)) << in;
             (void)fs::Join({half, in, "", half});
             (void)fs::Split(in);
             (void)fs::Base(in);
             (void)fs::Dir(in);
             (void)fs::Ext(in);
           });
}

}  // namespace
}  // namespace quenlow::robustness
