#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The settings file of the profile kind, read and written in code page 936: "[section]" lines, then
// "key=value" lines. Section and key names match without regard to case; a missing file, section or key reads
// as "error"; a value reads whole up to the end of its line, cut at 10239 bytes. A UTF-8 byte-order mark before
// the first line is skipped and kept. A write replaces the key's line in place, or adds it at the end of its
// section, or adds the section at the end of the file, and keeps every other byte.
//
// Both programs share the file, so each read-change-write holds an exclusive flock() on "<file>.lock" beside it
// (or on the file itself when the lock file cannot be made), and reads hold it shared; nobody waits for it longer
// than a couple of seconds. The new content goes to "<file>.tmp-" plus 12 lower-case hexadecimal digits in the same
// folder, which then replaces the old file; in a folder we cannot write, a writable file is rewritten in place.
// No write follows a symbolic link: a settings file that is a link is replaced by a file of its own (what the link
// points to stays as it is), and neither the lock file nor the rewrite in place goes through a link.
class SettingsFile {
public:
    static constexpr int BufferSize = 10240;
    static inline const QString Missing = QStringLiteral("error");

    // A key and its new value; no value removes the key's line.
    using Change = std::pair<QString, std::optional<QString>>;

    void setPath(const QString& path);
    const QString& path() const { return m_path; }

    QString read(const QString& section, const QString& key);
    // True when the new content is on disk. A file made read-only is never replaced.
    bool write(const QString& section, const QString& key, const QString& value);
    // Applies every change to one section in a single replacement of the file: all of them are stored, or none.
    bool writeKeys(const QString& section, const std::vector<Change>& changes);
    // Deletes the temporary files that a writer killed before its rename left beside this file.
    void removeLeftovers();
    // The next piece of the read buffer up to a NUL, from the read cursor.
    QString nextToken();

private:
    QString m_path;
    QString m_buffer;
    int m_cursor = 1;
};

// Reads a key of the file anew at every call: for a setting that may change while a program runs.
std::function<QString()> settingReader(const QString& path, const QString& section, const QString& key);

// The site's scheme and host: key "SiteBaseUrl" of section "setup", without a trailing "/".
QString siteBaseUrl(SettingsFile& settings);
// The same, from the settings file of the program folder `directory`.
QString siteBaseUrlIn(const QString& directory);
inline const QString DefaultSiteBaseUrl = QStringLiteral("http://ask.vardune.com");
