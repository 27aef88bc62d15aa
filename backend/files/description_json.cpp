#include "backend/files/description_json.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/json/json.h"
#include "platform/json/local_offset.h"
#include "platform/json/time.h"
#include "platform/json/writer.h"

namespace quenlow::files {
namespace {

// Nanoseconds in 64 bits reach from 1677 to 2262, so a modification time always has a text form
// (years 0 to 9999) and writing one never fails once a reply has begun.
static_assert(std::is_same_v<fs::Time::duration, std::chrono::nanoseconds>);

// The text of one description, handed to the writer in pieces as it grows. After the first
// error of the writer nothing more is gathered.
class DescriptionText {
 public:
  explicit DescriptionText(io::Writer& out) : out_(out), local_(json::LocalOffsets::Current()) {}

  // The object of f. entries, when given, holds the items of f.Listing; beside, when given,
  // shows f's subtitle paths (f is one of its entries).
  void Object(const FileInfo& f, const ListingView* entries, const ListingView* beside) {
    text_ += '{';
    if (f.Listing) ListingMembers(*f.Listing, entries);
    OwnMembers(f, beside);
    text_ += '}';
  }

  Error Finish() {
    Flush();
    return err_;
  }

  // What the writer said so far.
  const Error& error() const { return err_; }

 private:
  // "items" to "sorting" and the comma after them; the listing's own "path" is shadowed by the
  // description's.
  void ListingMembers(const Listing& listing, const ListingView* entries) {
    Result<std::string> sorting = json::Encode(listing.Sorting);
    if (!sorting.ok()) {
      err_ = sorting.error();
      return;
    }
    // Room for a piece and the entry that ends it, or for the whole text of a smaller listing.
    const size_t count = entries != nullptr ? entries->StoredCount() : listing.Items.size();
    text_.reserve(std::min(kDescriptionPiece + kDescriptionPiece / 4, 256 + count * 128));
    text_ += "\"items\":[";
    int dirs = 0, files = 0;
    bool first = true;
    auto item = [&](const FileInfo& entry, const ListingView* beside) {
      if (!err_.ok()) return;
      if (!first) text_ += ',';
      first = false;
      Object(entry, nullptr, beside);
      ++(entry.IsDir ? dirs : files);
      if (text_.size() >= kDescriptionPiece) Flush();
    };
    if (entries != nullptr) {
      entries->ForEach([&](const FileInfo& entry) { item(entry, entries); });
    } else {
      for (const FileInfo& entry : listing.Items) item(entry, nullptr);
      dirs = listing.NumDirs;
      files = listing.NumFiles;
    }
    text_ += "],\"numDirs\":";
    Int(dirs);
    text_ += ",\"numFiles\":";
    Int(files);
    text_ += ",\"sorting\":";
    text_ += *sorting;
    text_ += ',';
  }

  // "path" to "token", in the order of FileInfo's field table, the empty ones left out where the
  // table says so.
  void OwnMembers(const FileInfo& f, const ListingView* beside) {
    if (!f.Path.empty()) {
      text_ += "\"path\":";
      json::AppendQuoted(text_, f.Path);
      text_ += ',';
    }
    text_ += "\"name\":";
    json::AppendQuoted(text_, f.Name);
    text_ += ",\"size\":";
    Int(f.Size);
    text_ += ",\"modified\":\"";
    if (Error err = json::Time::FromSystem(f.ModTime).AppendFormat(text_, local_); !err.ok()) err_ = err;
    text_ += '"';
    if (f.IsDir) text_ += ",\"isDir\":true";
    if (f.IsSymlink) text_ += ",\"isSymlink\":true";
    text_ += ",\"type\":";
    json::AppendQuoted(text_, f.Type);
    if (!f.Subtitles.empty()) {
      text_ += ",\"subtitles\":[";
      for (size_t i = 0; i < f.Subtitles.size(); ++i) {
        if (i > 0) text_ += ',';
        if (beside != nullptr) {
          json::AppendQuoted(text_, beside->SubtitlePath(f.Subtitles[i]));
        } else {
          json::AppendQuoted(text_, f.Subtitles[i]);
        }
      }
      text_ += ']';
    }
    if (!f.Content.empty()) {
      text_ += ",\"content\":";
      json::AppendQuoted(text_, f.Content);
    }
    if (!f.Checksums.empty()) {
      text_ += ",\"checksums\":{";
      bool first = true;
      for (const auto& [algo, digest] : f.Checksums) {
        if (!first) text_ += ',';
        first = false;
        json::AppendQuoted(text_, algo);
        text_ += ':';
        json::AppendQuoted(text_, digest);
      }
      text_ += '}';
    }
    if (!f.Token.empty()) {
      text_ += ",\"token\":";
      json::AppendQuoted(text_, f.Token);
    }
  }

  void Int(int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    text_.append(buf, res.ptr);
  }

  void Flush() {
    if (err_.ok() && !text_.empty()) err_ = out_.Write(text_);
    text_.clear();
  }

  io::Writer& out_;
  const json::LocalOffsets local_;
  std::string text_;
  Error err_;
};

}  // namespace

Error WriteDescriptionJSON(io::Writer& out, const FileInfo& info, const ListingView* entries) {
  DescriptionText text(out);
  text.Object(info, entries, nullptr);
  return text.Finish();
}

}  // namespace quenlow::files
