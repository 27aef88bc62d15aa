/*
 * Turns literal bytes and streams of stored or deflated data into one ordered output, compressing
 * blocks on pool workers where possible. Literal, Begin, Write and End append items to a queue;
 * blocks may finish in any order, but Drain writes from the front, on the calling thread, so
 * output follows queue order. Deflated blocks carry the preceding input as a dictionary and join
 * into one Deflate stream. Begin must come before Write and End, and Flush after the last End, or
 * queued output may stay unwritten. The first error is kept in err_ and returned by later calls.
 */
#include "platform/archive/block_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace quenlow::archive {
namespace {

// Deflate matches reach back at most 32 KiB, so a longer dictionary would gain nothing.
constexpr size_t kWindowSize = 32 * 1024;
// Literal and end items are small, but a zip of empty files is nothing but them: bound them too.
constexpr size_t kMaxQueuedItems = 4096;
// Handing a block to a worker costs more than compressing a tiny one (or summing a short stored
// one) right away; small files would otherwise be slower with threads than without.
constexpr size_t kInlineDeflateLimit = 4 * 1024;
// Summing is much cheaper than compressing, hence the higher limit: a 20 KiB block goes to a
// worker if deflated but is summed at once if stored.
constexpr size_t kInlineStoreLimit = 64 * 1024;

}  // namespace

// A queue entry, held by pointer so that its address stays valid for a worker while queue_
// changes. Between posting and done, the worker alone may touch a block's fields.
struct BlockCompressor::Item {
  enum class Kind { kLiteral, kBlock, kEnd };
  Kind kind = Kind::kLiteral;
  // Literal: the bytes. Block: the input, replaced by the output once done.
  std::string data;
  // The input just before this block in its stream, at most 32 KiB; empty for a stream's first
  // block and for stored blocks.
  std::string dict;
  Mode mode = Mode::kStore;
  bool last = false;
  // Kept apart because data is replaced by the output, while combining the checksums needs the
  // input's length.
  size_t in_len = 0;
  uint32_t crc = 0;
  Error err;
  // Set by the worker once data holds the output. Read and written only through isDone and
  // markDone, under BlockCompressor::mu_ (the analysis cannot name that lock from here).
  bool done = false;
  EndFn end;
};

