#include "jet4/databasewriter.h"

#include "jet4/databaseheader.h"

#include <QSaveFile>
#include <QSet>
#include <QtEndian>

#include <limits>

namespace jet4 {

namespace {

// Format limits readers and the engine rely on.
constexpr int MaxColumns = 255;
constexpr int MaxNameChars = 64;
constexpr int MaxTextChars = 255;
constexpr int MaxRowBytes = 4060;
constexpr int MaxRowsPerPage = 255;
constexpr int DataPageHeader = 14;
constexpr int TdefHeader = 63;
constexpr int ColumnEntry = 25;
constexpr int ContinuationHeader = 8;
constexpr int InlineMapBits = 64 * 8;
constexpr int BitmapPageBits = (PageSize - 4) * 8;
constexpr int ReferenceMapSlots = 17;
constexpr quint32 MagicNumber = 1625;
constexpr int CatalogPage = 2;
constexpr int MapPage = 1;

enum : quint8 {
    TypeInteger = 0x03,
    TypeLong = 0x04,
    TypeText = 0x0A,
    TypeOle = 0x0B,
};

struct ColumnLayout
{
    QString name;
    quint8 type = TypeLong;
    bool fixed = true;
    int size = 0;        // bytes in the fixed area, or the declared size of a variable column
    int fixedOffset = 0; // fixed columns only
    int varIndex = 0;    // variable columns only
};

struct TableLayout
{
    QString name;
    bool system = false;
    QList<ColumnLayout> columns;
    int fixedSize = 0;
    int varCount = 0;
};

void put16(QByteArray &b, int at, quint16 v)
{
    qToLittleEndian<quint16>(v, b.data() + at);
}

void put32(QByteArray &b, int at, quint32 v)
{
    qToLittleEndian<quint32>(v, b.data() + at);
}

void append16(QByteArray &b, quint16 v)
{
    char bytes[2];
    qToLittleEndian<quint16>(v, bytes);
    b.append(bytes, 2);
}

QByteArray ucs2(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text)
        append16(out, c.unicode());
    return out;
}

// Text whose characters all lie in U+0001..U+00FF is stored one byte per character behind the
// FF FE marker; anything else as plain UCS-2LE.
QByteArray encodeText(const QString &text)
{
    bool compressible = true;
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0xFF) {
            compressible = false;
            break;
        }
    }
    if (!compressible || text.isEmpty())
        return ucs2(text);
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text)
        out.append(char(c.unicode()));
    return out;
}

TableLayout layoutOf(const Table &table)
{
    TableLayout layout;
    layout.name = table.name;
    for (const Column &c : table.columns) {
        ColumnLayout col;
        col.name = c.name;
        switch (c.type) {
        case ColumnType::Integer:
            col.type = TypeInteger;
            col.size = 2;
            break;
        case ColumnType::Long:
            col.type = TypeLong;
            col.size = 4;
            break;
        case ColumnType::Text:
            col.type = TypeText;
            col.fixed = false;
            col.size = 2 * c.maxChars;
            break;
        }
        if (col.fixed) {
            col.fixedOffset = layout.fixedSize;
            layout.fixedSize += col.size;
        } else {
            col.varIndex = layout.varCount++;
        }
        layout.columns.append(col);
    }
    return layout;
}

// The catalog both readers look for at page 2; LvProp must exist for libmdb, always Null here.
Table catalogTable()
{
    Table t;
    t.name = QStringLiteral("MSysObjects");
    t.columns = {{QStringLiteral("Id"), ColumnType::Long},
                 {QStringLiteral("Name"), ColumnType::Text, 255},
                 {QStringLiteral("Type"), ColumnType::Integer},
                 {QStringLiteral("Flags"), ColumnType::Long}};
    return t;
}

TableLayout catalogLayout()
{
    TableLayout layout = layoutOf(catalogTable());
    layout.system = true;
    ColumnLayout props;
    props.name = QStringLiteral("LvProp");
    props.type = TypeOle;
    props.fixed = false;
    props.varIndex = layout.varCount++;
    layout.columns.append(props);
    return layout;
}

bool checkName(const QString &what, const QString &name, QString *error)
{
    if (name.isEmpty() || name.size() > MaxNameChars) {
        *error = QStringLiteral("%1 \"%2\" must have 1 to %3 characters.").arg(what, name).arg(MaxNameChars);
        return false;
    }
    return true;
}

