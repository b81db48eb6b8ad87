#pragma once

#include "publish/publication.h"
#include "workspace/publishable_clip.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::publish {

inline constexpr std::uint64_t kYoutubePart = 8'388'608;
inline constexpr std::uint64_t kTiktokWholeMax = 67'108'864;
inline constexpr std::uint64_t kTiktokFallbackChunk = 10'485'760;

struct ChunkLayout {
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
};

// The service's `chunkSize`/`chunkCount` when both are positive JSON integers, else the fallback
// layout. A given layout must fit the file (every chunk starting inside it; the last one may be
// cut short), else "découpage TikTok refusé" before any request.
std::expected<ChunkLayout, std::string> tiktok_layout(const nlohmann::json& upload, std::uint64_t file_size);

// The number of bytes a platform holds, from its `range` header ("bytes=0-N" gives N + 1); 0 when
// absent or unreadable.
std::uint64_t parse_range_end(const std::optional<std::string>& header);

// Exactly `length` bytes from `offset`, or "lecture du clip impossible : {cause}".
std::expected<std::string, std::string> read_clip_range(const std::filesystem::path& path, std::uint64_t offset,
                                                        std::uint64_t length);

// Each upload blocks its worker thread until it ends, emitting the confirmed ratio on a copy of
// `record`. Parts are streamed from the file, read again for every attempt.
std::expected<std::string, std::string> youtube_resumable_upload(const std::string& url,
                                                                 const workspace::PublishableClip& clip,
                                                                 const PublishProgress& record,
                                                                 const PublishServices& services);
std::expected<void, std::string> tiktok_chunked_upload(const std::string& url, const workspace::PublishableClip& clip,
                                                       const ChunkLayout& layout, const PublishProgress& record,
                                                       const PublishServices& services);
std::expected<void, std::string> single_put_upload(const std::string& url, const workspace::PublishableClip& clip,
                                                   const PublishProgress& record, const PublishServices& services);

// Picks the upload by the post's `platform`; answers the YouTube video identifier when there is one.
std::expected<std::optional<std::string>, std::string> upload_to_platform(const nlohmann::json& post,
                                                                          const workspace::PublishableClip& clip,
                                                                          const PublishProgress& record,
                                                                          const PublishServices& services);

}  // namespace zentoria::publish
