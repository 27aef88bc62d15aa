// File descriptions: one path of a user's file tree turned into a FileInfo (name, size, time,
// kind, a type name the front end chooses a viewer by, a directory's listing, a video's
// subtitles, optionally the text content, checksums on demand).
//
// Every file is reached through the tree given in FileOptions, and every path is submitted to
// the options' rule checker before it is read; a refused path is the OS-style permission error
// (EACCES, "permission denied"). Other failures are the tree's own errors, unchanged.
//
// NewFileInfo describes from the tree every time. FileInfoFaster (file_cache.h) answers from the
// descriptions the index keeps and refreshes them.
//
// Thread-safety: the functions here share no state; any number of threads may call them at once
// (the file trees guard themselves). A FileInfo is a plain value owned by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/rules/checker.h"
#include "backend/users/user.h"
#include "platform/error/error.h"
#include "platform/fs/fs.h"
#include "platform/json/json.h"

namespace quenlow::files {

// What a handler asks the file layer for.
struct FileOptions {
  // The tree Path is looked up in; also stored into the description. Shared so that a
  // background refresh can keep using it after the request has ended.
  std::shared_ptr<fs::Fs> Fs;
  // The path to describe, inside Fs.
  std::string Path;
  // The acting user may modify files; a text file of a user without it is "textImmutable".
  bool Modify = false;
  // NewFileInfo: read a directory's listing, or detect a file's type.
  bool Expand = false;
  // Detect types from file heads. Types never depend on the head, so nothing is read for it;
  // the flag is carried for callers that set it from the server settings.
  bool ReadHeader = false;
  // Copied into the description (a share link's token).
  std::string Token;
  // Decides whether a path may be read. Not owned; it must outlive the call. Null allows every
  // path.
  rules::Checker* Checker = nullptr;
  // NewFileInfo: put the whole text of a text file into Content.
  bool Content = false;
};

struct FileInfo;

// A directory's entries. JSON: "items" (always an array), "path", "numDirs", "numFiles",
// "sorting".
struct Listing {
  std::vector<FileInfo> Items;
  std::string Path;
  int NumDirs = 0;
  int NumFiles = 0;
  users::Sorting Sorting;

  static const json::Table<Listing>& JsonTable();
};

// A file description. JSON: the listing's members first ("items", "numDirs", "numFiles",
// "sorting"; the listing's own "path" never), then "path" (omitted when empty), "name", "size",
// "modified" (RFC 3339 with the fraction and the zone), "isDir" and "isSymlink" (omitted when
// false), "type", "subtitles", "content", "checksums", "token" (each omitted when empty).
struct FileInfo {
  // None for files and for directories described without a listing.
  std::optional<files::Listing> Listing;
  // The tree the description was made through; used by Checksum and RealPath. Not serialised.
  std::shared_ptr<fs::Fs> Fs;
  // The options' Path; empty for listing entries.
  std::string Path;
  // The last element of the path as the tree reports it ("" for the root of a MemFs).
  std::string Name;
  // For a symbolic link, the size of its target.
  int64_t Size = 0;
  // From the last "." of Name on. Not serialised.
  std::string Extension;
  // Written in the local zone.
  fs::Time ModTime;
  // When the file was made, where the tree reports it; zero otherwise. Not serialised.
  fs::Time BirthTime;
  // When the index stored this description; zero otherwise. Not serialised.
  fs::Time CacheTime;
  // Type and permission bits as the tree reports them. Not serialised.
  fs::FileMode Mode;
  // The path is (or, for a link, its target is) a directory.
  bool IsDir = false;
  // The path itself is a symbolic link.
  bool IsSymlink = false;
  // "image", "audio", "archive", "video", "doc", "text", "textImmutable", "pdf", "blob",
  // "invalid_link", or "" where no detection ran.
  std::string Type;
  // For a video: paths of the subtitle files beside it.
  std::vector<std::string> Subtitles;
  std::string Content;
  // Algorithm name to lower-case hexadecimal digest.
  std::map<std::string, std::string> Checksums;
  std::string Token;

  // Computes the digest of the file ("md5", "sha1", "sha256" or "sha512", exact and lower case)
  // into Checksums, streaming it. ErrIsDirectory for a directory; ErrInvalidOption for any
  // other name, before the file is touched; fs::ErrNotRegular (wrapped) for a named pipe, socket
  // or device, which is never read (nor waited on: see fs::OpenRegular); the tree's error when
  // the file cannot be opened; read errors as they come. On failure Checksums keeps what it held.
  Error Checksum(std::string_view algo);

  // The operating-system path of Path when the tree has one; otherwise Path itself.
  std::string RealPath() const;

  // Sets Type, and Content and Subtitles where they apply. path is the file's own path in fs and
  // holding_dir the directory whose entries are searched for subtitles. Reads the file only for
  // Content (save_content of a text file); a read failure is returned with Type already set.
  Error detectType(fs::Fs& fs, std::string_view path, std::string_view holding_dir, bool modify,
                   bool save_content, bool read_header);

  // For a video, fills Subtitles from the entries of holding_dir (read through fs): the files
  // whose names begin with Name without its extension (case-sensitive) and end with ".vtt",
  // ".txt", ".srt" or ".lrc", as holding_dir joined with the name. An unreadable directory gives
  // no subtitles and no error.
  void detectSubtitles(fs::Fs& fs, std::string_view holding_dir);

  // Builds Listing from the entries of Path in Fs, sorted by name in ascending byte order;
  // entries whose full path checker refuses are left out and not counted (a null checker keeps
  // every entry). On failure the description keeps no listing.
  Error readListing(rules::Checker* checker, bool read_header);

  static const json::Table<FileInfo>& JsonTable();
};

// A new description of opts.Path, read from opts.Fs. Without Expand it has neither type nor
// listing; with Expand a directory gets its listing (by the options' checker) and anything else
// its type (and Content when asked for).
Result<FileInfo> NewFileInfo(const FileOptions& opts);

// The description of opts.Path as the index stores it (file_cache.h), made by the same recipe:
// the type of files and directories alike (by name; a text file is "text"), a directory's
// listing with every entry, no Content. It does not depend on who asks: opts.Checker, Modify,
// Expand and Content are not consulted (the caller has checked the path).
Result<FileInfo> NewStoredFileInfo(const FileOptions& opts);

// The first report on path: lstat where the tree supports it, then the followed report for a
// link (whose own name, time and mode are kept) or where lstat failed. No type, no listing.
Result<FileInfo> stat(std::string_view path, const FileOptions& opts);

// Whether the named-pipe / symbolic-link type flag is set.
bool IsNamedPipe(fs::FileMode mode);
bool IsSymlink(fs::FileMode mode);

// The permission-denied error returned for a path the checker refuses.
Error PermissionDenied();

// The largest text file whose whole content a description carries; larger ones are refused.
inline constexpr int64_t kMaxContentSize = 64 << 20;

}  // namespace quenlow::files
