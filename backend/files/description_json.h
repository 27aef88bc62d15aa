// The JSON form of a file description, written straight into its text as it is read.
//
// json::Encode(info) builds the JSON form through the field table: a member at a time through
// type-erased calls, a new string for each time, and (from FileInfoFaster) a copy of every entry
// of a listing first. WriteDescriptionJSON writes the very same bytes from the description and
// its stored entries in place (ListingView), with the local zone read once per listing, and
// hands the text to the writer in pieces of about kDescriptionPiece bytes as it grows, so a large
// listing is never held whole as text either.
//
// Everything that could fail other than the writer is settled before the first byte is written,
// so a reply that has begun fails only when its client does.
//
// Thread-safety: plain functions; each call uses only what it is given.
#pragma once

#include <cstddef>

#include "backend/files/file.h"
#include "backend/files/listing_view.h"
#include "platform/error/error.h"
#include "platform/io/io.h"

namespace quenlow::files {

// The size of the pieces the text is written in: a listing of a thousand entries goes out in
// one write, a larger one in several.
inline constexpr size_t kDescriptionPiece = 128 << 10;

// Writes the bytes json::Encode(info) gives to out. With entries, info.Listing (which must be
// set) takes its items and counts from them instead of from its own members. Returns the first
// error of out.
Error WriteDescriptionJSON(io::Writer& out, const FileInfo& info,
                           const ListingView* entries = nullptr);

}  // namespace quenlow::files
