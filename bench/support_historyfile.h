#pragma once

#include <QDate>
#include <QString>

// A Chromium-schema History file with `n` entries for the tally benchmark: about a tenth on the site (answers,
// reports, moves with blanks around the title, deletion addresses), the rest elsewhere, with titles of every
// kind (empty, NULL, long, Chinese) and last visits spread over the 90 days up to `today` (local time). The same
// seed gives the same file.
void writeChromiumHistory(const QString& path, int n, const QDate& today, const QString& siteBase, unsigned seed);

// Seconds a plain SQLite scan of url, title and last_visit_time over every row of a History file takes, opening
// the file included: the floor the history reading is measured against.
double floorScanSeconds(const QString& path);
