#include "backend/files/file.h"

#include <fmt/format.h>

#include <cerrno>

#include "backend/errors/errors.h"
#include "backend/files/conditions.h"
#include "backend/files/temp_names.h"
#include "platform/crypto/digest.h"
#include "platform/fs/open_regular.h"
#include "platform/fs/path.h"

namespace quenlow::files {
namespace {

bool allowed(rules::Checker* checker, std::string_view path) {
  return checker == nullptr || checker->Check(path);
}

Error noTree(std::string_view op) {
  return Error::New(fmt::format("{}: the description has no file tree", op));
}

// A description made from one report, as the first step of stat builds it.
FileInfo fromReport(const fs::FileStat& report, const FileOptions& opts) {
  FileInfo info;
  info.Fs = opts.Fs;
  info.Token = opts.Token;
  info.Path = opts.Path;
  info.Name = report.name;
  info.ModTime = report.mod_time;
  info.BirthTime = report.birth_time;
  info.Mode = report.mode;
  info.Size = report.size;
  info.Extension = std::string(fs::Ext(report.name));
  info.IsDir = report.IsDir();
  info.IsSymlink = IsSymlink(report.mode);
  return info;
}

// The subtitle files among the entries of holding_dir for a video whose name without its
// extension is base.
std::vector<std::string> subtitlesAmong(const std::vector<fs::FileStat>& entries,
                                        std::string_view base, std::string_view holding_dir) {
  static constexpr std::string_view kEndings[] = {".vtt", ".txt", ".srt", ".lrc"};
  std::vector<std::string> found;
  for (const fs::FileStat& entry : entries) {
    if (entry.IsDir()) continue;
    std::string_view name = entry.name;
    if (!name.starts_with(base)) continue;
    for (std::string_view ending : kEndings) {
      if (name.ends_with(ending)) {
        found.push_back(fs::Join(holding_dir, name));
        break;
      }
    }
  }
  return found;
}

// The whole text of the file at path, refused beyond kMaxContentSize so that one large file
// cannot exhaust the process's memory.
// The text of a regular file. Anything else reached through a link with a text name (a pipe, a
// device) has no content to show and is never opened for reading: it could wait or never end.
Result<std::string> readContent(fs::Fs& tree, std::string_view path) {
  Result<fs::OpenedRegular> file = fs::OpenRegular(tree, std::string(path));
  if (!file.ok()) {
    if (Is(file.error(), fs::ErrNotRegular)) return std::string();
    return file.error();
  }
  std::string content;
  char buf[64 * 1024];
  for (;;) {
    Result<size_t> n = file->file->Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    if (content.size() + *n > static_cast<size_t>(kMaxContentSize)) {
      return Error::New(
          fmt::format("read {}: file too large for its content to be shown "
                      "(more than {} bytes)",
                      path, kMaxContentSize));
    }
    content.append(buf, *n);
  }
  return content;
}

// Type detection with the holding directory's entries already at hand (a listing has read
// them), so a listing of many videos reads its directory once.
Error detect(FileInfo& info, fs::Fs& tree, std::string_view path, std::string_view holding_dir,
             bool modify, bool save_content, const std::vector<fs::FileStat>* siblings) {
  if (IsNamedPipe(info.Mode)) {
    // Reading a pipe would block on whoever holds its other end.
    info.Type = "blob";
    return {};
  }
  std::string_view ext = fs::Ext(info.Name);
  info.Type.clear();
  for (std::string_view option : AllFiletypeOptions) {
    if (IsMatchingType(ext, option)) info.Type = std::string(option);
  }
  if (info.Type == "doc") {
    if (ext == ".pdf") info.Type = "pdf";
  } else if (info.Type == "text") {
    if (!modify) info.Type = "textImmutable";
    if (save_content) {
      Result<std::string> content = readContent(tree, path);
      if (!content.ok()) return content.error();
      info.Content = std::move(*content);
    }
  } else if (info.Type == "video") {
    if (siblings != nullptr) {
      std::string base = info.Name.substr(0, info.Name.size() - ext.size());
      info.Subtitles = subtitlesAmong(*siblings, base, holding_dir);
    } else {
      info.detectSubtitles(tree, holding_dir);
    }
  }
  if (info.Type.empty()) info.Type = "blob";
  return {};
}

// What a description is made of beyond the first report.
struct Steps {
  // Whether paths are submitted to the checker: the path itself, then each listing entry.
  rules::Checker* checker = nullptr;
  // Detect the type of a file, and of a directory (by its name, as of a file).
  bool file_type = false;
  bool dir_type = false;
  // Read a directory's listing.
  bool listing = false;
  // For type detection: the acting user may modify; put a text file's text into Content.
  bool modify = false;
  bool content = false;
};

// The one recipe of a description: the first report (stat), then the type, then a directory's
// listing, as steps asks. NewFileInfo and NewStoredFileInfo differ only in their steps.
Result<FileInfo> describe(const FileOptions& opts, const Steps& steps) {
  if (!allowed(steps.checker, opts.Path)) return PermissionDenied();
  Result<FileInfo> info = stat(opts.Path, opts);
  if (!info.ok()) return info;
  if (info->IsDir ? steps.dir_type : steps.file_type) {
    if (Error err = info->detectType(*opts.Fs, opts.Path, fs::Dir(opts.Path), steps.modify,
                                     steps.content, opts.ReadHeader); !err.ok()) {
      return err;
    }
  }
  if (info->IsDir && steps.listing) {
    if (Error err = info->readListing(steps.checker, opts.ReadHeader); !err.ok()) return err;
  }
  return info;
}

}  // namespace

bool IsNamedPipe(fs::FileMode mode) { return mode.Has(fs::kModeNamedPipe); }
bool IsSymlink(fs::FileMode mode) { return mode.Has(fs::kModeSymlink); }

Error PermissionDenied() { return Error::Os(EACCES); }

Result<FileInfo> stat(std::string_view path, const FileOptions& opts) {
  if (!opts.Fs) return noTree("stat");
  fs::Fs& tree = *opts.Fs;
  std::optional<FileInfo> link;
  if (tree.HasLstat()) {
    // A failure here is not final: the followed report below decides.
    Result<fs::FileStat> own = tree.Lstat(path);
    if (own.ok()) {
      FileInfo info = fromReport(*own, opts);
      if (!info.IsSymlink) return info;
      link = std::move(info);
    }
  }
  Result<fs::FileStat> followed = tree.Stat(path);
  if (!followed.ok()) return followed.error();
  if (link) {
    link->Size = followed->size;
    link->IsDir = followed->IsDir();
    return std::move(*link);
  }
  FileInfo info = fromReport(*followed, opts);
  info.IsSymlink = false;
  return info;
}

Error FileInfo::detectType(fs::Fs& fs, std::string_view path, std::string_view holding_dir,
                           bool modify, bool save_content, bool /*read_header*/) {
  // The type never depends on the file's head (only on its name), so the head is not read.
  return detect(*this, fs, path, holding_dir, modify, save_content, nullptr);
}

void FileInfo::detectSubtitles(fs::Fs& fs, std::string_view holding_dir) {
  if (Type != "video") return;
  Subtitles.clear();
  Result<std::unique_ptr<fs::File>> dir = fs.Open(holding_dir);
  if (!dir.ok()) return;
  Result<std::vector<fs::FileStat>> entries = (*dir)->ReadDir(-1);
  if (!entries.ok()) return;
  std::string_view ext = fs::Ext(Name);
  std::string base = Name.substr(0, Name.size() - ext.size());
  Subtitles = subtitlesAmong(*entries, base, holding_dir);
}

Error FileInfo::readListing(rules::Checker* checker, bool /*read_header*/) {
  if (!Fs) return noTree("readdir");
  Listing.reset();
  Result<std::vector<fs::FileStat>> entries = fs::ReadDir(*Fs, Path);
  if (!entries.ok()) return entries.error();

  files::Listing listing;
  listing.Path = Path;
  listing.Items.reserve(entries->size());
  for (const fs::FileStat& entry : *entries) {
    // The server's own temporary files (uploads under way) are nobody's entries.
    if (IsTempName(entry.name)) continue;
    std::string full = fs::Join(Path, entry.name);
    if (!allowed(checker, full)) continue;

    const fs::FileStat* report = &entry;
    bool symlink = files::IsSymlink(entry.mode);
    bool invalid = false;
    std::optional<fs::FileStat> target;
    if (symlink) {
      Result<fs::FileStat> followed = Fs->Stat(full);
      if (followed.ok()) {
        target = std::move(*followed);
        report = &*target;
      } else {
        invalid = true;
      }
    }

    FileInfo item;
    item.Name = entry.name;
    item.Size = report->size;
    item.ModTime = report->mod_time;
    item.BirthTime = report->birth_time;
    item.Mode = report->mode;
    item.IsDir = report->IsDir();
    item.IsSymlink = symlink;
    if (item.IsDir) {
      ++listing.NumDirs;
    } else {
      ++listing.NumFiles;
      if (invalid) {
        item.Type = "invalid_link";
      } else if (Error err = detect(item, *Fs, full, Path, /*modify=*/true,
                                    /*save_content=*/false, &*entries); !err.ok()) {
        return err;
      }
    }
    listing.Items.push_back(std::move(item));
  }
  Listing = std::move(listing);
  return {};
}

Result<FileInfo> NewFileInfo(const FileOptions& opts) {
  Steps steps;
  steps.checker = opts.Checker;
  steps.file_type = opts.Expand;
  steps.listing = opts.Expand;
  steps.modify = opts.Modify;
  steps.content = opts.Content;
  return describe(opts, steps);
}

Result<FileInfo> NewStoredFileInfo(const FileOptions& opts) {
  Steps steps;
  steps.file_type = true;
  steps.dir_type = true;
  steps.listing = true;
  steps.modify = true;
  return describe(opts, steps);
}

Error FileInfo::Checksum(std::string_view algo) {
  if (IsDir) return errors::ErrIsDirectory;
  crypto::HashAlgorithm alg;
  if (algo == "md5") {
    alg = crypto::HashAlgorithm::kMd5;
  } else if (algo == "sha1") {
    alg = crypto::HashAlgorithm::kSha1;
  } else if (algo == "sha256") {
    alg = crypto::HashAlgorithm::kSha256;
  } else if (algo == "sha512") {
    alg = crypto::HashAlgorithm::kSha512;
  } else {
    return errors::ErrInvalidOption;
  }
  if (!Fs) return noTree("open");
  Result<fs::OpenedRegular> file = fs::OpenRegular(*Fs, Path, Mode);
  if (!file.ok()) return file.error();
  Result<std::string> digest = crypto::HexDigest(alg, *file->file);
  if (!digest.ok()) return digest.error();
  Checksums[std::string(algo)] = std::move(*digest);
  return {};
}

std::string FileInfo::RealPath() const {
  if (!Fs) return Path;
  Result<std::string> real = Fs->RealPath(Path);
  return real.ok() ? std::move(*real) : Path;
}

const json::Table<Listing>& Listing::JsonTable() {
  static const json::Table<Listing> table(
      "Listing", {
                     json::Member("Items", "items", &Listing::Items),
                     json::Member("Path", "path", &Listing::Path),
                     json::Member("NumDirs", "numDirs", &Listing::NumDirs),
                     json::Member("NumFiles", "numFiles", &Listing::NumFiles),
                     json::Member("Sorting", "sorting", &Listing::Sorting),
                 });
  return table;
}

const json::Table<FileInfo>& FileInfo::JsonTable() {
  using F = FileInfo;
  // The description's own "path" shadows the listing's, which is therefore never written.
  static const json::Table<FileInfo> table(
      "FileInfo", {
                      json::Inline("Listing", &F::Listing),
                      json::Hidden("Fs", &F::Fs),
                      json::Member("Path", "path", &F::Path, json::kOmitEmpty),
                      json::Member("Name", "name", &F::Name),
                      json::Member("Size", "size", &F::Size),
                      json::Hidden("Extension", &F::Extension),
                      json::Member("ModTime", "modified", &F::ModTime),
                      json::Hidden("CacheTime", &F::CacheTime),
                      json::Hidden("Mode", &F::Mode),
                      json::Member("IsDir", "isDir", &F::IsDir, json::kOmitEmpty),
                      json::Member("IsSymlink", "isSymlink", &F::IsSymlink, json::kOmitEmpty),
                      json::Member("Type", "type", &F::Type),
                      json::Member("Subtitles", "subtitles", &F::Subtitles, json::kOmitEmpty),
                      json::Member("Content", "content", &F::Content, json::kOmitEmpty),
                      json::Member("Checksums", "checksums", &F::Checksums, json::kOmitEmpty),
                      json::Member("Token", "token", &F::Token, json::kOmitEmpty),
                  });
  return table;
}

}  // namespace quenlow::files
