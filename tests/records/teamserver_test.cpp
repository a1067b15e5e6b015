// A team set up on the throwaway server as README says, by running scripts/team-server.sql with psql: what each
// administrator's role and the lead's role can and cannot do through the programs' ledger, and an administrator's
// schema backed up with pg_dump, dropped and restored with pg_restore as README says.
#include "ledger.h"
#include "serverledger.h"
#include "servertest.h"
#include "testenvironment.h"
#include "workerror.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

namespace {

const QDate Fifth(2008, 3, 5);
const QDate Sixth(2008, 3, 6);
const QString Script = QStringLiteral(VARDUNE_SOURCE_DIR "/scripts/team-server.sql");

QString unique(const char* name) {
    static int made = 0;
    return QStringLiteral("crew_%1_%2_%3").arg(QString::fromLatin1(name)).arg(::getpid()).arg(++made);
}

std::function<DayChange(const DayState&)> adding(DayColumn column, std::int32_t amount) {
    return [column, amount](const DayState&) { return DayChange().add(column, amount); };
}

class TeamServerTest : public ServerTest {
protected:
    // Runs the script for one administrator and the lead, as the server's administrator, then gives both roles the
    // tests' password, as \password would.
    void addToTeam(const QString& admin, const QString& lead) const {
        QString output;
        ASSERT_EQ(
            server->runClient(QStringLiteral("psql"),
                              {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"), server->connection(),
                               QStringLiteral("-v"), QStringLiteral("admin=") + admin, QStringLiteral("-v"),
                               QStringLiteral("lead=") + lead, QStringLiteral("-f"), Script},
                              &output),
            0)
            << output.toStdString();
        for (const QString& role : {admin, lead})
            ASSERT_EQ(
                server->exec(QStringLiteral("ALTER ROLE \"%1\" PASSWORD 'right-password-of-the-tests'").arg(role)),
                QString());
    }
    std::unique_ptr<ServerLedger> ledgerOf(const QString& role, const QString& schema,
                                           ServerLedger::SchemaUse use = ServerLedger::SchemaUse::OwnOnly) const {
        return std::make_unique<ServerLedger>(server->connectionAs(role), schema, ThisComputer, 3000, use);
    }
    // The member of a team period for a schema, or nothing.
    static const TeamPeriod::Member* memberOf(const TeamPeriod& period, const QString& schema) {
        const auto found = std::find_if(period.members.begin(), period.members.end(),
                                        [&](const TeamPeriod::Member& m) { return m.schema == schema; });
        return found == period.members.end() ? nullptr : &*found;
    }
};

TEST_F(TeamServerTest, EachAdministratorKeepsTheirOwnSchemaAndTheLeadReadsEveryOneAndChangesNothing) {
    const QString li = unique("li");
    const QString wang = unique("wang");
    const QString lead = unique("lead");
    addToTeam(li, lead);
    // The script run again for the next administrator leaves the lead as it is.
    addToTeam(wang, lead);

    // Each administrator's first tally makes their schema, as theirs.
    ledgerOf(li, li)->changeDay(Fifth, adding(DayColumn::Answers, 7));
    ledgerOf(wang, wang)->changeDay(Fifth, adding(DayColumn::Reports, 4));
    ledgerOf(wang, wang)->changeDay(Sixth, adding(DayColumn::Deletes, 2));
    for (const QString& schema : {li, wang})
        EXPECT_EQ(
            server->values(
                QStringLiteral("SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = '%1'").arg(schema)),
            QStringList{schema});

    // An administrator can neither read nor change a colleague's schema, even when told it is shared.
    const auto intruder = ledgerOf(li, wang, ServerLedger::SchemaUse::SharedOnPurpose);
    EXPECT_EQ(errorOf([&] { intruder->readDay(Fifth); }), ErrorNumber::PermissionDenied);
    EXPECT_EQ(errorOf([&] { intruder->changeDay(Fifth, adding(DayColumn::Reports, 100)); }),
              ErrorNumber::PermissionDenied);
    // Nor make a schema in a colleague's name that the colleague's programs would take.
    const auto squatter = ledgerOf(li, unique("colleague"));
    EXPECT_EQ(errorOf([&] { squatter->changeDay(Fifth, adding(DayColumn::Reports, 1)); }), 0);
    EXPECT_EQ(errorOf([&] { ledgerOf(wang, squatter->serverSchema())->readDay(Fifth); }),
              ErrorNumber::SchemaOfAnotherRole);

    // The lead reads everyone's period, and the reading makes nothing.
    const auto leadsLedger = ledgerOf(lead, lead);
    const TeamPeriod period = leadsLedger->readTeamPeriod(Fifth, Sixth);
    const TeamPeriod::Member* liRead = memberOf(period, li);
    const TeamPeriod::Member* wangRead = memberOf(period, wang);
    ASSERT_TRUE(liRead && wangRead);
    ASSERT_EQ(liRead->days.size(), 1u);
    EXPECT_EQ(liRead->days[0].counts, (DayCounts{{7, 0, 0, 0, 0, 0}}));
    ASSERT_EQ(wangRead->days.size(), 2u);
    EXPECT_EQ(wangRead->days[1].day, Sixth);
    EXPECT_EQ(wangRead->days[1].counts[DayColumn::Deletes], 2);
    EXPECT_FALSE(period.unreadable.contains(li + QStringLiteral(": 没有读取权限")));
    EXPECT_TRUE(leadsLedger->readPeriod(Fifth, Sixth).empty());
    EXPECT_TRUE(server->values(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = '%1'").arg(lead)).isEmpty());

    // The lead changes nothing: not an administrator's day, not a schema of its own.
    const auto leadInLi = ledgerOf(lead, li, ServerLedger::SchemaUse::SharedOnPurpose);
    EXPECT_EQ(leadInLi->readDay(Fifth)->counts[DayColumn::Answers], 7);
    EXPECT_EQ(errorOf([&] { leadInLi->changeDay(Fifth, adding(DayColumn::Answers, 100)); }), ErrorNumber::NotWritable);
    EXPECT_EQ(errorOf([&] { leadInLi->setDay(Fifth, DayCounts{{999, 0, 0, 0, 0, 0}}); }), ErrorNumber::NotWritable);
    EXPECT_EQ(errorOf([&] { leadsLedger->changeDay(Fifth, adding(DayColumn::Answers, 1)); }), ErrorNumber::NotWritable);
    EXPECT_EQ(ledgerOf(li, li)->readDay(Fifth)->counts[DayColumn::Answers], 7);
}

// README's backup of one administrator's schema: pg_dump -n as the administrator, the schema dropped, pg_restore as
// the administrator; the counts, the baselines and the counted pages are as they were, and the schema is still the
// administrator's own.
TEST_F(TeamServerTest, AnAdministratorsSchemaIsBackedUpAndRestoredWhole) {
    const QString li = unique("li");
    addToTeam(li, unique("lead"));
    const auto ledger = ledgerOf(li, li);
    for (int d = 1; d <= 40; ++d) {
        ledger->changeDay(QDate(2008, 2, 10).addDays(d), [d](const DayState&) {
            DayChange change;
            for (int c = 0; c < DayColumnCount; ++c)
                change.add(static_cast<DayColumn>(c), d * (c + 1));
            change.baselines = Baselines::Values{d, 0, d, 0};
            change.countedPages = {QStringLiteral("entry %1").arg(d)};
            return change;
        });
    }
    const std::vector<DayRow> before = ledger->readPeriod(QDate(2008, 1, 1), QDate(2008, 12, 31));
    ASSERT_EQ(before.size(), 40u);
    const Baselines baselinesBefore = ledger->readBaselines(QDate(2008, 3, 1));
    const QSet<QString> pagesBefore = ledger->countedPages();

    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("li.dump"));
    const QString asLi = server->connectionAs(li);
    QString output;
    ASSERT_EQ(server->runClient(QStringLiteral("pg_dump"),
                                {QStringLiteral("-d"), asLi, QStringLiteral("-n"), li, QStringLiteral("-Fc"),
                                 QStringLiteral("-f"), dump},
                                &output),
              0)
        << output.toStdString();
    ASSERT_EQ(server->runClient(QStringLiteral("psql"),
                                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"), asLi,
                                 QStringLiteral("-c"), QStringLiteral("DROP SCHEMA \"%1\" CASCADE").arg(li)},
                                &output),
              0)
        << output.toStdString();
    EXPECT_TRUE(ledger->readPeriod(QDate(2008, 1, 1), QDate(2008, 12, 31)).empty());
    ASSERT_EQ(server->runClient(QStringLiteral("pg_restore"), {QStringLiteral("-d"), asLi, dump}, &output), 0)
        << output.toStdString();

    const auto restored = ledgerOf(li, li);
    EXPECT_EQ(restored->readPeriod(QDate(2008, 1, 1), QDate(2008, 12, 31)), before);
    EXPECT_EQ(restored->readBaselines(QDate(2008, 3, 1)), baselinesBefore);
    EXPECT_EQ(restored->countedPages(), pagesBefore);
    EXPECT_EQ(restored->changeDay(QDate(2008, 3, 1), adding(DayColumn::Answers, 1)).counts[DayColumn::Answers],
              before[19].counts[DayColumn::Answers] + 1);
}

} // namespace
