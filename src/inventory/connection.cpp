#include "connection.h"

#include "databaseerrors.h"
#include "jetdatabaseheader.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <utility>

namespace inventory {

namespace {

constexpr qint64 PageSize = 4096;

struct Property
{
    QString key; // lower case, blanks trimmed
    QString value;
};

void wipe(QString &secret)
{
    secret.fill(QChar(u'\0'));
    secret.clear();
}

// Splits "key=value;key=value" with values optionally quoted in '"' or '\'' (a doubled quote
// inside stands for one), as connection strings are written.
QList<Property> parseConnectionString(const QString &text)
{
    QList<Property> properties;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        const qsizetype equals = text.indexOf(u'=', pos);
        const qsizetype semicolon = text.indexOf(u';', pos);
        if (equals < 0 || (semicolon >= 0 && semicolon < equals)) {
            // A piece without "=" carries no property.
            if (semicolon < 0)
                break;
            pos = semicolon + 1;
            continue;
        }
        Property property;
        property.key = text.mid(pos, equals - pos).trimmed().toLower();
        pos = equals + 1;
        while (pos < n && text.at(pos) == u' ')
            ++pos;
        if (pos < n && (text.at(pos) == u'"' || text.at(pos) == u'\'')) {
            const QChar quote = text.at(pos++);
            while (pos < n) {
                if (text.at(pos) == quote) {
                    if (pos + 1 < n && text.at(pos + 1) == quote) {
                        property.value.append(quote);
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                property.value.append(text.at(pos++));
            }
            const qsizetype next = text.indexOf(u';', pos);
            pos = next < 0 ? n : next + 1;
        } else {
            const qsizetype next = text.indexOf(u';', pos);
            const qsizetype end = next < 0 ? n : next;
            property.value = text.mid(pos, end - pos);
            pos = end + 1;
        }
        properties.append(std::move(property));
    }
    return properties;
}

} // namespace

Connection::~Connection()
{
    wipe(m_connectionString);
}

void Connection::setConnectionString(const QString &connectionString)
{
    wipe(m_connectionString);
    m_connectionString = connectionString;
}

void Connection::Close()
{
    m_state = adStateClosed;
    m_dataSource.clear();
}

DatabaseResult Connection::Open()
{
    Close();
    QList<Property> properties = parseConnectionString(m_connectionString);
    QString provider;
    QString password;
    for (const Property &property : std::as_const(properties)) {
        if (property.key == u"provider")
            provider = property.value;
        else if (property.key == u"data source")
            m_dataSource = property.value;
        else if (property.key == u"jet oledb:database password")
            password = property.value;
    }
    for (Property &property : properties)
        wipe(property.value);

    DatabaseResult result = [&]() -> DatabaseResult {
        if (provider.compare(u"Microsoft.Jet.OLEDB.4.0", Qt::CaseInsensitive) != 0)
            return DatabaseResult::failure(errors::ProviderNotFound, errors::providerNotFound());
        const QFileInfo info(m_dataSource);
        if (m_dataSource.isEmpty() || !info.exists() || info.isDir())
            return DatabaseResult::failure(errors::Unspecified, errors::couldNotFindFile(m_dataSource));
        QFile file(m_dataSource);
        if (!file.open(QIODevice::ReadOnly))
            return DatabaseResult::failure(errors::Unspecified, errors::cannotOpenFile(m_dataSource));
        const QByteArray start = file.read(PageSize);
        JetDatabaseHeader header;
        if (file.size() < 3 * PageSize || !header.decode(start))
            return DatabaseResult::failure(errors::Unspecified, errors::unrecognizedFormat(m_dataSource));
        if (!header.acceptsPassword(password))
            return DatabaseResult::failure(errors::NotValidPassword, errors::notValidPassword());
        return DatabaseResult::success();
    }();
    wipe(password);
    if (result.ok)
        m_state = adStateOpen;
    else
        m_dataSource.clear();
    return result;
}

} // namespace inventory
