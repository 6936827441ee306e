#include "devicedatabase.h"

#include <QDir>

namespace inventory {

QString DeviceDatabase::DeviceIP()
{
    return QStringLiteral(
        "SELECT Connections.Address, Connections.ID, Connections.Name, Connections.UDP_Port, "
        "TimeRecorders.MachNo FROM TimeRecorders, Connections WHERE TimeRecorders.ConID = "
        "Connections.ID");
}

QString DeviceDatabase::ConnectionString(const QString &appDir, const QString &password)
{
    QString folder = QDir::toNativeSeparators(appDir);
    while (folder.endsWith(QDir::separator()))
        folder.chop(1);
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=\"\";User ID=Admin;Data Source=") +
           folder + QDir::separator() + QStringLiteral("Orvel.mdb;Persist Security Info=True;") +
           QStringLiteral("Jet OLEDB:Database Password=") + password;
}

DatabaseResult DeviceDatabase::open(const QString &appDir, const QString &password)
{
    QString connectionString = ConnectionString(appDir, password);
    if (Orvel.State() == Connection::adStateOpen)
        Orvel.Close();
    Orvel.setConnectionString(connectionString);
    connectionString.fill(QChar(u'\0'));
    return Orvel.Open();
}

} // namespace inventory