bool validate(const Database &db, QString *error)
{
    if (db.password.size() > 20) {
        *error = QStringLiteral("The database password is longer than 20 characters.");
        return false;
    }
    QSet<QString> tableNames{QStringLiteral("msysobjects")};
    for (const Table &t : db.tables) {
        if (!checkName(QStringLiteral("Table name"), t.name, error))
            return false;
        if (tableNames.contains(t.name.toLower())) {
            *error = QStringLiteral("Table name \"%1\" is used twice.").arg(t.name);
            return false;
        }
        tableNames.insert(t.name.toLower());
        if (t.columns.isEmpty() || t.columns.size() > MaxColumns) {
            *error = QStringLiteral("Table \"%1\" must have 1 to %2 columns.").arg(t.name).arg(MaxColumns);
            return false;
        }
        QSet<QString> columnNames;
        for (const Column &c : t.columns) {
            if (!checkName(QStringLiteral("Column name"), c.name, error))
                return false;
            if (columnNames.contains(c.name.toLower())) {
                *error =
                    QStringLiteral("Column name \"%1\" is used twice in table \"%2\".").arg(c.name, t.name);
                return false;
            }
            columnNames.insert(c.name.toLower());
            if (c.type == ColumnType::Text && (c.maxChars < 1 || c.maxChars > MaxTextChars)) {
                *error = QStringLiteral("Text column \"%1\" must hold 1 to %2 characters.")
                             .arg(c.name)
                             .arg(MaxTextChars);
                return false;
            }
        }
        for (qsizetype r = 0; r < t.rows.size(); ++r) {
            const QList<Value> &row = t.rows.at(r);
            const QString where = QStringLiteral("Table \"%1\", row %2").arg(t.name).arg(r + 1);
            if (row.size() != t.columns.size()) {
                *error = QStringLiteral("%1 has %2 values for %3 columns.")
                             .arg(where)
                             .arg(row.size())
                             .arg(t.columns.size());
                return false;
            }
            for (qsizetype i = 0; i < row.size(); ++i) {
                const Column &c = t.columns.at(i);
                const Value &v = row.at(i);
                if (std::holds_alternative<std::monostate>(v))
                    continue;
                const QString cell = QStringLiteral("%1, column \"%2\"").arg(where, c.name);
                if (c.type == ColumnType::Text) {
                    const QString *text = std::get_if<QString>(&v);
                    if (!text) {
                        *error = cell + QStringLiteral(" needs a text.");
                        return false;
                    }
                    if (text->size() > c.maxChars) {
                        *error = cell + QStringLiteral(" is longer than %1 characters.").arg(c.maxChars);
                        return false;
                    }
                    continue;
                }
                const qint64 *number = std::get_if<qint64>(&v);
                if (!number) {
                    *error = cell + QStringLiteral(" needs a number.");
                    return false;
                }
                const bool fits = c.type == ColumnType::Integer
                                      ? *number >= std::numeric_limits<qint16>::min() &&
                                            *number <= std::numeric_limits<qint16>::max()
                                      : *number >= std::numeric_limits<qint32>::min() &&
                                            *number <= std::numeric_limits<qint32>::max();
                if (!fits) {
                    *error = cell + QStringLiteral(" holds %1, outside the column's range.").arg(*number);
                    return false;
                }
            }
        }
    }
    return true;
}

QByteArray encodeRow(const TableLayout &layout, const QList<Value> &values)
{
    const int columnCount = int(layout.columns.size());
    QByteArray row;
    append16(row, quint16(columnCount));
    row.append(QByteArray(layout.fixedSize, '\0'));
    QByteArray nullMask((columnCount + 7) / 8, '\0');
    QList<quint16> varOffsets(layout.varCount, 0);
    QList<QByteArray> varData(layout.varCount);

    for (int i = 0; i < columnCount; ++i) {
        const ColumnLayout &col = layout.columns.at(i);
        const Value v = i < values.size() ? values.at(i) : Value{};
        if (std::holds_alternative<std::monostate>(v))
            continue;
        nullMask[i / 8] = char(quint8(nullMask.at(i / 8)) | (1u << (i % 8)));
        if (col.fixed) {
            const qint64 n = std::get<qint64>(v);
            char *at = row.data() + 2 + col.fixedOffset;
            if (col.type == TypeInteger)
                qToLittleEndian<qint16>(qint16(n), at);
            else
                qToLittleEndian<qint32>(qint32(n), at);
        } else if (const QString *text = std::get_if<QString>(&v)) {
            varData[col.varIndex] = encodeText(*text);
        }
    }
    if (layout.varCount > 0) {
        for (int k = 0; k < layout.varCount; ++k) {
            varOffsets[k] = quint16(row.size());
            row.append(varData.at(k));
        }
        const quint16 endOfData = quint16(row.size());
        append16(row, endOfData);
        for (int k = layout.varCount - 1; k >= 0; --k)
            append16(row, varOffsets.at(k));
        append16(row, quint16(layout.varCount));
    }
    row.append(nullMask);
    return row;
}

