// A deliberately separate, minimal reader of the database file for tests: written from the
// format description alone (little-endian fields, page header, meta, branch/leaf elements,
// bucket values, freelist), sharing no code with the store, so that tests check the bytes the
// store writes rather than the store's own decoding.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenlow::kvfile::testing {

class RawFile {
 public:
  struct Meta {
    uint32_t magic, version, page_size, flags;
    uint64_t root, sequence, freelist, hwm, txid, checksum;
    bool checksum_ok;
  };
  struct Element {
    uint32_t flags = 0;
    std::string key, value;  // leaf
    uint64_t child = 0;      // branch
  };
  struct Page {
    uint64_t id;
    uint16_t flags, count;
    uint32_t overflow;
  };

  RawFile(std::string bytes, uint32_t page_size) : b_(std::move(bytes)), ps_(page_size) {}

  uint64_t U(size_t off, int n) const {
    if (off + size_t(n) > b_.size()) throw std::out_of_range("read past the file");
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(b_[off + size_t(i)]);
    return v;
  }
  static uint64_t U(const std::string& s, size_t off, int n) {
    if (off + size_t(n) > s.size()) throw std::out_of_range("read past the value");
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(s[off + size_t(i)]);
    return v;
  }
  size_t size() const { return b_.size(); }

  Page Header(uint64_t id) const {
    size_t o = id * ps_;
    return {U(o, 8), uint16_t(U(o + 8, 2)), uint16_t(U(o + 10, 2)), uint32_t(U(o + 12, 4))};
  }

  Meta MetaAt(uint64_t page) const {
    size_t o = page * ps_ + 16;
    Meta m{uint32_t(U(o, 4)),
           uint32_t(U(o + 4, 4)),
           uint32_t(U(o + 8, 4)),
           uint32_t(U(o + 12, 4)),
           U(o + 16, 8),
           U(o + 24, 8),
           U(o + 32, 8),
           U(o + 40, 8),
           U(o + 48, 8),
           U(o + 56, 8),
           false};
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < 56; ++i) {
      h ^= uint8_t(b_[o + i]);
      h *= 0x100000001b3ull;
    }
    m.checksum_ok = h == m.checksum;
    return m;
  }
  // The meta a reader would take: the valid one with the higher transaction id.
  Meta Current() const {
    Meta a = MetaAt(0), b = MetaAt(1);
    bool va = a.checksum_ok && a.magic == 0xED0CDAED, vb = b.checksum_ok && b.magic == 0xED0CDAED;
    if (va && vb) return a.txid > b.txid ? a : b;
    return va ? a : b;
  }

  // Elements of a branch or leaf image that starts at byte off of s.
  static std::vector<Element> Elements(const std::string& s, size_t off) {
    uint16_t flags = uint16_t(U(s, off + 8, 2)), count = uint16_t(U(s, off + 10, 2));
    std::vector<Element> out;
    for (size_t i = 0; i < count; ++i) {
      size_t e = off + 16 + 16 * i;
      Element el;
      if (flags == 0x02) {
        el.flags = uint32_t(U(s, e, 4));
        size_t pos = U(s, e + 4, 4), ks = U(s, e + 8, 4), vs = U(s, e + 12, 4);
        el.key = s.substr(e + pos, ks);
        el.value = s.substr(e + pos + ks, vs);
      } else if (flags == 0x01) {
        size_t pos = U(s, e, 4), ks = U(s, e + 4, 4);
        el.key = s.substr(e + pos, ks);
        el.child = U(s, e + 8, 8);
      } else {
        throw std::runtime_error("not a branch or leaf image");
      }
      out.push_back(el);
    }
    return out;
  }
  std::vector<Element> PageElements(uint64_t id) const { return Elements(b_, id * ps_); }

  // Every leaf entry under the tree rooted at page id, in tree order.
  void Collect(uint64_t id, std::vector<Element>* out) const {
    Page h = Header(id);
    if (h.id != id) throw std::runtime_error("page header names another page");
    for (Element& e : PageElements(id)) {
      if (h.flags == 0x01) {
        Collect(e.child, out);
      } else {
        out->push_back(std::move(e));
      }
    }
  }
  // The entries of a bucket given its value (header, then an inline image or a root page).
  std::vector<Element> BucketEntries(const std::string& value) const {
    uint64_t root = U(value, 0, 8);
    if (root == 0) return Elements(value, 16);
    std::vector<Element> out;
    Collect(root, &out);
    return out;
  }
  std::vector<Element> RootEntries() const {
    std::vector<Element> out;
    Collect(Current().root, &out);
    return out;
  }
  // The value of bucket path[0]/path[1]/...; throws when missing.
  std::string BucketValue(const std::vector<std::string>& path) const {
    std::vector<Element> entries = RootEntries();
    std::string value;
    for (const std::string& name : path) {
      bool found = false;
      for (const Element& e : entries) {
        if (e.key == name && (e.flags & 1)) {
          value = e.value;
          found = true;
        }
      }
      if (!found) throw std::runtime_error("no bucket " + name);
      entries = BucketEntries(value);
    }
    return value;
  }
  std::map<std::string, std::string> Values(const std::vector<std::string>& path) const {
    std::map<std::string, std::string> out;
    for (const Element& e : BucketEntries(BucketValue(path))) {
      if (!(e.flags & 1)) out[e.key] = e.value;
    }
    return out;
  }
  std::vector<uint64_t> FreeIds() const {
    uint64_t id = Current().freelist;
    Page h = Header(id);
    if (h.flags != 0x10) throw std::runtime_error("not a freelist page");
    size_t o = id * ps_ + 16;
    uint64_t n = h.count;
    if (n == 0xFFFF) {
      n = U(o, 8);
      o += 8;
    }
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < n; ++i) ids.push_back(U(o + 8 * i, 8));
    return ids;
  }

 private:
  std::string b_;
  uint32_t ps_;
};

}  // namespace quenlow::kvfile::testing
