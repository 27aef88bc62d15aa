// check, buckets, dump, get, put, delete, stats: commands on the key-value file itself.
#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "backend/storage/kvfile/check.h"
#include "backend/storage/kvfile/db.h"
#include "backend/storage/kvfile/errors.h"
#include "backend/storage/kvfile/tools/command.h"

namespace quenlow::kvfile::tools {
namespace {

// The server holds the file while it runs; waiting a little longer than a commit is enough to
// tell a busy file from a held one.
constexpr auto kLockTimeout = std::chrono::seconds(1);

// Returns nullptr only after printing the reason, so callers just return 1. The existence check is
// for read-only opens; put must be able to start a new file.
std::unique_ptr<DB> OpenOrReport(const std::string& path, bool read_only, Io& io) {
  if (read_only && !ExistsOrReport(path, io)) return nullptr;
  auto db = DB::Open(path, 0600, {.lock_timeout = kLockTimeout, .read_only = read_only});
  if (!db.ok()) {
    // A lock timeout means another process holds the file, which the in-use message says more
    // plainly than the error's own text.
    const bool held = Is(db.error(), ErrTimeout);
    io.err << fmt::format("{}: {}\n", path, held ? kInUseMessage : db.error().message());
    return nullptr;
  }
  return std::move(*db);
}

// A value for dump: text when every byte is printable, else hex.
std::string Shown(std::string_view v) {
  // One byte outside 0x20..0x7e turns the whole value into hex: "a" followed by a newline shows as
  // 0x610a. An empty value stays text and shows as a pair of quotes.
  bool text = true;
  for (unsigned char c : v) text = text && c >= 0x20 && c < 0x7f;
  if (text) return "\"" + Printable(v) + "\"";
  std::string hex = "0x";
  for (unsigned char c : v) hex += fmt::format("{:02x}", c);
  return hex;
}

// Resolves a bucket path in a transaction; nullptr (and a message) when a part is missing.
Bucket* Resolve(Tx& tx, const std::vector<std::string>& path, Io& io) {
  // Callers must pass at least one part, since an empty path returns nullptr without a message.
  // Returning at the first missing part keeps b non-null whenever the next step dereferences it.
  Bucket* b = nullptr;
  for (size_t i = 0; i < path.size(); ++i) {
    b = i == 0 ? tx.Bucket(path[0]) : b->GetBucket(path[i]);
    if (b == nullptr) {
      io.err << fmt::format("bucket not found: {}\n", Printable(path[i]));
      return nullptr;
    }
  }
  return b;
}

// Problems that Check finds are the command's result and go to out, while an error from View goes
// to err; both give status 1.
int CheckCmd(const std::vector<std::string>& args, Io& io) {
  // The database file counts as an argument, so a command that takes none of its own expects
  // exactly one.
  if (args.size() != 1) return Usage("check", "", io);
  auto db = OpenOrReport(args[0], true, io);
  if (!db) return 1;
  std::vector<std::string> problems;
  Error e = db->View([&](Tx& tx) {
    problems = Check(tx);
    return Error();
  });
  if (!e.ok()) return Fail(e, io);
  for (const auto& p : problems) io.out << p << "\n";
  if (!problems.empty()) {
    io.out << fmt::format("{} problem(s) found\n", problems.size());
    return 1;
  }
  io.out << "OK\n";
  return 0;
}

// Prints a bucket before its children, so "users" comes before "users/index". The prefix already
// ends in a slash.
void ListBuckets(Bucket& b, const std::string& prefix, Io& io) {
  Cursor c = b.Cursor();
  for (auto it = c.First(); it; it = c.Next()) {
    if (!it->is_bucket) continue;
    std::string path = prefix + Printable(it->key);
    io.out << path << "\n";
    // A child that cannot be opened is skipped here; a fault recorded in the transaction comes
    // back as View's error.
    if (Bucket* child = b.GetBucket(it->key)) ListBuckets(*child, path + "/", io);
  }
}

int BucketsCmd(const std::vector<std::string>& args, Io& io) {
  if (args.size() != 1) return Usage("buckets", "", io);
  auto db = OpenOrReport(args[0], true, io);
  if (!db) return 1;
  Error e = db->View([&](Tx& tx) {
    return tx.ForEach([&](std::string_view name, Bucket& b) {
      io.out << Printable(name) << "\n";
      ListBuckets(b, Printable(name) + "/", io);
      return Error();
    });
  });
  return !e.ok() ? Fail(e, io) : 0;
}

// Depth counts nesting levels of two spaces each: at depth 2 a line starts with four spaces. Keys
// and values both go through Shown, so a binary key appears in hex as well.
void DumpBucket(Bucket& b, int depth, Io& io) {
  const std::string indent(size_t(depth) * 2, ' ');
  Cursor c = b.Cursor();
  for (auto it = c.First(); it; it = c.Next()) {
    if (it->is_bucket) {
      io.out << indent << Shown(it->key) << " (bucket)\n";
      if (Bucket* child = b.GetBucket(it->key)) DumpBucket(*child, depth + 1, io);
    } else {
      io.out << indent << Shown(it->key) << ": " << Shown(it->value) << "\n";
    }
  }
}

int DumpCmd(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) return Usage("dump", "[BUCKET...]", io);
  auto db = OpenOrReport(args[0], true, io);
  if (!db) return 1;
  std::vector<std::string> path(args.begin() + 1, args.end());
  bool missing = false;
  Error e = db->View([&](Tx& tx) -> Error {
    if (path.empty()) {
      return tx.ForEach([&](std::string_view name, Bucket& b) {
        io.out << Shown(name) << " (bucket)\n";
        DumpBucket(b, 1, io);
        return Error();
      });
    }
    Bucket* b = Resolve(tx, path, io);
    if (b == nullptr) {
      // Resolve has already printed the message. Returning success keeps Fail from printing a
      // second one, and the flag carries the status out of the lambda.
      missing = true;
      return {};
    }
    // Starts at the margin, because the named bucket gets no heading line of its own.
    DumpBucket(*b, 0, io);
    return {};
  });
  if (!e.ok()) return Fail(e, io);
  return missing ? 1 : 0;
}

int GetCmd(const std::vector<std::string>& args, Io& io) {
  // Three is the least: the file, one bucket and the key, since a key always lies in some bucket.
  if (args.size() < 3) return Usage("get", "BUCKET... KEY", io);
  auto db = OpenOrReport(args[0], true, io);
  if (!db) return 1;
  // Everything between the file and the key is the bucket path: {f, users, index, alice} gives
  // {users, index}.
  std::vector<std::string> path(args.begin() + 1, args.end() - 1);
  int status = 0;
  Error e = db->View([&](Tx& tx) -> Error {
    Bucket* b = Resolve(tx, path, io);
    if (b == nullptr) {
      status = 1;
      return {};
    }
    auto v = b->Get(args.back());
    if (!v) {
      io.err << fmt::format("key not found: {}\n", Printable(args.back()));
      status = 1;
      return {};
    }
    // The value goes out raw, not through Printable, so its bytes can be piped on. The newline is
    // added: a two-byte value prints as three bytes.
    io.out << *v << "\n";
    return {};
  });
  if (!e.ok()) return Fail(e, io);
  return status;
}

int PutCmd(const std::vector<std::string>& args, Io& io) {
  // File, one bucket, key and value make four. This also ensures the path below has a part, so b
  // is set before Put uses it.
  if (args.size() < 4) return Usage("put", "BUCKET... KEY VALUE", io);
  auto db = OpenOrReport(args[0], false, io);
  if (!db) return 1;
  std::vector<std::string> path(args.begin() + 1, args.end() - 2);
  Error e = db->Update([&](Tx& tx) -> Error {
    Bucket* b = nullptr;
    // Creating the missing levels and storing the value happen in one Update, so they belong to
    // the same transaction.
    for (size_t i = 0; i < path.size(); ++i) {
      auto next =
          i == 0 ? tx.CreateBucketIfNotExists(path[0]) : b->CreateBucketIfNotExists(path[i]);
      if (!next.ok()) return next.error();
      b = *next;
    }
    return b->Put(args[args.size() - 2], args.back());
  });
  if (!e.ok()) return Fail(e, io);
  // Closing explicitly lets a failed close show in the exit status.
  return !db->Close().ok() ? 1 : 0;
}

int DeleteCmd(const std::vector<std::string>& args, Io& io) {
  if (args.size() < 3) return Usage("delete", "BUCKET... KEY", io);
  auto db = OpenOrReport(args[0], false, io);
  if (!db) return 1;
  std::vector<std::string> path(args.begin() + 1, args.end() - 1);
  int status = 0;
  Error e = db->Update([&](Tx& tx) -> Error {
    // Unlike put, this creates no buckets: a missing part ends the command with status 1 and
    // nothing changed.
    Bucket* b = Resolve(tx, path, io);
    if (b == nullptr) {
      status = 1;
      return {};
    }
    return b->Delete(args.back());
  });
  if (!e.ok()) return Fail(e, io);
  return status;
}

int StatsCmd(const std::vector<std::string>& args, Io& io) {
  if (args.size() != 1) return Usage("stats", "", io);
  auto db = OpenOrReport(args[0], true, io);
  if (!db) return 1;
  Error e = db->View([&](Tx& tx) {
    // Collecting inside one View takes all the figures from the same snapshot.
    Stats s = CollectStats(tx);
    io.out << fmt::format(
        "page size        {}\n"
        "transaction      {}\n"
        "pages in use     {} (high water mark)\n"
        "branch pages     {}\n"
        "leaf pages       {}\n"
        "overflow pages   {}\n"
        "freelist pages   {}\n"
        "free pages       {}\n"
        "buckets          {} ({} inline)\n"
        "keys             {}\n"
        "depth            {}\n",
        s.page_size, s.txid, s.high_water_mark, s.branch_pages, s.leaf_pages, s.overflow_pages,
        s.freelist_pages, s.free_pages, s.buckets, s.inline_buckets, s.keys, s.depth);
    return Error();
  });
  return !e.ok() ? Fail(e, io) : 0;
}

}  // namespace

// The usage strings repeat those the commands pass to Usage, so change both together. Help lists
// commands by name, not in this order, because the registry keeps them in a sorted map.
void RegisterFileCommands(Registry& r) {
  r.Add({"check", "",
         "walks the whole file and reports structural problems; exit status 1 when any", CheckCmd});
  r.Add({"buckets", "", "lists every bucket, nested ones as paths", BucketsCmd});
  r.Add({"dump", "[BUCKET...]", "prints keys and values (text when printable, else hex)",
         DumpCmd});
  r.Add({"get", "BUCKET... KEY", "prints the value of KEY", GetCmd});
  r.Add({"put", "BUCKET... KEY VALUE", "stores VALUE under KEY, creating buckets as needed",
         PutCmd});
  r.Add({"delete", "BUCKET... KEY", "removes KEY", DeleteCmd});
  r.Add({"stats", "", "page counts by type, free pages, depth", StatsCmd});
}

}  // namespace quenlow::kvfile::tools
