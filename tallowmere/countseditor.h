#pragma once

#include "ledger.h"

#include <QString>

#include <optional>

class QWidget;

// Asks the user for a day's six counts, showing `shown` first: the counts given, or nothing when the user called it
// off. The window's 修改本日数据 asks through it; the tests answer from a script.
class CountsEditor {
public:
    virtual ~CountsEditor() = default;
    virtual std::optional<DayCounts> edit(const QString& date, const DayCounts& shown, QWidget* parent) = 0;
};
