#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace jet4 {

// The fields of a Jet 4 header page (page 0) that the writer sets and a reader may check.
struct DatabaseHeader
{
    QString password;        // empty = no database password
    double creationDate = 0; // OLE date: days since 1899-12-30
    quint16 codePage = 1252;
    quint32 encodingKey = 0; // 0 = pages not encrypted
    quint16 sortOrder = 0x409;
};

// Page size of every Jet 4 page.
inline constexpr int PageSize = 4096;

// The 4096-byte header page, RC4-masked as readers expect. Returns an empty array and sets *error
// when the password is longer than 20 UTF-16 code units.
QByteArray encodeDatabaseHeader(const DatabaseHeader &header, QString *error = nullptr);

// Decodes the header from the first bytes of a file (at least 0x98 of them). Fails on a file that
// is not Jet 4.
std::optional<DatabaseHeader> decodeDatabaseHeader(const QByteArray &fileStart, QString *error = nullptr);

// OLE automation date of a local date-time (days since 1899-12-30 00:00, fraction = time of day).
double toOleDate(const QDateTime &dateTime);

} // namespace jet4
