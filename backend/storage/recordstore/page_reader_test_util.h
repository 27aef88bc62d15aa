// A minimal reader of the database file for tests, written from the page format alone (little-
// endian fields; meta pages 0 and 1; branch and leaf elements; bucket values, inline or paged)
// and sharing no code with the key-value file or the record store. It lists every entry of
// every bucket as a line "path/to/bucket/key = value", so tests compare the bytes on disk.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenlow::recordstore::testing {

class PageReader {
 public:
  explicit PageReader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.size() < 80) throw std::runtime_error("file too short");
    page_size_ = static_cast<uint32_t>(U(bytes_, 16 + 8, 4));
    uint64_t best_txid = 0;
    bool found = false;
    for (uint64_t p = 0; p < 2; ++p) {
      size_t meta = p * page_size_ + 16;
      if (U(bytes_, meta, 4) != 0xED0CDAED || U(bytes_, meta + 4, 4) != 2) continue;
      uint64_t h = 0xcbf29ce484222325ull;
      for (size_t i = 0; i < 56; ++i) {
        h ^= static_cast<uint8_t>(bytes_[meta + i]);
        h *= 0x100000001b3ull;
      }
      if (h != U(bytes_, meta + 56, 8)) continue;
      uint64_t txid = U(bytes_, meta + 48, 8);
      if (!found || txid > best_txid) {
        best_txid = txid;
        root_ = U(bytes_, meta + 16, 8);
        found = true;
      }
    }
    if (!found) throw std::runtime_error("no valid meta");
  }

  // Every entry in key order, nested buckets recursively after their own line "path/name/".
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    WalkPage(root_, "", out);
    return out;
  }

  // Printable ASCII as it is, anything else as 0x followed by hex digits.
  static std::string Show(const std::string& s) {
    bool printable = !s.empty();
    for (unsigned char c : s) printable = printable && c >= 0x20 && c < 0x7f;
    if (printable) return s;
    static const char* kHex = "0123456789abcdef";
    std::string out = "0x";
    for (unsigned char c : s) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }

 private:
  static uint64_t U(const std::string& b, size_t off, int n) {
    if (off + static_cast<size_t>(n) > b.size()) throw std::out_of_range("read past the end");
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[off + i]);
    return v;
  }

  void WalkPage(uint64_t id, const std::string& path, std::vector<std::string>& out) const {
    size_t base = id * page_size_;
    std::string page = bytes_.substr(base, page_size_ * (1 + U(bytes_, base + 12, 4)));
    WalkImage(page, path, out);
  }

  // A page image: a header, then elements.
  void WalkImage(const std::string& page, const std::string& path,
                 std::vector<std::string>& out) const {
    uint64_t flags = U(page, 8, 2), count = U(page, 10, 2);
    std::string last;
    for (uint64_t i = 0; i < count; ++i) {
      size_t elem = 16 + 16 * i;
      if (flags == 0x01) {  // branch
        WalkPage(U(page, elem + 8, 8), path, out);
        continue;
      }
      if (flags != 0x02) throw std::runtime_error("not a leaf or branch page");
      uint64_t eflags = U(page, elem, 4);
      size_t key_at = elem + U(page, elem + 4, 4);
      size_t key_size = U(page, elem + 8, 4), value_size = U(page, elem + 12, 4);
      std::string key = page.substr(key_at, key_size);
      std::string value = page.substr(key_at + key_size, value_size);
      if (i > 0 && !(last < key)) throw std::runtime_error("keys out of order");
      last = key;
      if (eflags & 0x01) {
        std::string inner = path + Show(key) + "/";
        if (U(value, 8, 8) != 0) throw std::runtime_error("bucket sequence is not 0");
        out.push_back(inner);
        uint64_t root = U(value, 0, 8);
        if (root == 0) {
          WalkImage(value.substr(16), inner, out);
        } else {
          WalkPage(root, inner, out);
        }
      } else {
        out.push_back(path + Show(key) + " = " + Show(value));
      }
    }
  }

  std::string bytes_;
  uint32_t page_size_ = 0;
  uint64_t root_ = 0;
};

}  // namespace quenlow::recordstore::testing
