/*
 * Checks how a SiteAddress built from the site base setting judges itself and the pages it is
 * given. The first test expects isValid() and an empty refusal() to agree for every base, and
 * expects each refused base to be quoted in the refusal. The second test feeds contains() a page
 * address and a path prefix and checks which pages count as the site's.
 */
#include "siteaddress.h"

#include <gtest/gtest.h>

namespace {

// Only http or https with a host is expected to pass, with or without a path or port; a bare host,
// another scheme, a user part, a query or an empty host is refused.
TEST(SiteAddress, OnlyAnAbsoluteWebAddressWithAHostIsASite) {
    const struct {
        const char* base;
        bool valid;
    } cases[] = {
        {"http://ask.vardune.com", true},
        {"https://q.example.org/qa", true},
        {"http://127.0.0.1:8080", true},
        {"/", false},
        {"", false},
        {"ask.vardune.com", false},
        {"ftp://ask.vardune.com", false},
        {"http://", false},
        {"http://user@ask.vardune.com", false},
        {"http://ask.vardune.com/?x=1", false},
        {"file:///home/li", false},
    };
    for (const auto& c : cases) {
        const SiteAddress site(QString::fromLatin1(c.base));
        // The base text is streamed after each expectation so a failing case names itself.
        EXPECT_EQ(site.isValid(), c.valid) << c.base;
        // The start-up refuses the others with a message that names the setting as written.
        EXPECT_EQ(site.refusal().isEmpty(), c.valid) << c.base;
        if (!c.valid) {
            EXPECT_TRUE(site.refusal().contains(QStringLiteral("SiteBaseUrl=") + QString::fromLatin1(c.base)));
        }
    }
}

// A page is the site's by its scheme, its whole host, its port and then its path, never by a text prefix alone.
TEST(SiteAddress, APageIsTheSitesByItsSchemeHostPortAndPath) {
    // An empty prefix accepts any page under the base. Otherwise the page path past the base path
    // must start with the prefix, so under base /qa the page /qa/z/EditorPendingR1 matches
    // /z/EditorPendingR and /z/EditorPendingR1 does not. The default port written out (:80, :443)
    // still matches, while an empty or other port does not, and /qab is not under /qa.
    const struct {
        const char* base;
        const char* url;
        const char* prefix;
        bool contained;
    } cases[] = {
        {"http://ask.vardune.com", "http://ask.vardune.com/q/1", "", true},
        {"http://ask.vardune.com", "http://ask.vardune.com", "", true},
        {"http://ask.vardune.com", "http://ask.vardune.com?x", "", true},
        {"http://ask.vardune.com", "http://ASK.Vardune.com/q/1", "", true},
        {"http://ask.vardune.com", "http://ask.vardune.com:80/q/1", "", true},
        {"http://ask.vardune.com", "http://ask.vardune.com.evil.example/q/1", "", false},
        {"http://ask.vardune.com", "http://ask.vardune.com@evil.example/q/1", "", false},
        {"http://ask.vardune.com", "http://ask.vardune.com:8080/q/1", "", false},
        {"http://ask.vardune.com", "http://ask.vardune.com:/q/1", "", false},
        {"http://ask.vardune.com", "https://ask.vardune.com/q/1", "", false},
        {"http://ask.vardune.com", "http://other.example/http://ask.vardune.com/", "", false},
        {"http://ask.vardune.com", "ask.vardune.com/q/1", "", false},
        {"http://ask.vardune.com", "http://ask.vardune.com/z/EditorPendingR?qid=1", "/z/EditorPendingR", true},
        {"http://ask.vardune.com", "http://ask.vardune.com/z/EditorRecommend?qid=1", "/z/EditorPendingR", false},
        {"http://ask.vardune.com", "http://ask.vardune.com.x/z/EditorPendingR?qid=1", "/z/EditorPendingR", false},
        {"https://q.example.org/qa", "https://q.example.org/qa/z/EditorPendingR1", "/z/EditorPendingR", true},
        {"https://q.example.org/qa", "https://q.example.org:443/qa/q/1", "", true},
        {"https://q.example.org/qa", "https://q.example.org/qa", "", true},
        {"https://q.example.org/qa", "https://q.example.org/qab/q/1", "", false},
        {"https://q.example.org/qa", "https://q.example.org/z/EditorPendingR1", "/z/EditorPendingR", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/q", "", true},
        {"http://127.0.0.1:8080", "http://127.0.0.1/q", "", false},
        {"/", "http://ask.vardune.com/q/1", "", false},
    };
    // The last case shows an invalid base such as "/" contains no page at all.
    for (const auto& c : cases)
        EXPECT_EQ(SiteAddress(QString::fromLatin1(c.base))
                      .contains(QString::fromLatin1(c.url), QString::fromLatin1(c.prefix)),
                  c.contained)
            << c.base << " " << c.url << " " << c.prefix;
}

} // namespace
