#pragma once

#include "jet4/database.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// What an independent reader found in an Access file.
struct ReadColumn
{
    QString name;
    jet4::ColumnType type = jet4::ColumnType::Long;
};

struct ReadTable
{
    QList<ReadColumn> columns;
    QList<QList<jet4::Value>> rows;
    qint64 declaredRows = -1;   // row count the table definition states
    int usageMapType = -1;      // first byte of the usage map (libmdb only)
    qint64 definitionPage = -1; // table definition page (libmdb only)
};

struct ReadDatabase
{
    QStringList tableNames; // user tables in catalog order
    QHash<QString, ReadTable> tables;
    QString password;         // decoded database password (mdb-reader only)
    double creationDate = -1; // OLE date of the header (mdb-reader only)
};
