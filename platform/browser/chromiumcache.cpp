#include "chromiumcache.h"

#include "cachefile.h"
#include "cachefolder.h"

#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include <unistd.h>

namespace {

constexpr std::int64_t HeaderSize = 24;
constexpr std::int64_t EofSize = 24;
constexpr std::int64_t KeySha256Size = 32;
constexpr std::uint32_t EofHasKeySha256 = 2;
constexpr std::int32_t ResponseInfoTruncated = 1 << 12;
constexpr std::int32_t ResponseInfoVersion = 3;
// A small file is read whole in one go, which costs no more than reading its header. Of a larger one, the
// header with an ordinary key, and the end records with the start of a small response-headers record.
constexpr std::size_t SmallFile = 4096;
constexpr std::size_t HeadRead = 512;
constexpr std::size_t TailRead = 1024;

std::uint64_t le64(const char* p) {
    return qFromLittleEndian<std::uint64_t>(p);
}
std::uint32_t le32(const char* p) {
    return qFromLittleEndian<std::uint32_t>(p);
}

// The file hash in a name `<16 lower-case hex>_<suffix>`, when the name is one.
bool parseEntryName(const char* name, char suffix, std::uint64_t& hash) {
    std::uint64_t value = 0;
    for (int i = 0; i < 16; ++i) {
        const char c = name[i];
        std::uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint64_t>(c - 'a' + 10);
        else
            return false;
        value = (value << 4) | digit;
    }
    if (name[16] != '_' || name[17] != suffix || name[18] != '\0')
        return false;
    hash = value;
    return true;
}

std::array<char, 19> entryName(std::uint64_t hash, char suffix) {
    static const char digits[] = "0123456789abcdef";
    std::array<char, 19> name{};
    for (int i = 15; i >= 0; --i) {
        name[static_cast<std::size_t>(i)] = digits[hash & 0xf];
        hash >>= 4;
    }
    name[16] = '_';
    name[17] = suffix;
    name[18] = '\0';
    return name;
}

bool isHttpUrl(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

// An absolute address: a scheme (a letter, then letters, digits, '+', '-', '.') and a colon, no blanks.
bool isAddress(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url.front())) ||
        url.find(' ') != std::string_view::npos)
        return false;
    for (const char c : url) {
        if (c == ':')
            return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

// A leading "<digits>/" field of a key, removed from `rest`.
bool takeNumberField(std::string_view& rest, std::string_view& field) {
    std::size_t i = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
        ++i;
    if (i == 0 || i >= rest.size() || rest[i] != '/')
        return false;
    field = rest.substr(0, i);
    rest.remove_prefix(i + 1);
    return true;
}

} // namespace

ChromiumCache::ChromiumCache(QString folder) : m_folder(std::move(folder)) {}

std::pair<std::string_view, bool> ChromiumCache::urlOfKey(std::string_view key) {
    std::string_view rest = key;
    bool normal = true;
    std::string_view first;
    std::string_view second;
    if (takeNumberField(rest, first)) {
        if (takeNumberField(rest, second)) {
            // <credential key>/<upload id>/...: uncredentialed requests and POST bodies are kept apart.
            normal = first == "1" && second == "0";
        } else {
            // An older key: <upload id>/<url>.
            normal = first == "0";
        }
    }
    if (rest.starts_with("_dk_")) {
        rest.remove_prefix(4);
        // Subframe documents live in partitions of their own and are no page the user opened. A main-frame
        // navigation that came from another site (a link followed from the forum) is, in a partition marked cn_.
        if (rest.starts_with("s_")) {
            normal = false;
            rest.remove_prefix(2);
        }
        if (rest.starts_with("cn_"))
            rest.remove_prefix(3);
        const std::size_t blank = rest.rfind(' ');
        if (blank == std::string_view::npos)
            return {{}, false};
        rest.remove_prefix(blank + 1);
    }
    if (!isAddress(rest))
        return {{}, false};
    return {rest, normal && isHttpUrl(rest)};
}

