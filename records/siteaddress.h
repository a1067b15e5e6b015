#pragma once

#include <QString>

// The site's address as the settings give it (SiteBaseUrl): an absolute http or https address with a host, and
// perhaps a path. A page is the site's when its scheme, host and port are the site's and its address goes on with
// the site's path: the host is compared whole, so "http://ask.vardune.com.example/" is another site, and so is
// "http://ask.vardune.com@example/".
class SiteAddress {
public:
    // Not valid when `base` is not such an address; a site that is not valid contains no page.
    explicit SiteAddress(const QString& base);

    bool isValid() const { return m_valid; }
    // The address as given, which every page of the site begins with as the browsers write addresses.
    const QString& text() const { return m_text; }
    // Whether `url` is a page of the site whose address, after the site's own, begins with `pagePrefix` (for example
    // "/z/EditorPendingR"); with no prefix, any page of the site.
    bool contains(const QString& url, const QString& pagePrefix = {}) const;

    // What the programs say at start when the settings' address is not a site's: the setting, what it must be
    // and that nothing can be counted. Empty for a valid address.
    QString refusal() const;

private:
    QString m_text;
    bool m_valid = false;
    QString m_scheme;
    QString m_host;
    int m_port = -1;
    QString m_path;
};