// One raw-Deflate z_stream, reset for every block.
class BlockCompressor::Deflater {
 public:
  explicit Deflater(int level) {
    // Negative window bits select raw Deflate, without zlib's header and checksum, with a window
    // of 2^15 bytes.
    ok_ = deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&zs_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Error Compress(const std::string& in, const std::string& dict, bool last, std::string* out) {
    if (!ok_) return Error::New("deflate: cannot initialise the compressor");
    // The reset has to come before the dictionary is set. It also drops all state of the previous
    // block, so the output does not depend on which thread's deflater is used.
    if (deflateReset(&zs_) != Z_OK) return Error::New("deflate: reset failed");
    if (!dict.empty() && deflateSetDictionary(&zs_, reinterpret_cast<const Bytef*>(dict.data()),
                                              static_cast<uInt>(dict.size())) != Z_OK) {
      return Error::New("deflate: setting the dictionary failed");
    }
    // deflateBound covers a single finishing call; a sync flush can need more, hence the spare
    // bytes here and the doubling in the loop.
    out->resize(deflateBound(&zs_, in.size()) + 64);
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    size_t produced = 0;
    // A sync flush ends on a byte boundary without closing the stream, so the next block's output
    // can simply follow. Z_FINISH marks the end of the stream.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      if (produced == out->size()) out->resize(out->size() * 2);
      zs_.next_out = reinterpret_cast<Bytef*>(out->data() + produced);
      zs_.avail_out = static_cast<uInt>(out->size() - produced);
      int rc = deflate(&zs_, flush);
      produced = out->size() - zs_.avail_out;
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR means that this round could make no progress, which zlib does not treat as
      // fatal.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Error::New("deflate: compression failed");
      // A sync flush is complete once deflate stops filling the whole output buffer.
      if (!last && zs_.avail_in == 0 && zs_.avail_out != 0) break;
    }
    out->resize(produced);
    return {};
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

BlockCompressor::BlockCompressor(io::Writer& out, sync::ThreadPool* pool, int level)
    : out_(out), level_(level) {
  if (pool != nullptr && pool->threads() > 1) {
    lane_ = std::make_unique<sync::ThreadPool::Lane>(*pool);
    // Bounds memory when the output is slower than the input: with 4 threads, Drain leaves at most
    // 10 blocks queued before it waits for the front one.
    max_blocks_ = pool->threads() * 2 + 2;
  }
}

BlockCompressor::~BlockCompressor() {
  // Blocks not started are dropped; those being compressed still refer to queue_'s items.
  lane_.reset();
}

BlockCompressor::Deflater& BlockCompressor::workerDeflater(int level) {
  // Each worker keeps one deflater (its buffers take a few hundred KiB) for the levels it meets,
  // instead of making one per block.
  thread_local std::vector<std::pair<int, std::unique_ptr<Deflater>>> deflaters;
  for (auto& [l, d] : deflaters) {
    if (l == level) return *d;
  }
  // The vector holds pointers, so the returned reference stays valid when another level is added
  // later.
  deflaters.emplace_back(level, std::make_unique<Deflater>(level));
  return *deflaters.back().second;
}

void BlockCompressor::Compress(Item& item, Deflater* deflater) {
  // Length and checksum describe the input, so they are taken before data is overwritten. A stored
  // block needs nothing more.
  item.in_len = item.data.size();
  item.crc = static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(item.data.data()), item.data.size()));
  if (item.mode == Mode::kStore) return;
  std::string out;
  item.err = deflater->Compress(item.data, item.dict, item.last, &out);
  item.data = std::move(out);
  // Assigning a new string lets go of the dictionary's memory while the finished block waits its
  // turn.
  item.dict = std::string();
}

void BlockCompressor::Enqueue(std::unique_ptr<Item> item) {
  Item* raw = item.get();
  queue_.push_back(std::move(item));
  if (raw->kind != Item::Kind::kBlock) return;
  ++blocks_queued_;
  const size_t limit = raw->mode == Mode::kStore ? kInlineStoreLimit : kInlineDeflateLimit;
  if (lane_ && raw->data.size() >= limit) {
    const bool posted = lane_->Post([this, raw] {
      Compress(*raw, &workerDeflater(level_));
      // This must be the last use of raw: once done is set, Drain may write the item and free it.
      markDone(*raw);
      done_cv_.notify_all();
    });
    // If the lane does not take the job, the block is compressed right here, so it still becomes
    // done.
    if (posted) return;
  }
  if (!inline_deflater_) inline_deflater_ = std::make_unique<Deflater>(level_);
  Compress(*raw, inline_deflater_.get());
  markDone(*raw);
}

void BlockCompressor::markDone(Item& item) {
  // Drain reads done under the same lock, which also makes the worker's results in the item
  // visible to it.
  sync::MutexLock lock(mu_);
  item.done = true;
}

bool BlockCompressor::isDone(const Item& item) const { return item.done; }

void BlockCompressor::SubmitBlock(bool last) {
  auto item = std::make_unique<Item>();
  item->kind = Item::Kind::kBlock;
  item->mode = mode_;
  item->last = last;
  if (mode_ == Mode::kDeflate) {
    // Copied before window_ is updated, because the dictionary must end where this block begins.
    item->dict = window_;
    if (block_.size() >= kWindowSize) {
      window_.assign(block_, block_.size() - kWindowSize, kWindowSize);
    } else {
      window_.append(block_);
      // Keeps the newest 32768 bytes: a window of 30000 and a block of 5000 make 35000, so the
      // first 2232 are dropped.
      if (window_.size() > kWindowSize) window_.erase(0, window_.size() - kWindowSize);
    }
  }
  item->data = std::move(block_);
  block_ = std::string();
  Enqueue(std::move(item));
}

