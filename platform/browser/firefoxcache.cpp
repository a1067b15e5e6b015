#include "firefoxcache.h"

#include "cachefile.h"
#include "cachefolder.h"

#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::int64_t ChunkSize = 256 * 1024;
constexpr std::uint32_t EncryptedFlag = 0x80000000u;

std::uint32_t be32(const char* p) {
    return qFromBigEndian<std::uint32_t>(p);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isHttpUrl(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

// The value of element `name` among the metadata's "name\0value\0" pairs.
std::string_view elementValue(std::string_view elements, std::string_view name) {
    while (!elements.empty()) {
        const std::size_t nameEnd = elements.find('\0');
        if (nameEnd == std::string_view::npos)
            break;
        const std::size_t valueEnd = elements.find('\0', nameEnd + 1);
        if (valueEnd == std::string_view::npos)
            break;
        if (elements.substr(0, nameEnd) == name)
            return elements.substr(nameEnd + 1, valueEnd - nameEnd - 1);
        elements.remove_prefix(valueEnd + 1);
    }
    return {};
}

} // namespace

std::size_t FirefoxNames::KeyHash::operator()(const Key& key) const {
    std::uint64_t first;
    std::memcpy(&first, key.data(), sizeof first);
    return static_cast<std::size_t>(first);
}

bool FirefoxNames::parseName(const char* name, Key& key, char& role) {
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hexDigit(name[2 * i]);
        const int low = high < 0 ? -1 : hexDigit(name[2 * i + 1]);
        if (low < 0)
            return false;
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (name[40] != '\0')
        return false;
    role = '0';
    return true;
}

std::array<char, 41> FirefoxNames::fileName(const Key& key, char) {
    static const char digits[] = "0123456789ABCDEF";
    std::array<char, 41> name{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        name[2 * i] = digits[key[i] >> 4];
        name[2 * i + 1] = digits[key[i] & 0xf];
    }
    return name;
}

FirefoxNames::Key FirefoxNames::nameOfKey(std::string_view entryKey, QCryptographicHash& sha1) {
    sha1.reset();
    sha1.addData(QByteArrayView(entryKey.data(), static_cast<qsizetype>(entryKey.size())));
    Key name{};
    std::memcpy(name.data(), sha1.resultView().data(), name.size());
    return name;
}

CacheEntryInfo FirefoxNames::readKey(const CacheFile& file, std::string& buffer) {
    return FirefoxCache::readEntry(file, buffer);
}

FirefoxCache::FirefoxCache(QString cache2Folder, bool changeNotices)
    : m_records(cache2Folder + QStringLiteral("/entries"), changeNotices) {}

std::pair<std::string_view, bool> FirefoxCache::urlOfKey(std::string_view key) {
    bool normal = true;
    std::size_t i = 0;
    while (i < key.size()) {
        if (key[i] == ':') {
            const std::string_view url = key.substr(i + 1);
            return {url, !url.empty() && normal};
        }
        // A tag: one letter and a value up to a comma; a comma inside the value is written twice.
        const char tag = key[i];
        std::size_t end = i + 1;
        while (true) {
            end = key.find(',', end);
            if (end == std::string_view::npos)
                return {{}, false};
            if (end + 1 < key.size() && key[end + 1] == ',' && end > i + 1) {
                end += 2;
                continue;
            }
            break;
        }
        // '~' carries the id of a POST body: the entry holds that request's answer, not the page.
        if (tag == '~')
            normal = false;
        i = end + 1;
    }
    return {{}, false};
}

CacheEntryInfo FirefoxCache::readEntry(const CacheFile& file, std::string& metadata) {
    CacheEntryInfo info;
    const std::int64_t size = file.size();
    char trailer[8];
    if (size < static_cast<std::int64_t>(sizeof trailer) || !file.readAt(size - 8, trailer, sizeof trailer))
        return info;
    // The current trailer ends with its version and the metadata offset; the older one with the offset alone.
    // The word before the offset tells them apart: in an older file it ends with the NUL of the last element.
    const std::uint32_t before = be32(trailer);
    std::int64_t offset;
    std::int64_t metadataEnd;
    if (before >= 1 && before <= 0xff) {
        if (before != TrailerVersion) {
            info.kind = CacheEntryKind::UnknownVersion;
            return info;
        }
        const std::uint32_t word = be32(trailer + 4);
        if (word & EncryptedFlag) {
            info.kind = CacheEntryKind::Encrypted;
            return info;
        }
        offset = word;
        metadataEnd = size - 8;
    } else {
        offset = be32(trailer + 4);
        metadataEnd = size - 4;
    }
    const std::int64_t metadataSize = metadataEnd - offset;
    if (metadataSize <= 0 || metadataSize > MaxMetadataSize)
        return info;
    metadata.resize(static_cast<std::size_t>(metadataSize));
    if (!file.readAt(offset, metadata.data(), metadata.size()))
        return info;

    // A hash of the metadata, one 16-bit hash per 256 KiB chunk of the body, then the header.
    const std::int64_t chunks = (offset + ChunkSize - 1) / ChunkSize;
    const std::int64_t headerStart = 4 + 2 * chunks;
    if (headerStart + 28 > metadataSize)
        return info;
    const char* header = metadata.data() + headerStart;
    const std::uint32_t version = be32(header);
    if (version == 0 || version > NewestMetadataVersion) {
        info.kind = CacheEntryKind::UnknownVersion;
        return info;
    }
    // The first version had no flags word.
    const std::int64_t headerSize = version == 1 ? 28 : 32;
    const std::int64_t keySize = be32(header + 24);
    const std::int64_t keyStart = headerStart + headerSize;
    if (keyStart + keySize + 1 > metadataSize || metadata[static_cast<std::size_t>(keyStart + keySize)] != '\0')
        return info;
    const std::string_view all(metadata);
    const std::string_view key = all.substr(static_cast<std::size_t>(keyStart), static_cast<std::size_t>(keySize));
    const std::string_view elements = all.substr(static_cast<std::size_t>(keyStart + keySize + 1));

    const auto [url, ordinary] = urlOfKey(key);
    if (url.empty())
        return info;
    info.url = url;
    info.key = key;
    const bool normal = ordinary && isHttpUrl(url) && elementValue(elements, "request-method") == "GET";
    info.kind = normal ? CacheEntryKind::Normal : CacheEntryKind::Other;
    return info;
}

void FirefoxCache::reportOnce(const QString& what) {
    if (m_reported)
        return;
    m_reported = true;
    qWarning("Firefox disk cache %s: %s", qPrintable(m_records.folder()), qPrintable(what));
}

void FirefoxCache::list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink) {
    if (!m_records.refresh(prefixes))
        return;
    m_records.forEachOfInterest([&](const FirefoxNames::Key& key, const auto& record, const std::string& url) {
        sink(CacheEntry{QString::fromStdString(url),
                        record.kind == CacheEntryKind::Normal ? CacheEntryType::Normal : CacheEntryType::Other,
                        m_records.identityText(key, record), QByteArray::fromStdString(url)});
    });
    if (!m_reported) {
        if (const int unknown = m_records.count(CacheEntryKind::UnknownVersion))
            reportOnce(
                QStringLiteral("%1 entries of a format version this program cannot read were skipped").arg(unknown));
        else if (const int encrypted = m_records.count(CacheEntryKind::Encrypted))
            reportOnce(QStringLiteral("%1 encrypted entries cannot be read and were skipped").arg(encrypted));
        else if (const int misnamed = m_records.count(CacheEntryKind::Misnamed))
            reportOnce(QStringLiteral("%1 entries whose key is not the one their file is named after were skipped")
                           .arg(misnamed));
    }
}

bool FirefoxCache::deleteEntry(const QString& identity) {
    return m_records.removeVersion(identity);
}
