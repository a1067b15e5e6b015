// Feeds arbitrary bytes to the Chromium cache-entry reader as one `_0` file, and as a key.
#include "cachefile.h"
#include "chromiumcache.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string key;
    const CacheEntryInfo info = ChromiumCache::readEntry(CacheFile(bytes), key);
    // An address always lies within the key just read.
    if (!info.url.empty() &&
        (info.url.data() < key.data() || info.url.data() + info.url.size() > key.data() + key.size()))
        std::abort();
    if ((info.kind == CacheEntryKind::Normal || info.kind == CacheEntryKind::Other) && info.url.empty())
        std::abort();
    ChromiumCache::urlOfKey(bytes);
    return 0;
}
