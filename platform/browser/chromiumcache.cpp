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
// The header with an ordinary key in one read; the end records with the start of a small response-headers record
// in another, when the entry is of interest.
constexpr std::int64_t HeadRead = 384;
constexpr std::int64_t TailRead = 1024;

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

bool ChromiumNames::parseName(const char* name, Key& key, char& role) {
    if (::strnlen(name, 19) != 18)
        return false;
    const char suffix = name[17];
    if (suffix != '0' && suffix != '1' && suffix != 's')
        return false;
    if (!parseEntryName(name, suffix, key))
        return false;
    role = suffix;
    return true;
}

std::array<char, 19> ChromiumNames::fileName(Key key, char role) {
    return entryName(key, role);
}

ChromiumNames::Key ChromiumNames::nameOfKey(std::string_view entryKey, QCryptographicHash& sha1) {
    sha1.reset();
    sha1.addData(QByteArrayView(entryKey.data(), static_cast<qsizetype>(entryKey.size())));
    return le64(sha1.resultView().data());
}

CacheEntryInfo ChromiumNames::readKey(const CacheFile& file, std::string& buffer) {
    return ChromiumCache::readKey(file, buffer);
}

CacheEntryInfo ChromiumNames::readRest(const CacheFile& file, const CacheEntryInfo& keyRead) {
    return ChromiumCache::readRest(file, keyRead);
}

ChromiumCache::ChromiumCache(QString folder, bool changeNotices) : m_records(std::move(folder), changeNotices) {}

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
        // A document shown in a frame lives in a partition marked s_. Framed by a page of its own site, it is a
        // page the user opened there, as other browsers file it; framed by another site, it is not. A main-frame
        // navigation that came from another site (a link followed from the forum) is, in a partition marked cn_.
        bool framed = false;
        if (rest.starts_with("s_")) {
            framed = true;
            rest.remove_prefix(2);
        }
        if (rest.starts_with("cn_"))
            rest.remove_prefix(3);
        const std::size_t blank = rest.rfind(' ');
        if (blank == std::string_view::npos)
            return {{}, false};
        if (framed) {
            // "<top-frame site> <frame site> ": the two sites must be one.
            const std::string_view sites = rest.substr(0, blank);
            const std::size_t between = sites.find(' ');
            if (between == std::string_view::npos || sites.substr(0, between) != sites.substr(between + 1))
                normal = false;
        }
        rest.remove_prefix(blank + 1);
    }
    if (!isAddress(rest))
        return {{}, false};
    return {rest, normal && isHttpUrl(rest)};
}

CacheEntryInfo ChromiumCache::readKey(const CacheFile& file, std::string& key) {
    CacheEntryInfo info;
    char head[HeadRead];
    // A file whose size is not known yet is read as far as it goes: a shorter read than asked for is its end.
    std::int64_t size = file.size();
    const std::size_t wanted = static_cast<std::size_t>(size < 0 ? HeadRead : std::min<std::int64_t>(size, HeadRead));
    const std::size_t got = file.readSomeAt(0, head, wanted);
    if (size < 0 && got < wanted)
        size = static_cast<std::int64_t>(got);
    else if (size >= 0 && got != wanted)
        return info;
    if (got < static_cast<std::size_t>(HeaderSize) || le64(head) != InitialMagic)
        return info;
    if (le32(head + 8) != EntryVersion) {
        info.kind = CacheEntryKind::UnknownVersion;
        return info;
    }
    const std::uint32_t keyLength = le32(head + 12);
    // The header, the key and the two end records must all fit in the file (where its size is known).
    if (keyLength == 0 || keyLength > MaxKeyLength || (size >= 0 && HeaderSize + keyLength + 2 * EofSize > size))
        return info;
    const std::size_t inHead = std::min<std::size_t>(keyLength, got - HeaderSize);
    key.assign(head + HeaderSize, inHead);
    if (inHead < keyLength) {
        key.resize(keyLength);
        if (!file.readAt(HeaderSize + static_cast<std::int64_t>(inHead), key.data() + inHead, keyLength - inHead))
            return info;
    }
    const auto [url, normalKey] = urlOfKey(key);
    if (url.empty())
        return info;
    info.url = url;
    info.key = key;
    info.kind = normalKey ? CacheEntryKind::Normal : CacheEntryKind::Other;
    info.keyOnly = true;
    return info;
}

