/*
 * The desktop's local time as the program's clock.
 */
#pragma once

#include "clock.h"

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};
