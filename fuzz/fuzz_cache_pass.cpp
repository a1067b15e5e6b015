// Feeds arbitrary bytes to the incremental listing of a Chromium cache folder: the input is cut into up to four
// `_0` files, each named after the key it holds, as the browser names them; the folder is listed, changed (a file
// rewritten with other bytes, one removed, one added), listed again, every entry handed out is deleted, and the folder
// is listed a last time.
#include "chromiumcache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

QString folder() {
    static QTemporaryDir dir;
    return dir.path();
}

void writeFile(const QString& path, std::string_view bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

QString entryName(int n) {
    return QStringLiteral("%1_0").arg(0x1000 + n, 16, 16, QLatin1Char('0'));
}

// The name the browser gives the file of the key that `bytes` hold, so that the listing reads on past the key (a
// file whose key is another's is refused there); entryName(n) when they hold none.
QString entryName(int n, std::string_view bytes) {
    if (bytes.size() >= 24) {
        const auto length = qFromLittleEndian<std::uint32_t>(bytes.data() + 12);
        if (length > 0 && length <= bytes.size() - 24) {
            const QByteArray sha = QCryptographicHash::hash(
                QByteArrayView(bytes.data() + 24, static_cast<qsizetype>(length)), QCryptographicHash::Sha1);
            return QStringLiteral("%1_0").arg(qFromLittleEndian<quint64>(sha.constData()), 16, 16, QLatin1Char('0'));
        }
    }
    return entryName(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    QDir dir(folder());
    for (const QString& name : dir.entryList(QDir::Files))
        dir.remove(name);
    // The fake index that marks a cache folder.
    const char index[24] = {'\x30', '\x5c', '\x72', '\xa7', '\x1b', '\x6d', '\xfb', '\xfc', 9};
    writeFile(dir.filePath(QStringLiteral("index")), std::string_view(index, sizeof index));

    // Up to four files, cut where the input holds "\n--\n".
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (parts.size() < 3) {
        const std::size_t cut = bytes.find("\n--\n", start);
        if (cut == std::string_view::npos)
            break;
        parts.push_back(bytes.substr(start, cut - start));
        start = cut + 4;
    }
    parts.push_back(bytes.substr(start));
    std::vector<QString> names;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        names.push_back(entryName(static_cast<int>(i), parts[i]));
        writeFile(dir.filePath(names.back()), parts[i]);
    }

    ChromiumCache cache(folder());
    std::vector<QString> listed;
    const auto collect = [&](CacheEntry&& entry) {
        if (entry.url.isEmpty())
            std::abort();
        listed.push_back(std::move(entry.identity));
    };
    cache.list({}, collect);

    // The browser changes the folder between two passes.
    writeFile(dir.filePath(names.front()), parts.back());
    if (parts.size() > 1)
        dir.remove(names[1]);
    writeFile(dir.filePath(entryName(9)), parts.front());
    listed.clear();
    cache.list({}, collect);
    for (const QString& identity : listed)
        cache.deleteEntry(identity);
    listed.clear();
    cache.list({}, collect);
    return 0;
}
