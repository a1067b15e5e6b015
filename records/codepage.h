#pragma once

#include <QByteArray>
#include <QString>

// Narrow text in code page 936 (GBK), the code page of the settings file. Characters that GBK cannot hold
// become '?'; bytes that are not valid GBK become U+FFFD.
QByteArray toCodePage936(const QString& text);
QString fromCodePage936(const QByteArray& bytes);