// Rows are packed from the page end downwards; the offset table grows from the header.
QByteArray dataPage(quint32 owner, const QList<QByteArray> &rows)
{
    QByteArray page(PageSize, '\0');
    page[0] = 0x01;
    page[1] = 0x01;
    put32(page, 4, owner);
    put16(page, 12, quint16(rows.size()));
    int end = PageSize;
    int used = DataPageHeader;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QByteArray &r = rows.at(i);
        const int start = end - int(r.size());
        std::copy(r.cbegin(), r.cend(), page.begin() + start);
        put16(page, DataPageHeader + 2 * int(i), quint16(start));
        end = start;
        used += int(r.size()) + 2;
    }
    put16(page, 2, quint16(PageSize - used));
    return page;
}

// Splits encoded rows into the contents of consecutive data pages.
QList<QList<QByteArray>> packRows(const QList<QByteArray> &rows)
{
    QList<QList<QByteArray>> pages;
    QList<QByteArray> current;
    int free = PageSize - DataPageHeader;
    for (const QByteArray &r : rows) {
        const int need = int(r.size()) + 2;
        if (!current.isEmpty() && (need > free || current.size() == MaxRowsPerPage)) {
            pages.append(current);
            current.clear();
            free = PageSize - DataPageHeader;
        }
        current.append(r);
        free -= need;
    }
    if (!current.isEmpty())
        pages.append(current);
    return pages;
}

QByteArray tableDefinition(const TableLayout &layout, quint32 rowCount, quint32 usageMap, quint32 freeMap)
{
    const int columnCount = int(layout.columns.size());
    QByteArray def(TdefHeader, '\0');
    def[0] = 0x02;
    def[1] = 0x01;
    put32(def, 12, MagicNumber);
    put32(def, 16, rowCount);
    put32(def, 20, rowCount + 1);
    def[24] = 0x01;
    def[40] = char(layout.system ? 0x53 : 0x4E);
    put16(def, 41, quint16(columnCount));
    put16(def, 43, quint16(layout.varCount));
    put16(def, 45, quint16(columnCount));
    put32(def, 55, usageMap);
    put32(def, 59, freeMap);

    for (int i = 0; i < columnCount; ++i) {
        const ColumnLayout &col = layout.columns.at(i);
        QByteArray entry(ColumnEntry, '\0');
        entry[0] = char(col.type);
        put32(entry, 1, MagicNumber);
        put16(entry, 5, quint16(i));
        put16(entry, 7, quint16(col.fixed ? 0 : col.varIndex));
        put16(entry, 9, quint16(i));
        if (col.type == TypeText)
            put16(entry, 11, 0x409);
        entry[15] = char(col.fixed ? 0x03 : 0x02);
        entry[16] = char(col.type == TypeText ? 0x01 : 0x00);
        put16(entry, 21, quint16(col.fixed ? col.fixedOffset : 0));
        put16(entry, 23, quint16(col.size));
        def.append(entry);
    }
    for (const ColumnLayout &col : layout.columns) {
        const QByteArray name = ucs2(col.name);
        append16(def, quint16(name.size()));
        def.append(name);
    }
    def.append("\xFF\xFF", 2);
    put32(def, 8, quint32(def.size()));
    return def;
}

// A definition longer than one page continues on chained pages, each with an 8-byte header.
QList<QByteArray> definitionPages(const QByteArray &def, quint32 firstPage)
{
    QList<QByteArray> pages;
    QByteArray first = def.left(PageSize);
    first.append(QByteArray(PageSize - first.size(), '\0'));
    pages.append(first);
    qsizetype pos = PageSize;
    while (pos < def.size()) {
        QByteArray page(ContinuationHeader, '\0');
        page[0] = 0x02;
        page[1] = 0x01;
        const QByteArray chunk = def.mid(pos, PageSize - ContinuationHeader);
        page.append(chunk);
        put16(page, 2, quint16(PageSize - page.size()));
        page.append(QByteArray(PageSize - page.size(), '\0'));
        pages.append(page);
        pos += chunk.size();
    }
    for (qsizetype i = 0; i + 1 < pages.size(); ++i)
        put32(pages[i], 4, firstPage + quint32(i) + 1);
    if (pages.size() == 1)
        put16(pages[0], 2, quint16(PageSize - def.size()));
    return pages;
}

