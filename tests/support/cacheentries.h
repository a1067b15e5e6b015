#pragma once

// Byte builders for browser disk-cache entries: Chromium "simple" cache files and Firefox cache2 entry files,
// laid out as the browsers write them. Used by the cache benchmarks' generator and by the cache readers' tests.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cachefixture {

using namespace std::string_literals;

inline void putLe32(std::string& out, std::uint32_t v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
inline void putLe64(std::string& out, std::uint64_t v) {
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}
inline void putBe32(std::string& out, std::uint32_t v) {
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}
inline void putBe16(std::string& out, std::uint16_t v) {
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}

inline bool writeFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// ---- Chromium simple cache ----

// The key of a credentialed GET in the split cache: "1/0/_dk_<top site> <frame site> <url>".
inline std::string chromiumKey(const std::string& url, const std::string& site, const std::string& partition = {}) {
    return "1/0/_dk_" + partition + site + " " + site + " " + url;
}

struct ChromiumEntry {
    std::string key;
    std::string body = "<html><body>page</body></html>";
    std::string headers = "HTTP/1.1 200 OK\0Content-Type: text/html\0\0"s;
    std::uint32_t entryVersion = 5;
    std::uint32_t responseInfoVersion = 3;
    bool truncated = false;
    bool keySha256 = true;
};

inline std::string chromiumEof(std::uint32_t flags, std::uint32_t streamSize) {
    std::string out;
    putLe64(out, 0xf4fa6f45970d41d8ull);
    putLe32(out, flags);
    putLe32(out, 0); // crc32, not checked by the readers
    putLe32(out, streamSize);
    putLe32(out, 0);
    return out;
}

// The bytes of a `_0` file: header, key, body, its end record, the response-info pickle, the key's SHA-256,
// the last end record.
inline std::string chromiumEntryBytes(const ChromiumEntry& e) {
    std::string out;
    putLe64(out, 0xfcfb6d1ba7725c30ull);
    putLe32(out, e.entryVersion);
    putLe32(out, static_cast<std::uint32_t>(e.key.size()));
    putLe32(out, 0); // key hash, not checked by the readers
    putLe32(out, 0);
    out += e.key;
    out += e.body;
    out += chromiumEof(1, 0);

    std::string payload;
    putLe32(payload, e.responseInfoVersion | (e.truncated ? (1u << 12) : 0u));
    putLe64(payload, 13441581954261362ull); // request time
    putLe64(payload, 13441581954291362ull); // response time
    putLe32(payload, static_cast<std::uint32_t>(e.headers.size()));
    payload += e.headers;
    while (payload.size() % 4)
        payload.push_back('\0');
    std::string pickle;
    putLe32(pickle, static_cast<std::uint32_t>(payload.size()));
    pickle += payload;
    out += pickle;
    if (e.keySha256)
        out += QCryptographicHash::hash(QByteArray::fromStdString(e.key), QCryptographicHash::Sha256).toStdString();
    out += chromiumEof(1 | (e.keySha256 ? 2u : 0u), static_cast<std::uint32_t>(pickle.size()));
    return out;
}

// The 16 hex digits that name an entry's files: the first 8 bytes of SHA-1 of the key, little-endian.
inline QString chromiumFileStem(const std::string& key) {
    const QByteArray sha = QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha1);
    const auto hash = qFromLittleEndian<std::uint64_t>(sha.constData());
    return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}

// Writes `<stem>_0` for the entry into `folder` and returns the stem.
inline QString writeChromiumEntry(const QString& folder, const ChromiumEntry& e) {
    const QString stem = chromiumFileStem(e.key);
    writeFile(QDir(folder).filePath(stem + QStringLiteral("_0")), chromiumEntryBytes(e));
    return stem;
}

// The 24-byte fake index of a cache folder.
inline void writeChromiumIndex(const QString& folder, std::uint32_t version = 9) {
    std::string out;
    putLe64(out, 0xfcfb6d1ba7725c30ull);
    putLe32(out, version);
    out.append(12, '\0');
    writeFile(QDir(folder).filePath(QStringLiteral("index")), out);
}

// ---- Firefox cache2 ----

struct FirefoxEntry {
    std::string key; // tags, ':', URL
    std::string body = "<html><body>page</body></html>";
    std::vector<std::pair<std::string, std::string>> elements = {
        {"request-method", "GET"}, {"response-head", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"}};
    std::uint32_t version = 4;
    bool legacyTrailer = false;
    bool encrypted = false;
};

inline std::string firefoxEntryBytes(const FirefoxEntry& e) {
    std::string out = e.body;
    std::string meta;
    putBe32(meta, 0x12345678u); // metadata hash, not checked by the readers
    const std::size_t chunks = (e.body.size() + 262143) / 262144;
    for (std::size_t i = 0; i < chunks; ++i)
        putBe16(meta, 0);
    putBe32(meta, e.version);
    putBe32(meta, 1);          // fetch count
    putBe32(meta, 1797108693); // last fetched
    putBe32(meta, 1797108693); // last modified
    putBe32(meta, 100);        // frecency
    putBe32(meta, 0xffffffffu);
    putBe32(meta, static_cast<std::uint32_t>(e.key.size()));
    if (e.version > 1)
        putBe32(meta, 0); // flags
    meta += e.key;
    meta.push_back('\0');
    for (const auto& [name, value] : e.elements) {
        meta += name;
        meta.push_back('\0');
        meta += value;
        meta.push_back('\0');
    }
    out += meta;
    const auto offset = static_cast<std::uint32_t>(e.body.size());
    if (e.legacyTrailer) {
        putBe32(out, offset);
    } else {
        putBe32(out, 4);
        putBe32(out, offset | (e.encrypted ? 0x80000000u : 0u));
    }
    return out;
}

// The entry's file name: SHA-1 of the key in upper-case hex.
inline QString firefoxFileName(const std::string& key) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha1).toHex().toUpper());
}

// Writes the entry into `entriesFolder` and returns its file name.
inline QString writeFirefoxEntry(const QString& entriesFolder, const FirefoxEntry& e) {
    const QString name = firefoxFileName(e.key);
    writeFile(QDir(entriesFolder).filePath(name), firefoxEntryBytes(e));
    return name;
}

} // namespace cachefixture
