#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// Runs the built agent as a user would from a shell without a desktop: no display, no platform
// plugin chosen, no session bus; settings in a folder of the test's own.
// What the programs end their lines with on standard output and error: Windows' C library writes
// CR LF for each line break in text mode, as Windows programs do.
#ifdef Q_OS_WIN
inline constexpr char ProgramLineEnd[] = "\r\n";
#else
inline constexpr char ProgramLineEnd[] = "\n";
#endif

struct AgentRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline QProcessEnvironment bareEnvironment(const QString &configHome)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), configHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), configHome + QStringLiteral("/none"));
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (qEnvironmentVariableIsSet(name))
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    return env;
}

inline AgentRun runAgent(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                         int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    AgentRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = "timed out";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().replace(ProgramLineEnd, "\n");
    run.err = process.readAllStandardError().replace(ProgramLineEnd, "\n");
    return run;
}
