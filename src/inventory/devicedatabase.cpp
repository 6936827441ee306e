/*
 * Joins the application folder and the database's file name with exactly one separator, then opens
 * the connection on that path.
 */
#include "devicedatabase.h"

#include <QDir>

namespace inventory {

DatabaseResult DeviceDatabase::open(const QString &appDir, const QString &password)
{
    QString folder = QDir::toNativeSeparators(appDir);
    while (folder.endsWith(QDir::separator()))
        folder.chop(1);
    return m_connection.open(folder + QDir::separator() + QStringLiteral("Orvel.mdb"), password);
}

} // namespace inventory
