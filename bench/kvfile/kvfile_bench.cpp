// kvfile against LMDB and SQLite on the same work, in one run:
//   PointRead     random point reads over 1,000,000 keys (16-byte keys, 100-byte values)
//   BulkInsert    1,000,000 keys inserted in one transaction
//   DurableCommit 10,000 transactions of one put each, each flushed to disk
// and at the end the ratio of kvfile's rate to each peer's.
//
// Point reads are then compared with LMDB once more in alternating rounds (ROUNDS, default 9, 0 skips them:
// one pass of all keys through each store, the order swapped every round, both files loaded and
// mapped once before), and the median of the per-round ratios is printed with the machine's
// hardware threads and load average: on a loaded machine a single pass of each says little.
//
// Files go to $QUENLOW_BENCH_DIR (default: the system's temporary directory).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/storage/kvfile/db.h"

namespace {

namespace fs = std::filesystem;
using quenlow::Error;
using quenlow::kvfile::DB;
using quenlow::kvfile::Tx;

constexpr size_t kKeys = 1'000'000;
// Must not exceed kKeys: the commit benchmarks take keys[0] to keys[kCommits - 1] from the shared
// key list.
constexpr size_t kCommits = 10'000;
constexpr size_t kValueSize = 100;

// Ends the process from any depth, so code after a check that calls Die can rely on the check
// having passed.
void Die(const std::string& what) {
  fmt::print(stderr, "kvfile_bench: {}\n", what);
  std::exit(1);
}

// 16-byte random keys (distinct with overwhelming odds) in insertion order, and a shuffled copy
// for lookups.
struct Data {
  std::vector<std::string> keys, lookups;
  std::string value = std::string(kValueSize, 'v');
  Data() {
    // The fixed seed makes the generated keys repeat from run to run, and every store is given the
    // same ones.
    std::mt19937_64 rng(42);
    keys.reserve(kKeys);
    for (size_t i = 0; i < kKeys; ++i) {
      // Keys are raw bytes and may hold zeros, so each store below is given the length along with
      // the pointer.
      std::string k(16, '\0');
      uint64_t a = rng(), b = rng();
      memcpy(k.data(), &a, 8);
      memcpy(k.data() + 8, &b, 8);
      keys.push_back(std::move(k));
    }
    lookups = keys;
    std::shuffle(lookups.begin(), lookups.end(), rng);
  }
};
// Built on the first call. main makes that call before any benchmark starts, which keeps key
// generation out of the timed loops.
const Data& data() {
  static const Data d;
  return d;
}

// The process id in the name separates runs that share a base directory, while repeated calls
// within one run give the same path. That is how main can remove everything with one call at the
// end.
fs::path Dir() {
  const char* env = std::getenv("QUENLOW_BENCH_DIR");
  fs::path base = env ? fs::path(env) : fs::temp_directory_path();
  fs::path dir = base / fmt::format("kvfile-bench-{}", getpid());
  fs::create_directories(dir);
  return dir;
}
// Gives a path at which nothing exists. remove_all handles both shapes used here: a single file,
// and the directory that LMDB keeps its files in.
fs::path Fresh(const std::string& name) {
  fs::path p = Dir() / name;
  fs::remove_all(p);
  return p;
}

// ---- kvfile ----

std::unique_ptr<DB> KvOpen(const fs::path& p) {
  auto db = DB::Open(p.string(), 0600, {});
  if (!db.ok()) Die(db.error().message());
  return std::move(*db);
}

// All the puts share one Update call, which makes the load a single transaction. A failed bucket
// creation or Put leaves the callback at once with its error, and the check after Update ends the
// run.
void KvLoad(DB& db) {
  Error e = db.Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucketIfNotExists("bench");
    if (!b.ok()) return b.error();
    for (const auto& k : data().keys) {
      if (Error e = (*b)->Put(k, data().value); !e.ok()) return e;
    }
    return {};
  });
  if (!e.ok()) Die(e.message());
}

// ---- LMDB ----