struct PlacedTable
{
    TableLayout layout;
    QList<QList<QByteArray>> rowPages;
    quint32 rowCount = 0;
    quint32 tdefPage = 0;
    int tdefPageCount = 0;
    quint32 firstDataPage = 0;
    quint32 mapRow = 0;
};

bool fitsInlineMap(const PlacedTable &t)
{
    return t.rowPages.size() <= InlineMapBits;
}

// Usage-map row: inline bitmap for up to 512 consecutive pages, otherwise references to bitmap
// pages (one per 32,736 pages of the file) that follow the table's data pages.
QByteArray usageMapRow(const PlacedTable &t, quint32 bitmapPage, QList<QByteArray> *bitmapPages)
{
    const quint32 first = t.firstDataPage;
    const quint32 count = quint32(t.rowPages.size());
    if (fitsInlineMap(t)) {
        QByteArray row(1 + 4 + InlineMapBits / 8, '\0');
        row[0] = 0x00;
        put32(row, 1, count ? first : 0);
        for (quint32 i = 0; i < count; ++i)
            row[5 + int(i / 8)] = char(quint8(row.at(5 + int(i / 8))) | (1u << (i % 8)));
        return row;
    }
    QByteArray row(1 + 4 * ReferenceMapSlots, '\0');
    row[0] = 0x01;
    const quint32 firstSlot = first / BitmapPageBits;
    const quint32 lastSlot = (first + count - 1) / BitmapPageBits;
    for (quint32 slot = firstSlot; slot <= lastSlot; ++slot) {
        QByteArray page(PageSize, '\0');
        page[0] = 0x05;
        page[1] = 0x01;
        for (quint32 p = std::max(first, slot * BitmapPageBits);
             p < first + count && p < (slot + 1) * BitmapPageBits; ++p) {
            const quint32 bit = p - slot * BitmapPageBits;
            page[4 + int(bit / 8)] = char(quint8(page.at(4 + int(bit / 8))) | (1u << (bit % 8)));
        }
        put32(row, 1 + 4 * int(slot), bitmapPage + quint32(bitmapPages->size()));
        bitmapPages->append(page);
    }
    return row;
}

int bitmapPageCount(const PlacedTable &t, quint32 firstDataPage)
{
    if (fitsInlineMap(t))
        return 0;
    const quint32 last = firstDataPage + quint32(t.rowPages.size()) - 1;
    return int(last / BitmapPageBits - firstDataPage / BitmapPageBits + 1);
}

} // namespace

