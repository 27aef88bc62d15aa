// An ordered pipeline that turns a sequence of streams into raw Deflate (or stored) data on worker
// threads, pigz-style, and writes the results onto one output in submission order.
//
// A stream is cut into 128 KiB blocks; each Deflate block is compressed independently with the
// previous 32 KiB of its stream as the dictionary and ends on a byte boundary (a sync flush; the
// stream's last block carries the final bit), so the concatenation is one standard Deflate stream.
// CRC-32 is computed per block and combined in order. Literal bytes (headers) can be put between
// streams, and each stream's end runs a callback, in order and on the calling thread, that sees
// the stream's summary and returns bytes to write after it (a trailer or data descriptor).
//
// Blocks are compressed by the workers of a shared pool (sync::ThreadPool), on a lane of this
// compressor's own, so that every compressor at work gets its turn with the pool's workers. At
// most a fixed number of blocks per compressor is in flight, so memory is bounded by the pool's
// size.
//
// Thread-safety: one thread calls the methods; the output io::Writer and the callbacks are only
// used from that thread. The destructor drops blocks not yet started and waits for those being
// compressed; output not yet written is dropped then.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/io/io.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_pool.h"

namespace quenlow::archive {

class BlockCompressor {
 public:
  enum class Mode { kStore, kDeflate };
  struct Summary {
    uint32_t crc = 0;  // CRC-32 of the stream's input
    uint64_t in = 0;   // input bytes
    uint64_t out = 0;  // bytes written for the stream's data
  };
  using EndFn = std::function<std::string(const Summary&)>;

  static constexpr size_t kBlockSize = 128 * 1024;

  // pool null compresses on the calling thread; otherwise the pool must outlive the
  // compressor. level is a zlib level.
  BlockCompressor(io::Writer& out, sync::ThreadPool* pool, int level);
  ~BlockCompressor();
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  // Queues bytes to be written as they are, between streams.
  Error Literal(std::string bytes);
  // Starts a stream; the previous one must have ended.
  Error Begin(Mode mode);
  // Adds input to the current stream.
  Error Write(std::string_view data);
  // Ends the current stream; end's result is written right after the stream's data.
  Error End(EndFn end);
  // Writes out everything queued so far.
  Error Flush();

  // The first error of the output or of compression; every later call returns it too.
  const Error& error() const { return err_; }

 private:
  struct Item;
  class Deflater;

  void SubmitBlock(bool last);
  void Enqueue(std::unique_ptr<Item> item);
  // Writes finished items from the front. Waits for unfinished ones while too many are queued,
  // or, with all, until the queue is empty.
  Error Drain(bool all);
  static void Compress(Item& item, Deflater* deflater);
  // The deflater of the calling pool worker for level, made on first use.
  static Deflater& workerDeflater(int level);
  // An item's done flag, which a worker sets when its block is compressed.
  void markDone(Item& item) EXCLUDES(mu_);
  bool isDone(const Item& item) const REQUIRES(mu_);

  io::Writer& out_;
  const int level_;
  Error err_;

  // Caller-thread state of the current stream.
  bool in_stream_ = false;
  Mode mode_ = Mode::kStore;
  std::string block_;
  std::string window_;  // the stream's last 32 KiB of input: the next block's dictionary
  Summary summary_;     // of the stream being written out (drain side)
  std::unique_ptr<Deflater> inline_deflater_;  // made on first use

  std::deque<std::unique_ptr<Item>> queue_;  // every item, in output order (caller thread)
  size_t blocks_queued_ = 0;                 // blocks in queue_
  size_t max_blocks_ = 1;

  // Guards the items' done flags (see isDone and markDone).
  sync::Mutex mu_;
  // Signalled when a block is done.
  std::condition_variable done_cv_;
  // Last: it ends first, before anything its running blocks touch. Null without a pool.
  std::unique_ptr<sync::ThreadPool::Lane> lane_;
};

}  // namespace quenlow::archive
