// telvar-mdb-writer: writes an Access (Jet 4) device database with the tables Connections and
// TimeRecorders, for the demo, the tests and the benchmarks.

#include "jet4/databasewriter.h"
#include "jet4/devicedatabase.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

// Turns options plus a TSV list or a generation rule into device lists, then builds and writes the
// database from them. run() works in a fixed order: option checks, password, devices, and
// writeDatabase() last, so no output is touched while input can still be rejected here. Helpers
// report bad input by throwing Failure, which main() turns into a message on standard error and
// exit code 1.
const char Description[] =
    "Writes an Access (Jet 4) device database with the tables\n"
    "  Connections(ID Long, Address Text(50), Name Text(50), UDP_Port Long)\n"
    "  TimeRecorders(ID Long, MachNo Integer, ConID Long).\n"
    "\n"
    "Devices come from a TSV file (or standard input when the file is \"-\" or missing),\n"
    "one device per line:\n"
    "  address<TAB>name<TAB>machno[<TAB>udp_port]\n"
    "Line n (counting device lines from 1) gives connection ID n and time recorder ID n\n"
    "with ConID n. A field that is exactly \\N is stored as Null; an empty address or name\n"
    "is an empty text. A missing udp_port takes --udp-port. Empty lines and lines starting\n"
    "with # are skipped.\n"
    "\n"
    "--generate N writes N devices instead: addresses counting up from --first, names\n"
    "\"Device <i>\", MachNo i % 32767 + 1 for i = 1..N.\n"
    "\n"
    "--password-stdin reads the database password from the first line of standard input\n"
    "(before any TSV data there). The password is never taken from the command line.";

struct Failure
{
    QString message;
};

// Gives Null for \N, otherwise a whole number with surrounding spaces allowed. An empty field
// throws, so it cannot stand for Null. The range of the column is not checked here: 32768 passes.
std::optional<qint64> number(const QString &field, int line, const QString &what)
{
    if (field == QLatin1String("\\N"))
        return std::nullopt;
    bool ok = false;
    const qint64 n = field.trimmed().toLongLong(&ok);
    // what and field go into one arg() call, so a field such as %2 is shown as it is and not
    // replaced.
    if (!ok)
        throw Failure{QStringLiteral("line %1: %2 \"%3\" is not a whole number").arg(line).arg(what, field)};
    return n;
}

// Keeps spaces, unlike number(): \N followed by a space is stored as text and not as Null.
std::optional<QString> text(const QString &field)
{
    if (field == QLatin1String("\\N"))
        return std::nullopt;
    return field;
}

// Keeps two counters: lineNo counts every line read and serves the error messages, while id counts
// device lines only and links each recorder to its connection.
jet4::DeviceList readTsv(QTextStream &in, qint64 defaultPort)
{
    jet4::DeviceList list;
    int lineNo = 0;
    qint64 id = 0;
    QString line;
    while (in.readLineInto(&line)) {
        ++lineNo;
        // Done before the empty test and the split, so a leftover CR neither makes an empty line
        // count as a device line nor ends up in the last field.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Empty fields are kept, so an address, two tabs and 7 give an empty name. A tab after
        // machno with nothing behind it makes an empty fourth field, which number() rejects.
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() < 3 || f.size() > 4)
            throw Failure{QStringLiteral("line %1: expected 3 or 4 tab-separated fields, found %2")
                              .arg(lineNo)
                              .arg(f.size())};
        ++id;
        // Read before machno, so a line with both numbers wrong is reported for udp_port.
        const std::optional<qint64> port =
            f.size() == 4 ? number(f.at(3), lineNo, QStringLiteral("udp_port")) : defaultPort;
        list.connections.append({id, text(f.at(0)), text(f.at(1)), port});
        list.recorders.append({id, number(f.at(2), lineNo, QStringLiteral("machno")), id});
    }
    return list;
}

// Needs four decimal octets and returns the address with the first octet on top, so that adding 1
// gives the next address.
quint32 parseIpv4(const QString &s)
{
    const QStringList parts = s.split(QLatin1Char('.'));
    if (parts.size() != 4)
        throw Failure{QStringLiteral("\"%1\" is not a dotted IPv4 address").arg(s)};
    quint32 address = 0;
    for (const QString &p : parts) {
        bool ok = false;
        const uint octet = p.toUInt(&ok);
        if (!ok || octet > 255 || p.isEmpty())
            throw Failure{QStringLiteral("\"%1\" is not a dotted IPv4 address").arg(s)};
        address = (address << 8) | octet;
    }
    return address;
}

// Accepts the two numeric types in any letter case; option serves only to name the argument in the
// message.
jet4::ColumnType columnType(const QString &s, const QString &option)
{
    if (s.compare(QLatin1String("integer"), Qt::CaseInsensitive) == 0)
        return jet4::ColumnType::Integer;
    if (s.compare(QLatin1String("long"), Qt::CaseInsensitive) == 0)
        return jet4::ColumnType::Long;
    throw Failure{QStringLiteral("--%1 must be integer or long").arg(option)};
}

