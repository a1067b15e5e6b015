/*
 * Runs the built program as a child process with every display variable removed, and checks that
 * help, version and an unknown option are answered on the terminal with the expected exit code and
 * streams. runWithoutDisplay clears the platform and display variables, starts PENNALUX_PROGRAM
 * and waits up to a minute. A run that times out or does not exit normally comes back with
 * exitCode -1 and empty output, so the expectations fail instead of the test hanging.
 */
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The built program, started where there is no display at all.
struct Finished {
    // Stays -1 when the process never finished normally, which matches neither the 0 nor the 2 the
    // tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

Finished runWithoutDisplay(const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, so an inherited platform choice such as offscreen cannot give the
    // program a display after all.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PENNALUX_PROGRAM), arguments);
    Finished run;
    // Output is read only after a normal exit, so a crash or a timeout leaves out and err empty.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(PennaluxCommandLine, HelpAndVersionAnswerWithoutADisplay) {
    // The preprocessor joins VARDUNE_VERSION to the literals, so standard output must be exactly
    // the name, a space, the version and one newline.
    const QString version = QStringLiteral("pennalux " VARDUNE_VERSION "\n");
    const struct {
        QStringList arguments;
        bool help;
    } cases[] = {
        {{QStringLiteral("--help")}, true},
        {{QStringLiteral("-h")}, true},
        {{QStringLiteral("--version")}, false},
        {{QStringLiteral("-v")}, false},
    };
    for (const auto& c : cases) {
        // Each failure is tagged with the arguments of its case, e.g. "-h".
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const Finished run = runWithoutDisplay(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QString());
        if (c.help) {
            EXPECT_TRUE(run.out.contains(QStringLiteral("-h, --help"))) << run.out.toStdString();
            EXPECT_TRUE(run.out.contains(QStringLiteral("-v, --version"))) << run.out.toStdString();
        } else {
            EXPECT_EQ(run.out, version);
        }
    }
}

TEST(PennaluxCommandLine, AnUnknownOptionIsRefusedWithAPointerToTheHelp) {
    // --help comes first, so even a request for help is refused when an unknown option follows it,
    // and nothing reaches standard output.
    const Finished run = runWithoutDisplay({QStringLiteral("--help"), QStringLiteral("--frobnicate")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, QString());
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("pennalux: "))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("frobnicate"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("用法见 pennalux --help\n"))) << run.err.toStdString();
}

} // namespace
