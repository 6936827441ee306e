/*
 * Builds one CSV row, quoting a field only where its content calls for it.
 */
#include "config/csvrow.h"

namespace config {

namespace {

void appendField(QByteArray &out, const QString &field)
{
    const QByteArray utf8 = field.toUtf8();
    // Testing bytes is enough: in UTF-8 no part of a multi-byte character equals an ASCII
    // character.
    const bool quote = utf8.contains('"') || utf8.contains(',') || utf8.contains('\r') || utf8.contains('\n');
    if (!quote) {
        out += utf8;
        return;
    }
    out += '"';
    // The field a"b comes out as "a""b".
    for (char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

void appendCsvRow(QByteArray &out, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        appendField(out, fields.at(i));
    }
    out += "\r\n";
}

} // namespace config
