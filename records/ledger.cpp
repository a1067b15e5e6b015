#include "ledger.h"

#include "datetext.h"
#include "fileledger.h"
#include "serverledger.h"
#include "settingsfile.h"
#include "workerror.h"

#include <QDir>
#include <QSysInfo>

QString DayRow::date() const {
    return dateText(day);
}

void DayRow::require(std::initializer_list<DayColumn> columns) const {
    for (const DayColumn column : columns) {
        if (empty.test(static_cast<std::size_t>(column)))
            throw WorkError(ErrorNumber::NullValue,
                            QStringLiteral("%1 of %2 is empty").arg(Ledger::columnName(column), date()));
    }
}

const QStringList& Ledger::columnNames() {
    static const QStringList names = {
        QStringLiteral("统计日期"), QStringLiteral("回答问题"), QStringLiteral("检举数量"), QStringLiteral("转移数量"),
        QStringLiteral("删除问题"), QStringLiteral("推荐数量"), QStringLiteral("加精数量")};
    return names;
}

const QString& Ledger::columnName(DayColumn column) {
    return columnNames().at(static_cast<int>(column) + 1);
}

QString Ledger::createStatement(const QString& table) {
    // The statement's text is part of the file format the other program and older copies rely on.
    return QStringLiteral("CREATE TABLE [") + table + QStringLiteral("] ([统计日期] char(20)") +
           QStringLiteral(", [回答问题] int default 0") + QStringLiteral(", [检举数量] int default 0") +
           QStringLiteral(", [转移数量] int default 0") + QStringLiteral(", [删除问题] int default 0") +
           QStringLiteral(", [推荐数量] int default 0") + QStringLiteral(", [加精数量] int default 0)");
}

QString Ledger::monthTable(const QDate& day) {
    return QString::number(day.month()) + QStringLiteral("月数据");
}

bool Ledger::isMonthTable(const QString& name) {
    const QString suffix = QStringLiteral("月数据");
    if (!name.endsWith(suffix))
        return false;
    const QStringView number = QStringView(name).left(name.size() - suffix.size());
    bool ok = false;
    const int month = number.toInt(&ok);
    return ok && month >= 1 && month <= 12 && number == QString::number(month);
}

QDate Ledger::dayOf(const QString& dateText) {
    // yyyy-M-d with no leading zeros, as dateText() writes it; anything else is no day's text. Parsed by hand:
    // a long period reads it once per stored row.
    int parts[3] = {0, 0, 0};
    int part = 0;
    int digits = 0;
    qsizetype end = dateText.size();
    while (end > 0 && dateText.at(end - 1) == QLatin1Char(' '))
        --end;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = dateText.at(i).unicode();
        if (c == u'-') {
            if (digits == 0 || ++part > 2)
                return {};
            digits = 0;
        } else if (c >= u'0' && c <= u'9') {
            if ((digits == 0 && c == u'0') || ++digits > 9)
                return {};
            parts[part] = parts[part] * 10 + (c - u'0');
        } else {
            return {};
        }
    }
    if (part != 2 || digits == 0)
        return {};
    const QDate day(parts[0], parts[1], parts[2]);
    return day.isValid() ? day : QDate();
}

QString thisComputer(const QString& dataFolder) {
    // The machine id stays with the system; a copy of the data folder on another computer is another computer's.
    QString machine = QString::fromLatin1(QSysInfo::machineUniqueId());
    if (machine.isEmpty())
        machine = QSysInfo::machineHostName();
    return machine + QLatin1Char(':') + QDir(dataFolder).absolutePath();
}

std::unique_ptr<Ledger> openLedger(const QString& dataFolder, int timeoutMs) {
    SettingsFile settings;
    settings.SetIniFile(QDir(dataFolder).filePath(QStringLiteral("qdsetup.ini")));
    const QString server = settings.ReadIni(QStringLiteral("setup"), QStringLiteral("WorkDbServer")).trimmed();
    if (server.isEmpty() || server == SettingsFile::Missing)
        return std::make_unique<FileLedger>(dataFolder, thisComputer(dataFolder), timeoutMs);
    QString schema = settings.ReadIni(QStringLiteral("setup"), QStringLiteral("WorkDbSchema")).trimmed();
    if (schema == SettingsFile::Missing)
        schema.clear();
    return std::make_unique<ServerLedger>(server, schema, thisComputer(dataFolder), timeoutMs);
}
