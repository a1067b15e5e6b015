#include "settingsfile.h"

#include "codepage.h"

#include <QFile>
#include <QSaveFile>

#include <optional>
#include <vector>

namespace {

struct Line {
    qsizetype start = 0; // offset of the line in the file
    qsizetype end = 0;   // offset after its text, before "\r\n" or "\n"
    qsizetype next = 0;  // offset of the following line
};

std::vector<Line> splitLines(const QByteArray& data)
{
    std::vector<Line> lines;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype nl = data.indexOf('\n', pos);
        Line line;
        line.start = pos;
        line.next = nl < 0 ? data.size() : nl + 1;
        line.end = nl < 0 ? data.size() : nl;
        if (line.end > line.start && data.at(line.end - 1) == '\r')
            --line.end;
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name of a "[section]" line, if it is one.
std::optional<QByteArray> sectionName(const QByteArray& text)
{
    const QByteArray trimmed = text.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

// The key of a "key=value" line and the offset of its value within the line.
std::optional<std::pair<QByteArray, qsizetype>> keyOf(const QByteArray& text)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';'))
        return std::nullopt;
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    return std::make_pair(text.left(eq).trimmed(), eq + 1);
}

struct Found {
    std::optional<std::size_t> section;  // index of the section's header line
    std::size_t sectionEnd = 0;          // index after the section's last line
    std::optional<std::size_t> keyLine;  // index of the key's line
    qsizetype valueOffset = 0;           // offset of the value within that line
};

Found find(const QByteArray& data, const std::vector<Line>& lines, const QByteArray& section, const QByteArray& key)
{
    Found found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QByteArray text = data.mid(lines[i].start, lines[i].end - lines[i].start);
        if (const auto name = sectionName(text)) {
            if (found.section)
                break;
            if (sameName(*name, section))
                found.section = i;
            continue;
        }
        if (!found.section)
            continue;
        found.sectionEnd = i + 1;
        if (!found.keyLine) {
            if (const auto k = keyOf(text); k && sameName(k->first, key)) {
                found.keyLine = i;
                found.valueOffset = k->second;
            }
        }
    }
    if (found.section && found.sectionEnd == 0)
        found.sectionEnd = *found.section + 1;
    return found;
}

} // namespace

void SettingsFile::SetIniFile(const QString& path)
{
    m_path = path;
}

QString SettingsFile::ReadIni(const QString& section, const QString& key)
{
    QByteArray value = toCodePage936(Missing);
    QFile file(m_path);
    if (!m_path.isEmpty() && file.open(QIODevice::ReadOnly)) {
        const QByteArray data = file.readAll();
        const std::vector<Line> lines = splitLines(data);
        const Found found = find(data, lines, toCodePage936(section), toCodePage936(key));
        if (found.keyLine) {
            const Line& line = lines[*found.keyLine];
            value = data.mid(line.start + found.valueOffset, line.end - line.start - found.valueOffset);
        }
    }
    if (value.size() > BufferSize - 1)
        value.truncate(BufferSize - 1);
    value.replace('\0', ' ');
    // The buffer holds the value, its closing NUL and the rest of the buffer's fixed length.
    m_buffer = fromCodePage936(value);
    m_buffer.append(QChar(0));
    if (m_buffer.size() < BufferSize)
        m_buffer.append(QString(BufferSize - m_buffer.size(), QLatin1Char(' ')));
    m_cursor = 1;
    return NextIniToken();
}

QString SettingsFile::NextIniToken()
{
    const qsizetype nul = m_cursor - 1 < m_buffer.size() ? m_buffer.indexOf(QChar(0), m_cursor - 1) : -1;
    const int found = nul < 0 ? 0 : static_cast<int>(nul) + 1;
    QString result;
    if (found > m_cursor)
        result = m_buffer.mid(m_cursor - 1, found - m_cursor);
    m_cursor = found + 1;
    return result;
}

void SettingsFile::WriteIni(const QString& section, const QString& key, const QString& value)
{
    if (m_path.isEmpty())
        return;
    QByteArray data;
    {
        QFile file(m_path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                return;
            data = file.readAll();
        }
    }
    const QByteArray section936 = toCodePage936(section);
    const QByteArray key936 = toCodePage936(key);
    const QByteArray newLine = key936 + '=' + toCodePage936(value);
    const QByteArray eol = data.contains("\r\n") || !data.contains('\n') ? QByteArrayLiteral("\r\n")
                                                                          : QByteArrayLiteral("\n");
    const std::vector<Line> lines = splitLines(data);
    const Found found = find(data, lines, section936, key936);

    QByteArray out;
    if (found.keyLine) {
        // The key keeps its spelling; only the value after the "=" changes.
        const Line& line = lines[*found.keyLine];
        out = data.left(line.start + found.valueOffset) + toCodePage936(value) + data.mid(line.end);
    } else if (found.section) {
        // After the section's last line that is not blank.
        std::size_t after = *found.section + 1;
        for (std::size_t i = *found.section + 1; i < found.sectionEnd; ++i) {
            if (!data.mid(lines[i].start, lines[i].end - lines[i].start).trimmed().isEmpty())
                after = i + 1;
        }
        const Line& last = lines[after - 1];
        const bool hasBreak = last.next > last.end;
        out = data.left(last.next) + (hasBreak ? QByteArray() : eol) + newLine + eol + data.mid(last.next);
    } else {
        out = data;
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += eol;
        out += '[' + section936 + ']' + eol + newLine + eol;
    }

    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(out);
    file.commit();
}

QString siteBaseUrl(SettingsFile& settings)
{
    QString value = settings.ReadIni(QStringLiteral("setup"), QStringLiteral("SiteBaseUrl")).trimmed();
    if (value.isEmpty() || value == SettingsFile::Missing)
        return DefaultSiteBaseUrl;
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}
