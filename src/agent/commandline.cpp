#include "agent/commandline.h"

#include "agent/commandlineplatform.h"

#include <QCommandLineParser>

namespace agent {

namespace {
// Starts from a fresh CommandLine, so values read before the error do not reach the caller.
CommandLine invalid(const QString &text)
{
    CommandLine line;
    line.mode = CommandLine::Mode::Invalid;
    line.error = text;
    return line;
}
// Fills the control request for the one control option that is set. The caller has made sure that
// exactly one is, which is why the last branch takes --list-muted for granted without testing it.
CommandLine parseControl(const QCommandLineParser &parser, const QCommandLineOption &mute,
                         const QCommandLineOption &unmute, const QCommandLineOption &ack,
                         const QCommandLineOption &comment)
{
    // parse() tests these options only after the control options have branched off, so they have
    // to be refused here as well.
    for (const char *name : {"to", "port", "w", "c"})
        if (parser.isSet(QLatin1String(name)))
            return invalid(QStringLiteral("Option '%1' does not go with the alert control options.")
                               .arg(QLatin1String(name)));
    CommandLine line;
    line.mode = CommandLine::Mode::Control;
    ControlRequest &request = line.control;
    // Stays null for --list-muted, which names no device, so the selector check below is skipped.
    const QCommandLineOption *device = nullptr;
    if (parser.isSet(mute)) {
        request.verb = ControlRequest::Verb::Mute;
        device = &mute;
        if (parser.positionalArguments().isEmpty())
            return invalid(QStringLiteral("Option '--mute' needs a duration (90m, 4h, 2d) or until-up."));
        const auto duration = ControlRequest::parseDuration(parser.positionalArguments().first());
        if (!duration)
            return invalid(
                QStringLiteral("The duration must be like 90m, 4h or 2d (at most 366d) or until-up, "
                               "not '%1'.")
                    .arg(parser.positionalArguments().first()));
        // For until-up the request carries no seconds, and applyAlertCommand() then leaves the end
        // of the mute open.
        request.seconds = *duration;
    } else if (parser.isSet(unmute)) {
        request.verb = ControlRequest::Verb::Unmute;
        device = &unmute;
    } else if (parser.isSet(ack)) {
        request.verb = ControlRequest::Verb::Acknowledge;
        device = &ack;
    } else {
        request.verb = ControlRequest::Verb::ListMuted;
    }
    if (device && !ControlRequest::parseSelector(parser.value(*device), request))
        return invalid(QStringLiteral("'%1' is not ADDRESS or ADDRESS/MACHNO.").arg(parser.value(*device)));
    if (parser.isSet(comment)) {
        // Ending a mute and listing store no text, so a comment with them is an error rather than
        // being dropped unseen.
        if (request.verb != ControlRequest::Verb::Mute && request.verb != ControlRequest::Verb::Acknowledge)
            return invalid(QStringLiteral("Option '--comment' needs '--mute' or '--ack'."));
        if (!ControlRequest::commentAcceptable(parser.value(comment)))
            return invalid(QStringLiteral("The comment must be at most %1 printable characters.")
                               .arg(ControlRequest::MaxCommentLength));
        request.comment = parser.value(comment);
    }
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
    const QCommandLineOption mute(QStringLiteral("mute"), QString(), QStringLiteral("device"));
    const QCommandLineOption unmute(QStringLiteral("unmute"), QString(), QStringLiteral("device"));
    const QCommandLineOption ack(QStringLiteral("ack"), QString(), QStringLiteral("device"));
    const QCommandLineOption listMuted(QStringLiteral("list-muted"));
    const QCommandLineOption comment(QStringLiteral("comment"), QString(), QStringLiteral("text"));
    parser.addOptions({help, version, send, to, port, headless, check, warning, critical, mute, unmute, ack,
                       listMuted, comment});
    const QList<PlatformMode> platform = platformModes();
    for (const PlatformMode &extra : platform)
        parser.addOption(QCommandLineOption(QLatin1String(extra.option)));

    if (!parser.parse(arguments))
        return invalid(parser.errorText());
    // --mute takes its duration as the one argument of its own.
    const qsizetype positionals = parser.isSet(mute) ? 1 : 0;
    if (parser.positionalArguments().size() > positionals)
        return invalid(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().at(positionals)));
    for (const QCommandLineOption *once :
         {&send, &to, &port, &warning, &critical, &mute, &unmute, &ack, &comment})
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
    const int controls = int(parser.isSet(mute)) + int(parser.isSet(unmute)) + int(parser.isSet(ack)) +
                         int(parser.isSet(listMuted));
    int modes = int(parser.isSet(send)) + int(parser.isSet(headless)) + int(parser.isSet(check)) + controls;
    QString modeNames = QStringLiteral("'--send', '--headless', '--check', '--mute', '--unmute', '--ack'");
    for (const PlatformMode &extra : platform) {
        modes += int(parser.isSet(QLatin1String(extra.option)));
        modeNames += QStringLiteral(", '--%1'").arg(QLatin1String(extra.option));
    }
    if (modes > 1)
        return invalid(QStringLiteral("Options %1 and '--list-muted' exclude each other.").arg(modeNames));
    if (controls == 1)
        return parseControl(parser, mute, unmute, ack, comment);
    if (parser.isSet(comment))
        return invalid(QStringLiteral("Option '--comment' needs '--mute' or '--ack'."));
    if (parser.isSet(send))
        line.mode = Mode::Send;
    else if (parser.isSet(headless))
        line.mode = Mode::Headless;
    else if (parser.isSet(check))
        line.mode = Mode::Check;
    for (const PlatformMode &extra : platform)
        if (parser.isSet(QLatin1String(extra.option)))
            line.mode = extra.mode;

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
                          "  --mute ADDRESS[/MACHNO] DURATION|until-up\n"
                          "                        Tell the running agent to leave the device out of\n"
                          "                        failure reports for DURATION (90m, 4h, 2d) or until\n"
                          "                        it answers; without /MACHNO every device at ADDRESS.\n"
                          "  --unmute ADDRESS[/MACHNO]  End such a mute.\n"
                          "  --ack ADDRESS[/MACHNO] Acknowledge a silent device: no further failure mail\n"
                          "                        until it answers again.\n"
                          "  --comment TEXT        A comment for --mute or --ack.\n"
                          "  --list-muted          List the muted and acknowledged devices.\n"
                          "%2"
                          "\n"
                          "Exit status: 0 done; 1 --send failed (host name not resolved, datagram not\n"
                          "sent), --headless could not start (database, port in use), no running agent\n"
                          "or it refused the alert control request%3; 2 usage error.\n"
                          "--check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
                          "\n"
                          "Where $CREDENTIALS_DIRECTORY is set, its files DatabasePassword and\n"
                          "MailPassword are used instead of the keychain.\n")
        .arg(programName, platformHelp(),
             platformModes().isEmpty() ? QString()
                                       : QStringLiteral(", the service could not be installed or\nremoved"));
}

} // namespace agent
