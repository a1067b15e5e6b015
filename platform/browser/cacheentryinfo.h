#pragma once

#include <string_view>

// What a cache reader made of one entry file.
enum class CacheEntryKind {
    Normal,         // an ordinary page fetched with GET over http(s), complete
    Other,          // a readable entry of another kind (POST result, subframe, partial, other scheme)
    Unreadable,     // truncated, still being written, foreign or damaged: skipped
    UnknownVersion, // a format version this reader does not know: skipped and reported
    Encrypted,      // its key cannot be read without the browser's secret: skipped and reported
};

// The kind of an entry and, for Normal and Other, its page address (a view into the reader's buffer).
struct CacheEntryInfo {
    CacheEntryKind kind = CacheEntryKind::Unreadable;
    std::string_view url;
    // The browser marked the entry incomplete: it may complete it in place later.
    bool truncated = false;
};