CacheEntryInfo ChromiumCache::readEntry(const CacheFile& file, std::string& key) {
    CacheEntryInfo info;
    const std::int64_t size = file.size();
    char buffer[SmallFile];
    const bool whole = size <= static_cast<std::int64_t>(SmallFile);
    const std::size_t got = file.readSomeAt(0, buffer, whole ? static_cast<std::size_t>(size) : HeadRead);
    if (whole && got != static_cast<std::size_t>(size))
        return info;
    const char* head = buffer;
    if (got < static_cast<std::size_t>(HeaderSize) || le64(head) != InitialMagic)
        return info;
    if (le32(head + 8) != EntryVersion) {
        info.kind = CacheEntryKind::UnknownVersion;
        return info;
    }
    const std::uint32_t keyLength = le32(head + 12);
    // The header, the key and the two end records must all fit in the file.
    if (keyLength == 0 || keyLength > MaxKeyLength || HeaderSize + keyLength + 2 * EofSize > size)
        return info;
    const std::size_t inHead = std::min<std::size_t>(keyLength, got - HeaderSize);
    key.assign(head + HeaderSize, inHead);
    if (inHead < keyLength) {
        key.resize(keyLength);
        if (!file.readAt(HeaderSize + static_cast<std::int64_t>(inHead), key.data() + inHead, keyLength - inHead))
            return info;
    }

    // The record at the very end locates the response headers, whose flags say whether the body is complete.
    // The key has been copied out, so the buffer can take the end of a larger file.
    const char* tail = buffer;
    const std::int64_t tailStart = whole ? 0 : size - static_cast<std::int64_t>(TailRead);
    const std::size_t tailLength = static_cast<std::size_t>(size - tailStart);
    if (!whole && !file.readAt(tailStart, buffer, tailLength))
        return info;
    const char* eof0 = tail + tailLength - EofSize;
    if (le64(eof0) != FinalMagic)
        return info;
    const std::uint32_t eofFlags = le32(eof0 + 8);
    const std::int64_t stream0Size = le32(eof0 + 16);
    const std::int64_t stream0Start = size - EofSize - ((eofFlags & EofHasKeySha256) ? KeySha256Size : 0) - stream0Size;
    // Stream 1 and its end record lie between the key and stream 0.
    const std::int64_t eof1Start = stream0Start - EofSize;
    if (stream0Size < 8 || eof1Start < HeaderSize + keyLength)
        return info;
    char middle[EofSize + 8];
    if (eof1Start >= tailStart)
        std::memcpy(middle, tail + (eof1Start - tailStart), sizeof middle);
    else if (!file.readAt(eof1Start, middle, sizeof middle))
        return info;
    if (le64(middle) != FinalMagic)
        return info;
    // Stream 0 is a pickle: its payload size, then the response-info flags.
    const std::int64_t payloadSize = le32(middle + EofSize);
    const auto responseFlags = static_cast<std::int32_t>(le32(middle + EofSize + 4));
    if (payloadSize + 4 > stream0Size)
        return info;
    if ((responseFlags & 0xff) != ResponseInfoVersion) {
        info.kind = CacheEntryKind::UnknownVersion;
        return info;
    }

    const auto [url, normalKey] = urlOfKey(key);
    if (url.empty())
        return info;
    info.url = url;
    info.kind = normalKey && !(responseFlags & ResponseInfoTruncated) ? CacheEntryKind::Normal : CacheEntryKind::Other;
    return info;
}

bool ChromiumCache::folderVersionKnown(int dirFd) {
    // The fake index names the version of the whole folder. Without it the entries' own versions decide.
    const CacheFile index(dirFd, "index");
    if (!index.isOpen())
        return true;
    char bytes[12];
    if (!index.readAt(0, bytes, sizeof bytes))
        return true;
    const std::uint32_t version = le32(bytes + 8);
    if (le64(bytes) == InitialMagic && version >= OldestIndexVersion && version <= NewestIndexVersion)
        return true;
    reportOnce(QStringLiteral("its index is of version %1, which this program cannot read; the folder was skipped")
                   .arg(le64(bytes) == InitialMagic ? QString::number(version) : QStringLiteral("unknown")));
    return false;
}