struct Lmdb {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  explicit Lmdb(const fs::path& p) {
    fs::create_directories(p);
    Check(mdb_env_create(&env));
    // The map size is LMDB's upper limit on the database, here 8 GiB. The load needs far less:
    // 1,000,000 keys of 16 + 100 bytes are 116 MB before page overhead.
    Check(mdb_env_set_mapsize(env, size_t(8) << 30));
    // With no flags set, LMDB flushes to disk on each commit, which DurableCommit depends on.
    // MDB_NOSYNC or a similar flag would make that comparison meaningless.
    Check(mdb_env_open(env, p.c_str(), 0, 0600));
    MDB_txn* txn;
    Check(mdb_txn_begin(env, nullptr, 0, &txn));
    // The null name selects the environment's unnamed main database. Once this transaction
    // commits, the handle stays valid for later transactions, so it is opened only here.
    Check(mdb_dbi_open(txn, nullptr, 0, &dbi));
    Check(mdb_txn_commit(txn));
  }
  ~Lmdb() { mdb_env_close(env); }
  static void Check(int rc) {
    if (rc != 0) Die(mdb_strerror(rc));
  }
  // MDB_val holds non-const pointers even for input, hence the casts; mdb_put only reads these
  // bytes. The caller owns the transaction, which lets Load put a million keys in one and
  // DurableCommit a single key in each.
  void Put(MDB_txn* txn, const std::string& k, const std::string& v) {
    MDB_val key{k.size(), const_cast<char*>(k.data())}, val{v.size(), const_cast<char*>(v.data())};
    Check(mdb_put(txn, dbi, &key, &val, 0));
  }
  void Load() {
    MDB_txn* txn;
    Check(mdb_txn_begin(env, nullptr, 0, &txn));
    for (const auto& k : data().keys) Put(txn, k, data().value);
    Check(mdb_txn_commit(txn));
  }
};

// ---- SQLite ----

