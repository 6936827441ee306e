// Child-process helper of the configuration tests: runs one operation in a fresh process (no
// settings cache, its own D-Bus connection, its own resource limits) and prints the outcome as
// one JSON object on standard output.
#include "config/recipientfile.h"
#include "config/recipientlist.h"
#include "config/secretstore.h"
#include "config/settingsstore.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

// Returns 0 so that a branch can end with `return print(...)`. Exit code 0 therefore means that
// the operation ran; whether it succeeded stands in the JSON. The temporary stream flushes when
// the statement ends.
int print(const QJsonObject &object)
{
    QTextStream(stdout) << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
    return 0;
}

// Goes to standard error, so standard output carries nothing but JSON; exit code 2 sets a bad call
// apart from an operation that ran.
int usage()
{
    QTextStream(stderr) << "usage: configprobe read-setting <title> <section> <name> <default>\n"
                           "       configprobe write-setting <title> <section> <name> <value>\n"
                           "       configprobe secret-read <key>\n"
                           "       configprobe secret-write <key>   (value on standard input)\n"
                           "       configprobe recipient-save <path> <count>\n"
                           "       configprobe recipient-add <path> <address>\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.first();

    // The size counts the command word too: 5 is the command plus four arguments. With another
    // count no branch matches and the call ends in usage().
    if (command == QLatin1String("read-setting") && args.size() == 5)
        return print({{QStringLiteral("value"),
                       config::settings::readSetting(args.at(1), args.at(2), args.at(3), args.at(4))}});

    if (command == QLatin1String("write-setting") && args.size() == 5) {
        config::settings::writeSetting(args.at(1), args.at(2), args.at(3), args.at(4));
        // An empty object says only that writeSetting() returned; a caller learns what was stored
        // by reading it back, for instance with read-setting.
        return print({});
    }

    if (command == QLatin1String("secret-read") && args.size() == 2) {
        config::SecretStore store;
        QJsonObject result;
        // The answer comes through a signal, so the handler is connected before read() is called.
        // It fills `result`, which is declared outside it and captured by reference, and then ends
        // the event loop that exec() runs below; only after that is the object printed.
        QObject::connect(&store, &config::SecretStore::done, &app,
                         [&](const QString &key, const QString &, bool found, const QString &errorText) {
                             // The value itself is never printed.
                             result = {{QStringLiteral("key"), key},
                                       {QStringLiteral("found"), found},
                                       {QStringLiteral("error"), errorText}};
                             app.quit();
                         });
        store.read(args.at(1));
        app.exec();
        return print(result);
    }

    if (command == QLatin1String("secret-write") && args.size() == 2) {
        QTextStream in(stdin);
        // Reads up to the end of input, so the caller has to close the pipe before anything is
        // written. A trailing newline stays part of the value.
        const QString value = in.readAll();
        config::SecretStore store;
        QJsonObject result;
        QObject::connect(&store, &config::SecretStore::written, &app,
                         [&](const QString &key, bool ok, const QString &errorText) {
                             // As with secret-read, the answer names the key and the outcome but
                             // leaves out the value.
                             result = {{QStringLiteral("key"), key},
                                       {QStringLiteral("ok"), ok},
                                       {QStringLiteral("error"), errorText}};
                             app.quit();
                         });
        store.write(args.at(1), value);
        app.exec();
        return print(result);
    }

    if (command == QLatin1String("recipient-save") && args.size() == 3) {
        QStringList entries;
        // Text that is no number gives 0, and an empty list is saved. A count of 3 saves
        // recipient0 to recipient2.
        const int count = args.at(2).toInt();
        for (int i = 0; i < count; ++i)
            entries.append(QStringLiteral("recipient%1@example.test").arg(i));
        const config::RecipientSaveResult saved = config::RecipientFile::save(args.at(1), entries);
        return print({{QStringLiteral("ok"), saved.ok},
                      {QStringLiteral("errorNumber"), saved.errorNumber},
                      {QStringLiteral("description"), saved.description}});
    }

    if (command == QLatin1String("recipient-add") && args.size() == 3) {
        config::RecipientList list(args.at(1));
        const config::RecipientOutcome loaded = list.load();
        // The add is tried whatever load() returned. Both outcomes are kept apart, so the caller
        // can tell a failed load from a refused add.
        const config::RecipientOutcome added = list.add(args.at(2));
        // Kinds are printed as the numbers of their enum, so the caller has to compare them with
        // the same enum cast to int. Entries and selection are read after the add and show the
        // list as it was left, whether or not the address was taken.
        return print({{QStringLiteral("loadKind"), int(loaded.kind)},
                      {QStringLiteral("kind"), int(added.kind)},
                      {QStringLiteral("errorNumber"), added.errorNumber},
                      {QStringLiteral("message"), added.message},
                      {QStringLiteral("entries"), QJsonArray::fromStringList(list.entries())},
                      {QStringLiteral("selected"), list.selectedIndex()}});
    }
    // Reached by an unknown command as well as by a known one with the wrong number of arguments.
    return usage();
}
