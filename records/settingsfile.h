#pragma once

#include <QByteArray>
#include <QString>

// The settings file of the profile kind, read and written in code page 936: "[section]" lines, then
// "key=value" lines. Section and key names match without regard to case; a missing file, section or key reads
// as "error"; a value reads whole up to the end of its line, cut at 10239 bytes. A write replaces the key's
// line in place, or adds it at the end of its section, or adds the section at the end of the file; it goes to a
// temporary file that replaces the old one, and keeps every other line byte for byte. Failures to write are
// not reported, as callers expect.
class SettingsFile {
public:
    static constexpr int BufferSize = 10240;
    static inline const QString Missing = QStringLiteral("error");

    void SetIniFile(const QString& path);
    const QString& path() const { return m_path; }

    QString ReadIni(const QString& section, const QString& key);
    void WriteIni(const QString& section, const QString& key, const QString& value);
    // The next piece of the read buffer up to a NUL, from the read cursor.
    QString NextIniToken();

private:
    QString m_path;
    QString m_buffer;
    int m_cursor = 1;
};

// The site's scheme and host: key "SiteBaseUrl" of section "setup", without a trailing "/".
QString siteBaseUrl(SettingsFile& settings);
inline const QString DefaultSiteBaseUrl = QStringLiteral("http://ask.vardune.com");
