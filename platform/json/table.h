// Field tables: the one declaration per record type that drives its JSON form, the record
// store's keys and indexes, and updates of a single field by member name.
//
// A record type T declares
//
//   static const json::Table<T>& JsonTable();
//
// returning a function-local static table built from one entry per member, in JSON order:
//
//   json::Member("LockPassword", "lockPassword", &User::LockPassword)
//   json::Member("PasswordHash", "password_hash", &Link::PasswordHash, json::kOmitEmpty)
//   json::Member("ID", "id", &User::ID, json::kId | json::kAutoIncrement | json::kUniqueIndex)
//   json::Hidden("Fs", &User::Fs)             // a member that is never serialised
//   json::Inline("Listing", &FileInfo::Listing)  // members merged into the parent object
//
// Encoding writes the members in table order, leaving out hidden members and, with kOmitEmpty,
// empty ones (Codec<M>::IsEmpty). An inline member (a record, or an optional or pointer to one)
// contributes its own members at its place, none when it is absent; a key of the parent's own
// members shadows an inline member with the same key. Decoding matches keys exactly first and
// then ignoring ASCII letter case, ignores unknown keys and leaves members whose key is absent
// untouched; decoding into an absent inline pointer allocates it when one of its keys appears.
//
// Thread-safety: a Table is immutable after construction and may be used from any thread.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/json/codec.h"
#include "platform/json/writer.h"
#include "platform/text/ascii_case.h"

namespace quenlow::json {

enum FieldFlag : uint32_t {
  kOmitEmpty = 1u << 0,      // left out of the JSON form when empty
  kNotSerialised = 1u << 1,  // never in the JSON form (set by Hidden)
  kId = 1u << 2,             // the record's key in the store
  kAutoIncrement = 1u << 3,  // a zero id is replaced by the next value of a counter
  kUniqueIndex = 1u << 4,    // at most one record per value
  kListIndex = 1u << 5,      // many records per value
  kInline = 1u << 6,         // members merged into the parent object (set by Inline)
};

template <typename T>
concept HasJsonTable = requires {
  T::JsonTable();
};

template <typename T>
class Table;

namespace internal {

template <typename M>
struct IsUniquePtr : std::false_type {};
template <typename I>
struct IsUniquePtr<std::unique_ptr<I>> : std::true_type {};

// How an inline member reaches its record: directly, or through an optional or pointer.
template <typename M>
struct InlineAccess {
  using Inner = M;
  static const Inner* Get(const M& m) { return &m; }
  static Inner& Ensure(M& m) { return m; }
};
template <typename I>
struct InlineAccess<std::optional<I>> {
  using Inner = I;
  static const I* Get(const std::optional<I>& m) { return m ? &*m : nullptr; }
  static I& Ensure(std::optional<I>& m) {
    if (!m) m.emplace();
    return *m;
  }
};
template <typename I>
struct InlineAccess<std::unique_ptr<I>> {
  using Inner = I;
  static const I* Get(const std::unique_ptr<I>& m) { return m.get(); }
  static I& Ensure(std::unique_ptr<I>& m) {
    if (!m) m = std::make_unique<I>();
    return *m;
  }
};
template <typename I>
struct InlineAccess<std::shared_ptr<I>> {
  using Inner = I;
  static const I* Get(const std::shared_ptr<I>& m) { return m.get(); }
  static I& Ensure(std::shared_ptr<I>& m) {
    if (!m) m = std::make_shared<I>();
    return *m;
  }
};

}  // namespace internal

// One member of the flattened JSON form of T, with inline members resolved to their leaves.
template <typename T>
struct Entry {
  std::string key;
  uint32_t flags = 0;
  // False when the member lives in an absent inline pointer.
  std::function<bool(const T&)> present;
  std::function<bool(const T&)> empty;
  std::function<Error(Writer&, const T&)> encode;
  std::function<Error(const boost::json::value&, T&, DecodeContext&)> decode;
};

// One declared member of T, seen without its C++ type.
template <typename T>
class Field {
 public:
  // The member name as the record spells it ("LockPassword").
  const std::string& name() const { return name_; }
  // The JSON key ("lockPassword"); empty for hidden and inline members.
  const std::string& key() const { return key_; }
  uint32_t flags() const { return flags_; }
  bool Has(uint32_t flag) const { return (flags_ & flag) == flag; }

  // The member's value of rec as a number or text (see FieldValue).
  FieldValue Value(const T& rec) const { return value_(rec); }
  bool IsZero(const T& rec) const { return Value(rec).zero; }
  // Copies this member from one record onto another (an owned pointer by its pointee); false
  // when the member's type cannot be copied.
  bool Copy(const T& from, T& to) const {
    if (!copy_) return false;
    copy_(from, to);
    return true;
  }
  // Replaces this member of rec with the JSON value v, read by the member's codec from a zero
  // value. On failure rec is unchanged. Hidden members cannot be set this way.
  Error Set(T& rec, const boost::json::value& v) const { return set_(rec, v); }
  // The member's value as JSON text.
  Result<std::string> Json(const T& rec) const { return json_(rec); }