struct Sqlite {
  sqlite3* db = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* get = nullptr;
  explicit Sqlite(const fs::path& p) {
    if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) Die("sqlite open");
    // WAL with full synchronisation: one flush per commit, durable.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    // WITHOUT ROWID keeps the rows in the primary key's own tree. A lookup by k then descends one
    // tree, instead of an index followed by the table.
    Exec("CREATE TABLE IF NOT EXISTS kv (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
    // Preparing compiles against the schema, so the table has to exist first. Both statements are
    // then reused for every key, which keeps SQL parsing out of the timed loops.
    Prepare("INSERT OR REPLACE INTO kv (k, v) VALUES (?, ?)", &put);
    Prepare("SELECT v FROM kv WHERE k = ?", &get);
  }
  // Statements go before the connection: sqlite3_close refuses to close while any are still
  // unfinalized.
  ~Sqlite() {
    sqlite3_finalize(put);
    sqlite3_finalize(get);
    sqlite3_close(db);
  }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Die(err ? err : sql);
  }
  void Prepare(const char* sql, sqlite3_stmt** st) {
    if (sqlite3_prepare_v2(db, sql, -1, st, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
  }
  // SQLITE_STATIC makes SQLite use the caller's bytes without copying them, so k and v must stay
  // alive until the step is done. Outside BEGIN and COMMIT each call is a transaction of its own,
  // committed within sqlite3_step.
  void Put(const std::string& k, const std::string& v) {
    sqlite3_bind_blob(put, 1, k.data(), int(k.size()), SQLITE_STATIC);
    sqlite3_bind_blob(put, 2, v.data(), int(v.size()), SQLITE_STATIC);
    if (sqlite3_step(put) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    // A statement must be reset before it can take new bindings for the next key.
    sqlite3_reset(put);
  }
  void Load() {
    // Without an explicit transaction each of the 1,000,000 inserts would commit, and flush,
    // separately.
    Exec("BEGIN");
    for (const auto& k : data().keys) Put(k, data().value);
    Exec("COMMIT");
  }
};

// ---- point reads ----

// One pass of every lookup key in one read transaction; the number found.
size_t KvReadAll(DB& db) {
  size_t found = 0;
  Error e = db.View([&](Tx& tx) -> Error {
    // The bucket is the one KvLoad creates, so the store has to be loaded before it is read.
    auto* b = tx.Bucket("bench");
    for (const auto& k : data().lookups) found += b->Get(k).has_value();
    return {};
  });
  if (!e.ok()) Die(e.message());
  return found;
}

size_t LmdbReadAll(Lmdb& db) {
  size_t found = 0;
  MDB_txn* txn;
  Lmdb::Check(mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn));
  for (const auto& k : data().lookups) {
    // On success LMDB points val into its memory map, so the value's bytes are not copied out.
    MDB_val key{k.size(), const_cast<char*>(k.data())}, val;
    found += mdb_get(txn, db.dbi, &key, &val) == 0;
  }
  // A read-only transaction has nothing to commit; aborting it releases its snapshot.
  mdb_txn_abort(txn);
  return found;
}

void BM_PointRead_kvfile(benchmark::State& state) {
  auto db = KvOpen(Fresh("read.kvfile"));
  KvLoad(*db);
  size_t found = 0;
  for (auto _ : state) found += KvReadAll(*db);
  // found adds up over all iterations: 3 passes must give 3,000,000. A store that misses keys
  // therefore cannot post a rate.
  if (found != state.iterations() * kKeys) Die("kvfile: keys missing");
  // This count is what makes the library report items_per_second, the counter RatioReporter
  // collects.
  state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

void BM_PointRead_lmdb(benchmark::State& state) {
  Lmdb db(Fresh("read.lmdb"));
  db.Load();
  size_t found = 0;
  for (auto _ : state) found += LmdbReadAll(db);
  if (found != state.iterations() * kKeys) Die("lmdb: keys missing");
  state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

void BM_PointRead_sqlite(benchmark::State& state) {
  Sqlite db(Fresh("read.sqlite"));
  db.Load();
  size_t found = 0;
  for (auto _ : state) {
    // One transaction around the pass matches the other two stores; otherwise every SELECT would
    // open and close a read transaction of its own.
    db.Exec("BEGIN");
    for (const auto& k : data().lookups) {
      sqlite3_bind_blob(db.get, 1, k.data(), int(k.size()), SQLITE_STATIC);
      found += sqlite3_step(db.get) == SQLITE_ROW;
      sqlite3_reset(db.get);
    }
    db.Exec("COMMIT");
  }
  if (found != state.iterations() * kKeys) Die("sqlite: keys missing");
  state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

// ---- bulk insert ----

void BM_BulkInsert_kvfile(benchmark::State& state) {
  for (auto _ : state) {
    // Deleting the previous file and opening an empty store are left out of the time. The store is
    // destroyed at the end of the loop body, after timing has resumed, so that part does count.
    state.PauseTiming();
    auto db = KvOpen(Fresh("bulk.kvfile"));
    state.ResumeTiming();
    KvLoad(*db);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

void BM_BulkInsert_lmdb(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Lmdb>(Fresh("bulk.lmdb"));
    state.ResumeTiming();
    db->Load();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

void BM_BulkInsert_sqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Sqlite>(Fresh("bulk.sqlite"));
    state.ResumeTiming();
    db->Load();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

// ---- durable single-put commits ----

void BM_DurableCommit_kvfile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = KvOpen(Fresh("commit.kvfile"));
    // The bucket is created before timing resumes, which leaves exactly one put in each timed
    // transaction.
    if (Error e = db->Update([](Tx& tx) { return tx.CreateBucket("bench").error(); }); !e.ok()) {
      Die(e.message());
    }
    state.ResumeTiming();
    for (size_t i = 0; i < kCommits; ++i) {
      Error e =
          db->Update([&](Tx& tx) { return tx.Bucket("bench")->Put(data().keys[i], data().value); });
      if (!e.ok()) Die(e.message());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kCommits));
}

void BM_DurableCommit_lmdb(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Lmdb>(Fresh("commit.lmdb"));
    state.ResumeTiming();
    // Begin, put and commit are all inside the loop, so every key pays for its own flush.
    for (size_t i = 0; i < kCommits; ++i) {
      MDB_txn* txn;
      Lmdb::Check(mdb_txn_begin(db->env, nullptr, 0, &txn));
      db->Put(txn, data().keys[i], data().value);
      Lmdb::Check(mdb_txn_commit(txn));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kCommits));
}

void BM_DurableCommit_sqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Sqlite>(Fresh("commit.sqlite"));
    state.ResumeTiming();
    // No BEGIN surrounds these puts, so each one commits by itself, and synchronous=FULL flushes
    // the log at each commit.
    for (size_t i = 0; i < kCommits; ++i) db->Put(data().keys[i], data().value);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kCommits));
}

// The fixed count stops the library from choosing its own number of passes. It also adds a suffix
// to the reported name, as in BM_PointRead_kvfile/iterations:3.
BENCHMARK(BM_PointRead_kvfile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PointRead_lmdb)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PointRead_sqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BulkInsert_kvfile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BulkInsert_lmdb)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BulkInsert_sqlite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DurableCommit_kvfile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DurableCommit_lmdb)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DurableCommit_sqlite)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps each run's rate to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The base class still prints the usual table. Runs without an items_per_second counter are
  // passed over.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
    }
  }
  void PrintRatios() const {
    fmt::print(
        "\nkvfile rate / peer rate (target: reads >= 0.9, bulk >= 0.5, commits >= 0.8 "
        "of LMDB)\n");
    for (const char* work : {"PointRead", "BulkInsert", "DurableCommit"}) {
      double kv = Rate(work, "kvfile");
      fmt::print("  {:<14} vs lmdb {:6.2f}x   vs sqlite {:6.2f}x   ({:.0f} ops/s)\n", work,
                 kv / Rate(work, "lmdb"), kv / Rate(work, "sqlite"), kv);
    }
  }

 private:
  // Matches by prefix because reported names carry a suffix: "PointRead" and "lmdb" find
  // BM_PointRead_lmdb/iterations:3. A benchmark that was filtered out has no entry and gives 0.
  double Rate(const std::string& work, const std::string& who) const {
    for (const auto& [name, rate] : rates_) {
      if (name.rfind("BM_" + work + "_" + who, 0) == 0) return rate;
    }
    return 0;
  }
  std::map<std::string, double> rates_;
};

