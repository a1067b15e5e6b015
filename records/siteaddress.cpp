/*
 * Parses the site's base address once into a lower-case scheme, an ASCII host, a port with the
 * scheme's default filled in, and a path without trailing slashes. contains() then splits each
 * page URL by hand and compares it part by part against these: scheme, host and port, then the
 * path, then an optional page prefix. refusal() gives the start-up message for a base that failed
 * parsing.
 */
#include "siteaddress.h"

#include <QUrl>

namespace {

int defaultPort(const QString& scheme) {
    return scheme == QLatin1String("https") ? 443 : 80;
}

bool endsAuthority(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#');
}

} // namespace

SiteAddress::SiteAddress(const QString& base) : m_text(base) {
    const QUrl url(base, QUrl::StrictMode);
    m_scheme = url.scheme().toLower();
    // The host as the browsers write it in their files: international names in their ASCII form.
    m_host = url.host(QUrl::EncodeUnicode);
    m_valid = url.isValid() && (m_scheme == QLatin1String("http") || m_scheme == QLatin1String("https")) &&
              !m_host.isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
    if (!m_valid)
        return;
    m_port = url.port(defaultPort(m_scheme));
    m_path = url.path(QUrl::FullyEncoded);
    while (m_path.endsWith(QLatin1Char('/')))
        m_path.chop(1);
}

bool SiteAddress::contains(const QString& url, const QString& pagePrefix) const {
    if (!m_valid)
        return false;
    const qsizetype separator = url.indexOf(QLatin1String("://"));
    if (separator <= 0 || QStringView(url).left(separator).compare(m_scheme, Qt::CaseInsensitive) != 0)
        return false;
    const qsizetype authorityStart = separator + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < url.size() && !endsAuthority(url.at(authorityEnd)))
        ++authorityEnd;
    const QStringView authority = QStringView(url).mid(authorityStart, authorityEnd - authorityStart);
    // A user name before the host would make the site's name the user's, not the host's.
    if (authority.contains(QLatin1Char('@')))
        return false;
    QStringView host = authority;
    int port = defaultPort(m_scheme);
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    // A colon counts as the port separator only after the last ']', so "[::1]:81" yields host
    // "[::1]" and port 81, while "[::1]" keeps its colons.
    if (colon >= 0 && colon > authority.lastIndexOf(QLatin1Char(']'))) {
        host = authority.left(colon);
        bool ok = false;
        port = authority.mid(colon + 1).toInt(&ok);
        if (!ok)
            return false;
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.compare(m_host, Qt::CaseInsensitive) != 0 || port != m_port)
        return false;

    const QStringView rest = QStringView(url).mid(authorityEnd);
    if (!rest.startsWith(m_path))
        return false;
    const QStringView afterPath = rest.mid(m_path.size());
    // With no prefix, the site path must end the URL or be followed by '/', '?' or '#': path "/q"
    // matches "/q/x" but not "/qa".
    if (pagePrefix.isEmpty())
        return m_path.isEmpty() || afterPath.isEmpty() || endsAuthority(afterPath.front());
    return afterPath.startsWith(pagePrefix);
}

QString SiteAddress::refusal() const {
    if (m_valid)
        return {};
    return QStringLiteral(
               "设置文件[qdsetup.ini]中的网站地址 SiteBaseUrl=%1 不是一个完整的网址（应以 http:// 或 https:// "
               "开头，带有网站的主机名，例如 http://ask.vardune.com），无法统计！请改正或删去这一行后再启动本程序。")
        .arg(m_text);
}