 private:
  template <typename U, typename M>
  friend Field<U> Member(std::string_view, std::string_view, M U::*, uint32_t);
  template <typename U, typename M>
  friend Field<U> Hidden(std::string_view, M U::*, uint32_t);
  template <typename U, typename M>
  friend Field<U> Inline(std::string_view, M U::*);
  friend class Table<T>;

  template <typename M>
  void FillCopy(M T::*ptr) {
    if constexpr (std::is_copy_assignable_v<M>) {
      copy_ = [ptr](const T& from, T& to) { to.*ptr = from.*ptr; };
    } else if constexpr (internal::IsUniquePtr<M>::value) {
      if constexpr (std::is_copy_constructible_v<typename M::element_type>) {
        copy_ = [ptr](const T& from, T& to) {
          const auto& src = from.*ptr;
          to.*ptr = src ? std::make_unique<typename M::element_type>(*src) : nullptr;
        };
      }
    }
  }

  std::string name_;
  std::string key_;
  uint32_t flags_ = 0;
  std::function<FieldValue(const T&)> value_;
  std::function<void(const T&, T&)> copy_;
  std::function<Error(T&, const boost::json::value&)> set_;
  std::function<Result<std::string>(const T&)> json_;
  // The leaf members this field contributes to the JSON form (none for hidden ones).
  std::function<std::vector<Entry<T>>()> entries_;
};

template <typename T>
class Table {
 public:
  // kind names the record kind ("User"); the record store names its bucket after it.
  Table(std::string kind, std::vector<Field<T>> fields);

  const std::string& kind() const { return kind_; }
  // The declared members in order.
  const std::vector<Field<T>>& fields() const { return fields_; }
  // The flattened JSON members in order (what Encode writes).
  const std::vector<Entry<T>>& entries() const { return entries_; }
  // The member with this exact name, or nullptr.
  const Field<T>* Find(std::string_view name) const;
  // The member flagged kId, or nullptr.
  const Field<T>* IdField() const { return id_; }
  // Copies the named member from one record onto another; false when T has no such member (or
  // it cannot be copied).
  bool CopyField(std::string_view name, const T& from, T& to) const;

  Error Encode(Writer& w, const T& rec) const;
  Error Decode(const boost::json::value& v, T& rec, DecodeContext& ctx) const;

 private:
  const Entry<T>* Lookup(std::string_view key) const;

