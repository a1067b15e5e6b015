#pragma once

#include <QDate>
#include <QString>

// The text that keys a day in the work database and the settings: year, month and day without leading zeros,
// joined by hyphens (2008-3-15), the same in every locale.
QString dateText(const QDate& date);
