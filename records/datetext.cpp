/*
 * Formats a date as the unpadded year-month-day key, such as 2008-3-15.
 */
#include "datetext.h"

QString dateText(const QDate& date)
{
    return QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day());
}