std::optional<QByteArray> buildDatabase(const Database &db, QString *error)
{
    QString localError;
    QString &err = error ? *error : localError;
    if (!validate(db, &err))
        return std::nullopt;

    // Page 0 header, page 1 usage-map rows, page 2 catalog definition; then per user table its
    // definition, data and bitmap pages; the catalog's data pages come last because they hold the
    // definition page numbers of the user tables.
    QList<PlacedTable> placed;
    quint32 nextPage = CatalogPage + 1;
    for (const Table &t : db.tables) {
        PlacedTable p;
        p.layout = layoutOf(t);
        QList<QByteArray> rows;
        rows.reserve(t.rows.size());
        for (qsizetype r = 0; r < t.rows.size(); ++r) {
            QByteArray row = encodeRow(p.layout, t.rows.at(r));
            if (row.size() > MaxRowBytes) {
                err = QStringLiteral("Table \"%1\", row %2 takes %3 bytes, more than %4.")
                          .arg(t.name)
                          .arg(r + 1)
                          .arg(row.size())
                          .arg(MaxRowBytes);
                return std::nullopt;
            }
            rows.append(std::move(row));
        }
        p.rowCount = quint32(rows.size());
        p.rowPages = packRows(rows);
        const QByteArray probe = tableDefinition(p.layout, 0, 0, 0);
        p.tdefPage = nextPage;
        p.tdefPageCount = int(definitionPages(probe, nextPage).size());
        p.firstDataPage = p.tdefPage + quint32(p.tdefPageCount);
        nextPage =
            p.firstDataPage + quint32(p.rowPages.size()) + quint32(bitmapPageCount(p, p.firstDataPage));
        placed.append(p);
    }

    // A reference usage map addresses 17 bitmap pages; no page may lie beyond them (about 2.1 GB).
    if (quint64(nextPage) + quint64(db.tables.size()) + 2 > quint64(ReferenceMapSlots) * BitmapPageBits) {
        err = QStringLiteral("The database would exceed the largest file size of the format.");
        return std::nullopt;
    }

    PlacedTable catalog;
    catalog.layout = catalogLayout();
    catalog.tdefPage = CatalogPage;
    catalog.tdefPageCount = 1;
    {
        QList<QByteArray> rows;
        for (const PlacedTable &p : placed)
            rows.append(
                encodeRow(catalog.layout, {qint64(p.tdefPage), p.layout.name, qint64(1), qint64(0), {}}));
        catalog.rowCount = quint32(rows.size());
        catalog.rowPages = packRows(rows);
        catalog.firstDataPage = nextPage;
    }

    // Usage-map rows in page 1: row 0 is the (empty) free-space map every table shares.
    QList<QByteArray> mapRows;
    mapRows.append(QByteArray(1 + 4 + InlineMapBits / 8, '\0'));
    QList<QList<QByteArray>> bitmapPagesOf(placed.size() + 1);
    auto addMap = [&](PlacedTable &t, int index) {
        const quint32 bitmapPage = t.firstDataPage + quint32(t.rowPages.size());
        t.mapRow = quint32(mapRows.size());
        mapRows.append(usageMapRow(t, bitmapPage, &bitmapPagesOf[index]));
    };
    for (qsizetype i = 0; i < placed.size(); ++i)
        addMap(placed[i], int(i));
    addMap(catalog, int(placed.size()));
    qsizetype mapBytes = DataPageHeader;
    for (const QByteArray &r : mapRows)
        mapBytes += r.size() + 2;
    if (mapBytes > PageSize) {
        err = QStringLiteral("Too many tables: at most %1 fit.").arg((PageSize - DataPageHeader) / 71 - 2);
        return std::nullopt;
    }

    const quint32 freeMapPointer = quint32(MapPage) << 8;
    auto pointer = [](const PlacedTable &t) { return (quint32(MapPage) << 8) | t.mapRow; };

    DatabaseHeader header;
    header.password = db.password;
    header.creationDate = toOleDate(db.created.isValid() ? db.created : QDateTime::currentDateTime());
    const QByteArray headerPage = encodeDatabaseHeader(header, &err);
    if (headerPage.isEmpty())
        return std::nullopt;

    const qsizetype pageCount =
        qsizetype(catalog.firstDataPage) + catalog.rowPages.size() + bitmapPagesOf.last().size();
    QByteArray image;
    image.reserve(pageCount * PageSize);
    image.append(headerPage);
    image.append(dataPage(0, mapRows));
    for (const QByteArray &page :
         definitionPages(tableDefinition(catalog.layout, catalog.rowCount, pointer(catalog), freeMapPointer),
                         CatalogPage))
        image.append(page);
    for (qsizetype i = 0; i < placed.size(); ++i) {
        const PlacedTable &p = placed.at(i);
        const QByteArray def = tableDefinition(p.layout, p.rowCount, pointer(p), freeMapPointer);
        for (const QByteArray &page : definitionPages(def, p.tdefPage))
            image.append(page);
        for (const QList<QByteArray> &rows : p.rowPages)
            image.append(dataPage(p.tdefPage, rows));
        for (const QByteArray &page : bitmapPagesOf.at(i))
            image.append(page);
    }
    for (const QList<QByteArray> &rows : catalog.rowPages)
        image.append(dataPage(CatalogPage, rows));
    for (const QByteArray &page : bitmapPagesOf.last())
        image.append(page);
    Q_ASSERT(image.size() == pageCount * PageSize);
    return image;
}

bool writeDatabase(const QString &path, const Database &db, QString *error)
{
    QString localError;
    QString &err = error ? *error : localError;
    const std::optional<QByteArray> image = buildDatabase(db, &err);
    if (!image)
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        err = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.write(*image) != image->size() || !file.commit()) {
        err = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace jet4
