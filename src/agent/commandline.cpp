#include "agent/commandline.h"

#include <QCommandLineParser>

namespace agent {

namespace {
CommandLine invalid(const QString &text)
{
    CommandLine line;
    line.mode = CommandLine::Mode::Invalid;
    line.error = text;
    return line;
}
} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption send(QStringLiteral("send"), QString(), QStringLiteral("command"));
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("address"));
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("port"));
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption check(QStringLiteral("check"));
    const QCommandLineOption warning(QStringLiteral("w"), QString(), QStringLiteral("range"));
    const QCommandLineOption critical(QStringLiteral("c"), QString(), QStringLiteral("range"));
    parser.addOptions({help, version, send, to, port, headless, check, warning, critical});

    if (!parser.parse(arguments))
        return invalid(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return invalid(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    for (const QCommandLineOption *once : {&send, &to, &port, &warning, &critical})
        if (parser.values(*once).size() > 1)
            return invalid(QStringLiteral("Option '%1' is given more than once.").arg(once->names().last()));

    CommandLine line;
    if (parser.isSet(help)) {
        line.mode = Mode::Help;
        return line;
    }
    if (parser.isSet(version)) {
        line.mode = Mode::Version;
        return line;
    }
    const int modes = int(parser.isSet(send)) + int(parser.isSet(headless)) + int(parser.isSet(check));
    if (modes > 1)
        return invalid(QStringLiteral("Options '--send', '--headless' and '--check' exclude each other."));
    if (parser.isSet(send))
        line.mode = Mode::Send;
    else if (parser.isSet(headless))
        line.mode = Mode::Headless;
    else if (parser.isSet(check))
        line.mode = Mode::Check;

    if (parser.isSet(to) && line.mode != Mode::Send)
        return invalid(QStringLiteral("Option '--to' needs '--send'."));
    if (parser.isSet(port) && line.mode != Mode::Send && line.mode != Mode::Headless)
        return invalid(QStringLiteral("Option '--port' needs '--send' or '--headless'."));
    if ((parser.isSet(warning) || parser.isSet(critical)) && line.mode != Mode::Check)
        return invalid(QStringLiteral("Options '-w' and '-c' need '--check'."));

    if (line.mode == Mode::Send) {
        const QString command = parser.value(send);
        if (command != QLatin1String("P") && command != QLatin1String("H") && command != QLatin1String("E"))
            return invalid(
                QStringLiteral("The command of '--send' must be P, H or E, not '%1'.").arg(command));
        line.payload = command.at(0).toLatin1();
        if (parser.isSet(to)) {
            line.host = parser.value(to).trimmed();
            if (line.host.isEmpty())
                return invalid(QStringLiteral("Option '--to' needs an address."));
        }
    }
    if (parser.isSet(port)) {
        bool ok = false;
        const uint value = parser.value(port).toUInt(&ok);
        if (!ok || value < 1 || value > 65535)
            return invalid(QStringLiteral("The port must be a number from 1 to 65535, not '%1'.")
                               .arg(parser.value(port)));
        line.port = quint16(value);
        line.portGiven = true;
    }
    if (parser.isSet(warning))
        line.warning = parser.value(warning);
    if (parser.isSet(critical))
        line.critical = parser.value(critical);
    return line;
}

QString CommandLine::helpText(const QString &programName)
{
    return QStringLiteral("Usage: %1 [option]\n"
                          "Monitors time recorders by ICMP echo and mails their failures.\n"
                          "\n"
                          "Without options the agent runs with its window.\n"
                          "  -h, --help            Show this help and end.\n"
                          "  -v, --version         Show the version and end.\n"
                          "  --send P|H|E          Send one remote command to a running agent and end:\n"
                          "                        P shows its window, H hides it, E ends it.\n"
                          "  --to ADDRESS          Address or host name of the agent for --send\n"
                          "                        (default 127.0.0.1).\n"
                          "  --port PORT           UDP port of the remote control for --send and\n"
                          "                        --headless (default 1004; for tests).\n"
                          "  --headless            Run the agent without a window (no display needed):\n"
                          "                        device log lines on standard output, errors on\n"
                          "                        standard error; ends on remote command E, SIGTERM\n"
                          "                        or SIGINT.\n"
                          "  --check               Probe all devices once and report as a monitoring\n"
                          "                        plugin; binds no port and mails nothing.\n"
                          "  -w RANGE              Warning range for the number of silent devices\n"
                          "                        (default 0).\n"
                          "  -c RANGE              Critical range for the number of silent devices\n"
                          "                        (default 0). Ranges: N, N:, ~:N, A:B, @A:B.\n"
                          "\n"
                          "Exit status: 0 done; 1 --send failed (host name not resolved, datagram not\n"
                          "sent), --headless could not start (database, port in use); 2 usage error.\n"
                          "--check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
                          "\n"
                          "Where $CREDENTIALS_DIRECTORY is set, its files DatabasePassword and\n"
                          "MailPassword are used instead of the keychain.\n")
        .arg(programName);
}

} // namespace agent