  std::string kind_;
  std::vector<Field<T>> fields_;
  std::vector<Entry<T>> entries_;
  std::unordered_map<std::string, size_t> exact_;
  std::unordered_map<std::string, size_t> folded_;
  const Field<T>* id_ = nullptr;
};

// Records with a table are objects.
template <typename T>
requires HasJsonTable<T>
struct Codec<T> {
  static Error Encode(Writer& w, const T& v) { return T::JsonTable().Encode(w, v); }
  static Error Decode(const boost::json::value& v, T& out, DecodeContext& ctx) {
    return T::JsonTable().Decode(v, out, ctx);
  }
  static bool IsEmpty(const T&) { return false; }
};

// A serialised member with its JSON key and flags.
template <typename T, typename M>
Field<T> Member(std::string_view name, std::string_view key, M T::*ptr, uint32_t flags = 0) {
  Field<T> f;
  f.name_ = std::string(name);
  f.key_ = std::string(key);
  f.flags_ = flags & ~(kNotSerialised | kInline);
  f.FillCopy(ptr);
  f.value_ = [ptr](const T& rec) { return ValueOf(rec.*ptr); };
  f.set_ = [ptr, k = std::string(key)](T& rec, const boost::json::value& v) -> Error {
    DecodeContext ctx;
    auto scope = ctx.Member(k);
    M fresh{};
    if (Error err = Codec<M>::Decode(v, fresh, ctx); !err.ok()) return err;
    rec.*ptr = std::move(fresh);
    return {};
  };
  f.json_ = [ptr](const T& rec) -> Result<std::string> {
    Writer w;
    if (Error err = Codec<M>::Encode(w, rec.*ptr); !err.ok()) return err;
    return w.Take();
  };
  std::string k(key);
  uint32_t fl = f.flags_;
  f.entries_ = [ptr, k, fl]() {
    Entry<T> e;
    e.key = k;
    e.flags = fl;
    e.present = [](const T&) { return true; };
    e.empty = [ptr](const T& rec) { return Codec<M>::IsEmpty(rec.*ptr); };
    e.encode = [ptr](Writer& w, const T& rec) { return Codec<M>::Encode(w, rec.*ptr); };
    e.decode = [ptr](const boost::json::value& v, T& rec, DecodeContext& ctx) {
      return Codec<M>::Decode(v, rec.*ptr, ctx);
    };
    return std::vector<Entry<T>>{std::move(e)};
  };
  return f;
}

// A member that is part of the record but never of its JSON form (a file tree, a cache). It can
// still be copied by name; its value reads as an empty "other".
template <typename T, typename M>
Field<T> Hidden(std::string_view name, M T::*ptr, uint32_t flags = 0) {
  Field<T> f;
  f.name_ = std::string(name);
  f.flags_ = (flags | kNotSerialised) & ~kInline;
  f.FillCopy(ptr);
  f.value_ = [](const T&) {
    FieldValue v;
    v.zero = true;
    return v;
  };
  std::string n(name);
  f.set_ = [n](T&, const boost::json::value&) -> Error {
    return Error::New("json: member " + n + " is not serialised and cannot be set from JSON");
  };
  f.json_ = [n](const T&) -> Result<std::string> {
    return Error::New("json: member " + n + " is not serialised");
  };
  f.entries_ = []() { return std::vector<Entry<T>>{}; };
  return f;
}

// A member whose own members are merged into the parent's JSON object.
template <typename T, typename M>
Field<T> Inline(std::string_view name, M T::*ptr) {
  using Access = internal::InlineAccess<M>;
  using Inner = typename Access::Inner;
  static_assert(HasJsonTable<Inner>, "an inline member must be a record with a field table");
  Field<T> f = Member(name, "", ptr);
  f.flags_ = kInline;
  f.entries_ = [ptr]() {
    std::vector<Entry<T>> out;
    for (const Entry<Inner>& inner : Inner::JsonTable().entries()) {
      Entry<T> e;
      e.key = inner.key;
      e.flags = inner.flags;
      auto ip = inner.present;
      auto ie = inner.empty;
      auto ien = inner.encode;
      auto ide = inner.decode;
      e.present = [ptr, ip](const T& rec) {
        const Inner* in = Access::Get(rec.*ptr);
        return in != nullptr && ip(*in);
      };
      e.empty = [ptr, ie](const T& rec) {
        const Inner* in = Access::Get(rec.*ptr);
        return in == nullptr || ie(*in);
      };
      e.encode = [ptr, ien](Writer& w, const T& rec) -> Error {
        const Inner* in = Access::Get(rec.*ptr);
        if (in == nullptr) return {};
        return ien(w, *in);
      };
      e.decode = [ptr, ide](const boost::json::value& v, T& rec, DecodeContext& ctx) {
        return ide(v, Access::Ensure(rec.*ptr), ctx);
      };
      out.push_back(std::move(e));
    }
    return out;
  };
  return f;
}

template <typename T>
Table<T>::Table(std::string kind, std::vector<Field<T>> fields)
    : kind_(std::move(kind)), fields_(std::move(fields)) {
  std::unordered_set<std::string> own_keys;
  for (const Field<T>& f : fields_) {
    if (!f.Has(kInline) && !f.Has(kNotSerialised)) own_keys.insert(f.key());
  }
  std::unordered_set<std::string> taken;
  for (const Field<T>& f : fields_) {
    if (f.Has(kId) && id_ == nullptr) id_ = &f;
    for (Entry<T>& e : f.entries_()) {
      if (f.Has(kInline) && own_keys.count(e.key) != 0) continue;  // shadowed by the parent
      if (!taken.insert(e.key).second) continue;
      size_t index = entries_.size();
      exact_.emplace(e.key, index);
      folded_.emplace(text::LowerAscii(e.key), index);
      entries_.push_back(std::move(e));
    }
  }
}

template <typename T>
const Field<T>* Table<T>::Find(std::string_view name) const {
  for (const Field<T>& f : fields_) {
    if (f.name() == name) return &f;
  }
  return nullptr;
}

template <typename T>
bool Table<T>::CopyField(std::string_view name, const T& from, T& to) const {
  const Field<T>* f = Find(name);
  return f != nullptr && f->Copy(from, to);
}

template <typename T>
const Entry<T>* Table<T>::Lookup(std::string_view key) const {
  auto exact = exact_.find(std::string(key));
  if (exact != exact_.end()) return &entries_[exact->second];
  auto folded = folded_.find(text::LowerAscii(key));
  if (folded == folded_.end()) return nullptr;
  return &entries_[folded->second];
}

template <typename T>
Error Table<T>::Encode(Writer& w, const T& rec) const {
  w.BeginObject();
  for (const Entry<T>& e : entries_) {
    if (!e.present(rec)) continue;
    if ((e.flags & kOmitEmpty) != 0 && e.empty(rec)) continue;
    w.Key(e.key);
    if (Error err = e.encode(w, rec); !err.ok()) return err;
  }
  w.EndObject();
  return {};
}

template <typename T>
Error Table<T>::Decode(const boost::json::value& v, T& rec, DecodeContext& ctx) const {
  if (v.is_null()) return {};
  if (!v.is_object()) return ctx.TypeError("object", v);
  for (const auto& member : v.get_object()) {
    std::string_view key(member.key().data(), member.key().size());
    const Entry<T>* e = Lookup(key);
    if (e == nullptr) continue;
    auto scope = ctx.Member(e->key);
    if (Error err = e->decode(member.value(), rec, ctx); !err.ok()) return err;
  }
  return {};
}

}  // namespace quenlow::json
