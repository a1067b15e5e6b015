#pragma once

#include <QString>

// The hosts and channel tags of the addresses the statistics program hands to the shell, kept in one place.
namespace SiteAddresses {
inline const QString SiteHost = QStringLiteral("ask.vardune.com");
inline const QString StaticHost = QStringLiteral("static.vardune.com");
inline const QString ForumHost = QStringLiteral("forum.trellin.com");
// The "ch=" tags the forum uses for its board pages and for its topic pages.
inline const QString BoardChannelTag = QStringLiteral("vdadmin");
inline const QString TopicChannelTag = QStringLiteral("vdtopic");
} // namespace SiteAddresses
