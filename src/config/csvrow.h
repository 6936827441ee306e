#pragma once

#include <QByteArray>
#include <QStringList>

namespace config {

// Appends one row of a CSV file as spreadsheets read it: RFC 4180 (fields holding quotes, commas
// or line breaks quoted, quotes doubled, CR LF at the end), UTF-8. Every CSV file the agent
// writes uses it, so they all quote alike.
void appendCsvRow(QByteArray &out, const QStringList &fields);

} // namespace config
