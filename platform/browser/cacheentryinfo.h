#pragma once

#include <cstdint>
#include <string_view>

// What a cache reader made of one entry file.
enum class CacheEntryKind : std::uint8_t {
    Normal,         // an ordinary page fetched with GET over http(s), complete
    Other,          // a readable entry of another kind (POST result, subframe, partial, other scheme)
    Unreadable,     // truncated, still being written, foreign or damaged: skipped
    UnknownVersion, // a format version this reader does not know: skipped and reported
    Encrypted,      // its key cannot be read without the browser's secret: skipped and reported
    Misnamed,       // its key is not the one its file is named after, which the browser refuses: skipped, reported
};

// The kind of an entry and, for Normal and Other, its page address and whole key (views into the reader's buffer).
struct CacheEntryInfo {
    CacheEntryKind kind = CacheEntryKind::Unreadable;
    std::string_view url;
    // The entry's key, as the browser hashes it into the file's name.
    std::string_view key;
    // The browser marked the entry incomplete: it may complete it in place later.
    bool truncated = false;
    // Only the key was read (see ChromiumCache::readKey): the kind says what the key alone tells, and the rest of
    // the file may still make the entry Other, Unreadable or of an unknown version.
    bool keyOnly = false;
};
