#pragma once

// Shared fixture of the inventory tests: device databases written by the Jet 4 writer, damaged
// copies of them, and the paths of the reader and the sample files.

#include "common/testfiles.h"
#include "jet4/databasewriter.h"
#include "jet4/devicedatabase.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtTest>

#include <optional>

namespace fixture {

inline constexpr int PageSize = 4096;

inline QString readerPath()
{
    return qEnvironmentVariable("TELVAR_DEVICE_READER");
}

inline QString samplesDir()
{
    return qEnvironmentVariable("TELVAR_SAMPLES_DIR");
}

inline QString databasePath(const QString &dir)
{
    return dir + QStringLiteral("/Orvel.mdb");
}

using Connections = QList<jet4::ConnectionRow>;
using Recorders = QList<jet4::RecorderRow>;

inline const std::nullopt_t Null = std::nullopt;

// One row of the Connections table (UDP port 5005 unless given).
inline jet4::ConnectionRow connection(std::optional<qint64> id, std::optional<QString> address,
                                      std::optional<QString> name, std::optional<qint64> port = 5005)
{
    return {id, address, name, port};
}

inline jet4::RecorderRow recorder(std::optional<qint64> id, std::optional<qint64> machNo,
                                  std::optional<qint64> conId)
{
    return {id, machNo, conId};
}

inline bool writeFixture(const QString &path, const jet4::Database &db)
{
    QString error;
    const bool ok = jet4::writeDatabase(path, db, &error);
    if (!ok)
        qWarning("fixture not written: %s", qPrintable(error));
    return ok;
}

inline bool writeDevices(const QString &path, const QList<jet4::ConnectionRow> &connections,
                         const QList<jet4::RecorderRow> &recorders,
                         const jet4::DeviceDatabaseOptions &options = {})
{
    return writeFixture(path, jet4::deviceDatabase(connections, recorders, options));
}

using testfiles::readFile;
using testfiles::writeFile;

inline quint32 u32At(const QByteArray &bytes, qsizetype offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

inline quint16 u16At(const QByteArray &bytes, qsizetype offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
    return quint16(p[0] | p[1] << 8);
}

inline void put16(QByteArray &bytes, qsizetype offset, quint16 value)
{
    bytes[offset] = char(value & 0xFF);
    bytes[offset + 1] = char(value >> 8);
}

// The table-definition page of the user table with columnCount columns (Connections has 4,
// TimeRecorders 3, MSysObjects sits on page 2); -1 if there is none.
inline int tableDefinitionPage(const QByteArray &file, int columnCount)
{
    for (int page = 3; page * PageSize < file.size(); ++page) {
        const qsizetype base = qsizetype(page) * PageSize;
        if (file.at(base) == 0x02 && file.at(base + 1) == 0x01 && u16At(file, base + 45) == columnCount)
            return page;
    }
    return -1;
}

// Makes the usage-map row of the table defined on tdefPage zero bytes long (or, for the first row
// of its page, point outside the page): the damage that crashes an unguarded libmdb scan.
inline bool breakUsageMap(QByteArray &file, int tdefPage)
{
    const quint32 reference = u32At(file, qsizetype(tdefPage) * PageSize + 55);
    const qsizetype page = reference >> 8;
    const int row = int(reference & 0xFF);
    const qsizetype base = page * PageSize;
    if (page <= 0 || base + PageSize > file.size())
        return false;
    const qsizetype offsets = base + 14;
    if (row == 0)
        put16(file, offsets, quint16(PageSize));
    else
        put16(file, offsets + 2 * row, u16At(file, offsets + 2 * (row - 1)) & 0x1FFF);
    return true;
}

inline void zeroPage(QByteArray &file, int page)
{
    const qsizetype base = qsizetype(page) * PageSize;
    if (base + PageSize <= file.size())
        std::fill(file.begin() + base, file.begin() + base + PageSize, '\0');
}

} // namespace fixture