Error BlockCompressor::Drain(bool all) {
  while (!queue_.empty()) {
    Item& front = *queue_.front();
    switch (front.kind) {
      case Item::Kind::kLiteral:
        if (Error err = out_.Write(front.data); !err.ok()) err_ = err;
        break;
      case Item::Kind::kBlock: {
        sync::MutexLock lock(mu_);
        if (!isDone(front)) {
          // Within the limits an unfinished front block ends the call, and a later call resumes
          // there. Beyond them, or when all is set, the caller waits.
          if (!all && blocks_queued_ <= max_blocks_ && queue_.size() <= kMaxQueuedItems) {
            return {};
          }
          done_cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return isDone(front); });
        }
        // The write may be slow; holding the lock during it would keep workers from marking their
        // blocks done.
        lock.Unlock();
        --blocks_queued_;
        if (!front.err.ok()) {
          err_ = front.err;
          break;
        }
        // Computes the checksum of the joined input from the two checksums and the second length,
        // without reading the data again.
        summary_.crc = static_cast<uint32_t>(
            crc32_combine(summary_.crc, front.crc, static_cast<z_off_t>(front.in_len)));
        summary_.in += front.in_len;
        summary_.out += front.data.size();
        if (Error err = out_.Write(front.data); !err.ok()) err_ = err;
        break;
      }
      case Item::Kind::kEnd: {
        // All blocks of the stream have been written by now, so the summary is complete; it is
        // then reset for the next stream.
        std::string tail = front.end(summary_);
        summary_ = Summary();
        if (!tail.empty()) {
          if (Error err = out_.Write(tail); !err.ok()) err_ = err;
        }
        break;
      }
    }
    queue_.pop_front();
    if (!err_.ok()) return err_;
  }
  return {};
}

Error BlockCompressor::Literal(std::string bytes) {
  if (!err_.ok()) return err_;
  auto item = std::make_unique<Item>();
  item->data = std::move(bytes);
  Enqueue(std::move(item));
  return Drain(false);
}

Error BlockCompressor::Begin(Mode mode) {
  if (!err_.ok()) return err_;
  if (in_stream_) return Error::New("compressor: a stream is already open");
  in_stream_ = true;
  mode_ = mode;
  block_.clear();
  // A decoder starts each stream with no history, so the first block must not refer to the
  // previous one.
  window_.clear();
  return {};
}

Error BlockCompressor::Write(std::string_view data) {
  if (!err_.ok()) return err_;
  if (!in_stream_) return Error::New("compressor: no stream is open");
  while (!data.empty()) {
    if (block_.capacity() < kBlockSize) block_.reserve(kBlockSize);
    // With 100 bytes free and 250 given, 100 complete the block, which is submitted, and 150 start
    // the next.
    size_t take = std::min(kBlockSize - block_.size(), data.size());
    block_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (block_.size() == kBlockSize) {
      SubmitBlock(false);
      if (Error err = Drain(false); !err.ok()) return err;
    }
  }
  return {};
}

Error BlockCompressor::End(EndFn end) {
  if (!err_.ok()) return err_;
  if (!in_stream_) return Error::New("compressor: no stream is open");
  // Submitted even when block_ is empty, as after input that ends on a block boundary, because the
  // stream still needs its final block.
  SubmitBlock(true);
  auto item = std::make_unique<Item>();
  item->kind = Item::Kind::kEnd;
  // The callback may run in a later Drain, after End has returned, so whatever it refers to must
  // live until then.
  item->end = std::move(end);
  Enqueue(std::move(item));
  in_stream_ = false;
  return Drain(false);
}

Error BlockCompressor::Flush() {
  if (!err_.ok()) return err_;
  // Waits for every queued item. Bytes still gathered in block_ are not queued, so a stream has to
  // be ended first.
  return Drain(true);
}

}  // namespace quenlow::archive