// Sorts its own copy, so the caller's rounds stay in order. The list must not be empty. Nine
// values give the fifth smallest; an even count gives the upper of the two middle ones.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Point reads of kvfile and LMDB in alternating rounds; prints each round and the medians.
void PointReadRounds() {
  const char* env = std::getenv("ROUNDS");
  // atoi turns text that is not a number into 0, so such a value skips the rounds as well.
  const int rounds = env ? std::atoi(env) : 9;
  if (rounds <= 0) return;
  auto kv = KvOpen(Fresh("rounds.kvfile"));
  KvLoad(*kv);
  Lmdb lmdb(Fresh("rounds.lmdb"));
  lmdb.Load();
  // Warm both mappings, so that no round pays the first page faults.
  if (KvReadAll(*kv) != kKeys || LmdbReadAll(lmdb) != kKeys) Die("keys missing");
  // Counts the keys found as well as the time, so a pass that misses any ends the run instead of
  // looking fast.
  auto timed = [](auto&& pass) {
    auto start = std::chrono::steady_clock::now();
    if (pass() != kKeys) Die("keys missing");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> kv_rates, lmdb_rates, ratios;
  fmt::print("\nPoint reads in alternating rounds ({} keys a pass, {} hardware threads)\n",
             kKeys, std::thread::hardware_concurrency());
  for (int round = 0; round < rounds; ++round) {
    double kv_s, lmdb_s;
    // Swapping who goes first spreads any effect of running second, such as cache contents or a
    // drift in machine load, over both stores.
    if (round % 2 == 0) {
      kv_s = timed([&] { return KvReadAll(*kv); });
      lmdb_s = timed([&] { return LmdbReadAll(lmdb); });
    } else {
      lmdb_s = timed([&] { return LmdbReadAll(lmdb); });
      kv_s = timed([&] { return KvReadAll(*kv); });
    }
    kv_rates.push_back(kKeys / kv_s);
    lmdb_rates.push_back(kKeys / lmdb_s);
    // Time over time, with LMDB on top, equals kvfile's rate over LMDB's. If kvfile takes 0.20 s
    // and LMDB 0.18 s, the rates are 5,000,000 and 5,555,556 reads/s and the ratio is 0.90.
    ratios.push_back(lmdb_s / kv_s);
    fmt::print("  round {}: kvfile {:.0f} reads/s, lmdb {:.0f} reads/s, ratio {:.2f}\n", round + 1,
               kv_rates.back(), lmdb_rates.back(), ratios.back());
  }
  double load[3] = {0, 0, 0};
  // A load average is never negative, so -1 shows that the figures could not be read.
  if (getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
  fmt::print(
      "  median: kvfile {:.0f} reads/s, lmdb {:.0f} reads/s, median per-round ratio {:.2f} "
      "(target >= 0.9); load average {:.2f} {:.2f} {:.2f}\n",
      Median(kv_rates), Median(lmdb_rates), Median(ratios), load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv before anything runs.
  benchmark::Initialize(&argc, argv);
  (void)data();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The reporter has its rates only after the benchmarks have run.
  reporter.PrintRatios();
  PointReadRounds();
  // The stores were locals of the functions above and are gone by now, so their directory can be
  // removed. With the error code, a failed removal does not throw.
  std::error_code ec;
  fs::remove_all(Dir(), ec);
  benchmark::Shutdown();
  return 0;
}
