#pragma once

#include <QDate>
#include <QString>

// A Chromium-schema History file with `n` entries for the tally benchmark: about a tenth on the site (answers,
// reports, moves with blanks around the title, deletion addresses), the rest elsewhere, with titles of every
// kind (empty, NULL, long, Chinese) and last visits spread over the 90 days up to `today` (local time). The same
// seed gives the same file.
void writeChromiumHistory(const QString& path, int n, const QDate& today, const QString& siteBase, unsigned seed);

// The same pages in a Firefox places.sqlite (write-ahead-log mode, the browser's own indexes), visits in
// moz_historyvisits.
void writeFirefoxHistory(const QString& path, int n, const QDate& today, const QString& siteBase, unsigned seed);

// Seconds a plain SQLite scan of url, title and last_visit_time over every row of a History file takes, opening
// the file included.
double floorScanSeconds(const QString& path);

// Seconds a scan of the site's rows through an index takes (Chromium: the url index over the site's addresses;
// Firefox: the host index), reading url, title and the last visit of each, opening the file included: the floor
// the day's tally is measured against, the least any reader of the site's pages must do.
double siteScanSeconds(const QString& path, bool firefox, const QString& siteBase);

// Leaves beside the file the state a browser leaves in the middle of a transaction: Chromium's journal holding
// the pages being changed, or Firefox's log holding commits not yet copied into the file. A reader must then
// read a copy.
void leaveTransactionUnderWay(const QString& path, bool firefox);