CacheEntryInfo ChromiumCache::readRest(const CacheFile& file, const CacheEntryInfo& keyRead) {
    if (!keyRead.keyOnly)
        return keyRead;
    CacheEntryInfo failed;
    const std::int64_t size = file.size();
    const auto keyLength = static_cast<std::int64_t>(keyRead.key.size());
    if (size < HeaderSize + keyLength + 2 * EofSize)
        return failed;

    // The record at the very end locates the response headers, whose flags say whether the body is complete.
    char tail[TailRead];
    const std::int64_t tailStart = std::max<std::int64_t>(HeaderSize + keyLength, size - TailRead);
    const std::size_t tailLength = static_cast<std::size_t>(size - tailStart);
    if (tailLength < static_cast<std::size_t>(EofSize) || !file.readAt(tailStart, tail, tailLength))
        return failed;
    const char* eof0 = tail + tailLength - EofSize;
    if (le64(eof0) != FinalMagic)
        return failed;
    const std::uint32_t eofFlags = le32(eof0 + 8);
    const std::int64_t stream0Size = le32(eof0 + 16);
    const std::int64_t stream0Start = size - EofSize - ((eofFlags & EofHasKeySha256) ? KeySha256Size : 0) - stream0Size;
    // Stream 1 and its end record lie between the key and stream 0.
    const std::int64_t eof1Start = stream0Start - EofSize;
    if (stream0Size < 8 || eof1Start < HeaderSize + keyLength)
        return failed;
    char middle[EofSize + 8];
    if (eof1Start >= tailStart)
        std::memcpy(middle, tail + (eof1Start - tailStart), sizeof middle);
    else if (!file.readAt(eof1Start, middle, sizeof middle))
        return failed;
    if (le64(middle) != FinalMagic)
        return failed;
    // Stream 0 is a pickle: its payload size, then the response-info flags.
    const std::int64_t payloadSize = le32(middle + EofSize);
    const auto responseFlags = static_cast<std::int32_t>(le32(middle + EofSize + 4));
    if (payloadSize + 4 > stream0Size)
        return failed;
    if ((responseFlags & 0xff) != ResponseInfoVersion) {
        failed.kind = CacheEntryKind::UnknownVersion;
        return failed;
    }

    CacheEntryInfo info = keyRead;
    info.keyOnly = false;
    info.truncated = (responseFlags & ResponseInfoTruncated) != 0;
    if (info.truncated)
        info.kind = CacheEntryKind::Other;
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
    qWarning("Chromium disk cache %s: %s", qPrintable(folder()), qPrintable(what));
}

void ChromiumCache::list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink) {
    if (!m_records.refresh(prefixes) || !folderVersionKnown(m_records.openFolder()->fd()))
        return;
    m_records.forEachOfInterest([&](std::uint64_t key, const auto& record, const std::string& url) {
        // Range requests leave partial content in a sparse file: never a whole page.
        const bool normal = record.kind == CacheEntryKind::Normal && !m_records.hasCompanion(key, 's');
        sink(CacheEntry{QString::fromStdString(url), normal ? CacheEntryType::Normal : CacheEntryType::Other,
                        m_records.identityText(key, record), QByteArray::fromStdString(url)});
    });
    if (!m_reported) {
        if (const int unknown = m_records.count(CacheEntryKind::UnknownVersion))
            reportOnce(
                QStringLiteral("%1 entries of a format version this program cannot read were skipped").arg(unknown));
        else if (const int misnamed = m_records.count(CacheEntryKind::Misnamed))
            reportOnce(QStringLiteral("%1 entries whose key is not the one their file is named after were skipped")
                           .arg(misnamed));
    }
}

bool ChromiumCache::deleteEntry(const QString& identity) {
    return m_records.removeVersion(identity);
}
