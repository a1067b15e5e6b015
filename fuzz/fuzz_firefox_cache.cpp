// Feeds arbitrary bytes to the Firefox cache2 entry reader as one entry file, and as a key.
#include "cachefile.h"
#include "firefoxcache.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string metadata;
    const CacheEntryInfo info = FirefoxCache::readEntry(CacheFile(bytes), metadata);
    // An address always lies within the metadata just read.
    if (!info.url.empty() &&
        (info.url.data() < metadata.data() || info.url.data() + info.url.size() > metadata.data() + metadata.size()))
        std::abort();
    if ((info.kind == CacheEntryKind::Normal || info.kind == CacheEntryKind::Other) && info.url.empty())
        std::abort();
    FirefoxCache::urlOfKey(bytes);
    return 0;
}