int run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("The database file to write (replaced atomically)."),
                                    QStringLiteral("file"));
    const QCommandLineOption generate(QStringLiteral("generate"),
                                      QStringLiteral("Write N generated devices instead of reading a TSV."),
                                      QStringLiteral("N"));
    const QCommandLineOption first(QStringLiteral("first"),
                                   QStringLiteral("First address of --generate (default 127.1.0.1)."),
                                   QStringLiteral("address"), QStringLiteral("127.1.0.1"));
    const QCommandLineOption udpPort(QStringLiteral("udp-port"),
                                     QStringLiteral("UDP_Port of generated devices and of TSV lines "
                                                    "without one (default 5005)."),
                                     QStringLiteral("port"), QStringLiteral("5005"));
    const QCommandLineOption udpPortType(
        QStringLiteral("udp-port-type"),
        QStringLiteral("Column type of UDP_Port: integer or long (default)."), QStringLiteral("type"),
        QStringLiteral("long"));
    const QCommandLineOption machNoType(QStringLiteral("machno-type"),
                                        QStringLiteral("Column type of MachNo: integer (default) or long."),
                                        QStringLiteral("type"), QStringLiteral("integer"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"),
                                           QStringLiteral("Read the database password from the first line "
                                                          "of standard input."));
    const QCommandLineOption created(QStringLiteral("created"),
                                     QStringLiteral("Creation date-time (ISO 8601) kept in the header; "
                                                    "default now."),
                                     QStringLiteral("datetime"));
    parser.addOptions({output, generate, first, udpPort, udpPortType, machNoType, passwordStdin, created});
    parser.addPositionalArgument(QStringLiteral("devices.tsv"),
                                 QStringLiteral("Device list; \"-\" or none reads standard input."));
    // Ends the process itself for --help and for unknown options, so these do not pass through
    // Failure.
    parser.process(arguments);

    if (!parser.isSet(output))
        throw Failure{QStringLiteral("--output is required")};
    if (parser.positionalArguments().size() > 1)
        throw Failure{QStringLiteral("at most one device file may be given")};
    if (parser.isSet(generate) && !parser.positionalArguments().isEmpty())
        throw Failure{QStringLiteral("--generate and a device file exclude each other")};

    bool ok = false;
    // Only the syntax is checked. Whether the port fits depends on the column type: 40000 suits
    // long but not integer.
    const qint64 port = parser.value(udpPort).toLongLong(&ok);
    if (!ok)
        throw Failure{QStringLiteral("--udp-port must be a whole number")};

    jet4::DeviceDatabaseOptions options;
    options.udpPortType = columnType(parser.value(udpPortType), QStringLiteral("udp-port-type"));
    options.machNoType = columnType(parser.value(machNoType), QStringLiteral("machno-type"));
    if (parser.isSet(created)) {
        options.created = QDateTime::fromString(parser.value(created), Qt::ISODate);
        // An unreadable date must stop here, because an invalid created means the time of writing
        // in Database and would pass unnoticed.
        if (!options.created.isValid())
            throw Failure{QStringLiteral("--created needs an ISO 8601 date-time")};
    }

    QFile stdinFile;
    if (!stdinFile.open(stdin, QIODevice::ReadOnly))
        throw Failure{QStringLiteral("cannot read standard input")};
    // One stream serves both the password and the TSV. QTextStream reads ahead into its buffer, so
    // a second stream on the same file could miss lines already taken from it.
    QTextStream stdinStream(&stdinFile);
    stdinStream.setEncoding(QStringConverter::Utf8);
    if (parser.isSet(passwordStdin)) {
        QString password;
        // An empty first line is still a line: it gives an empty password, which means none. Only
        // input with no line at all fails.
        if (!stdinStream.readLineInto(&password))
            throw Failure{QStringLiteral("--password-stdin: standard input holds no line")};
        if (password.endsWith(QLatin1Char('\r')))
            password.chop(1);
        options.password = password;
    }

    jet4::DeviceList devices;
    if (parser.isSet(generate)) {
        const int n = parser.value(generate).toInt(&ok);
        if (!ok || n < 0)
            throw Failure{QStringLiteral("--generate needs a count of 0 or more")};
        const quint32 start = parseIpv4(parser.value(first));
        if (n > 0 && quint64(start) + quint64(n) - 1 > 0xFFFFFFFFull)
            throw Failure{QStringLiteral("--generate runs past 255.255.255.255")};
        devices = jet4::generatedDevices(n, start, port);
    } else {
        // No file argument means the same as "-". With --password-stdin, reading then continues
        // after the password line.
        const QString path = parser.positionalArguments().value(0, QStringLiteral("-"));
        if (path == QLatin1String("-")) {
            devices = readTsv(stdinStream, port);
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                throw Failure{QStringLiteral("cannot open %1: %2").arg(path, file.errorString())};
            QTextStream in(&file);
            in.setEncoding(QStringConverter::Utf8);
            devices = readTsv(in, port);
        }
    }

    QString error;
    // Limits not checked above, such as number ranges and password length, have to come back as
    // error text here.
    if (!jet4::writeDatabase(parser.value(output),
                             jet4::deviceDatabase(devices.connections, devices.recorders, options), &error))
        throw Failure{error};
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("telvar-mdb-writer"));
    try {
        return run(QCoreApplication::arguments());
    } catch (const Failure &f) {
        QTextStream(stderr) << "telvar-mdb-writer: " << f.message << Qt::endl;
        return 1;
    }
}