void ChromiumCache::reportOnce(const QString& what) {
    if (m_reported)
        return;
    m_reported = true;
    qWarning("Chromium disk cache %s: %s", qPrintable(m_folder), qPrintable(what));
}

void ChromiumCache::list(const std::function<void(CacheEntry&&)>& sink) {
    m_located.clear();
    const CacheFolder folder(m_folder);
    if (!folder.isOpen() || !folderVersionKnown(folder.fd()))
        return;

    std::vector<std::uint64_t> entries;
    std::vector<std::uint64_t> sparse;
    folder.forEachName([&](const char* name) {
        std::uint64_t hash;
        if (std::strlen(name) != 18)
            return;
        if (parseEntryName(name, '0', hash))
            entries.push_back(hash);
        else if (parseEntryName(name, 's', hash))
            sparse.push_back(hash);
    });
    std::sort(sparse.begin(), sparse.end());

    std::string key;
    int unknown = 0;
    for (const std::uint64_t hash : entries) {
        const CacheFile file(folder.fd(), entryName(hash, '0').data());
        const CacheEntryInfo info = readEntry(file, key);
        if (info.kind == CacheEntryKind::UnknownVersion)
            ++unknown;
        if (info.kind != CacheEntryKind::Normal && info.kind != CacheEntryKind::Other)
            continue;
        // Range requests leave partial content in a sparse file: never a whole page.
        const bool partial = std::binary_search(sparse.begin(), sparse.end(), hash);
        const bool normal = info.kind == CacheEntryKind::Normal && !partial;
        m_located.emplace_back(qHash(QByteArrayView(info.url.data(), static_cast<qsizetype>(info.url.size()))), hash);
        sink(CacheEntry{QString::fromUtf8(info.url.data(), static_cast<qsizetype>(info.url.size())),
                        normal ? CacheEntryType::Normal : CacheEntryType::Other});
    }
    std::sort(m_located.begin(), m_located.end());
    if (unknown > 0)
        reportOnce(QStringLiteral("%1 entries of a format version this program cannot read were skipped").arg(unknown));
}

bool ChromiumCache::deleteEntry(const QString& url) {
    const QByteArray wanted = url.toUtf8();
    const std::string_view wantedView(wanted.constData(), static_cast<std::size_t>(wanted.size()));
    const CacheFolder folder(m_folder);
    if (!folder.isOpen())
        return false;

    std::vector<std::uint64_t> candidates;
    const std::size_t urlHash = qHash(QByteArrayView(wanted));
    const auto range = std::equal_range(m_located.begin(), m_located.end(), std::make_pair(urlHash, std::uint64_t{0}),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = range.first; it != range.second; ++it)
        candidates.push_back(it->second);
    if (candidates.empty()) {
        // Not listed before: look through the whole folder.
        folder.forEachName([&](const char* name) {
            std::uint64_t hash;
            if (std::strlen(name) == 18 && parseEntryName(name, '0', hash))
                candidates.push_back(hash);
        });
    }

    bool removed = false;
    std::string key;
    for (const std::uint64_t hash : candidates) {
        {
            // The file is read again so that a hash collision or an entry the browser has replaced is left alone.
            const CacheFile file(folder.fd(), entryName(hash, '0').data());
            const CacheEntryInfo info = readEntry(file, key);
            if (info.url != wantedView)
                continue;
        }
        if (::unlinkat(folder.fd(), entryName(hash, '0').data(), 0) == 0)
            removed = true;
        ::unlinkat(folder.fd(), entryName(hash, '1').data(), 0);
        ::unlinkat(folder.fd(), entryName(hash, 's').data(), 0);
    }
    return removed;
}
