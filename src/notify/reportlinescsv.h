#pragma once

#include <QByteArray>
#include <QStringList>

namespace notify {

// Device lines of a failure report as a spreadsheet reads them, quoted as every CSV file of the
// agent (config::appendCsvRow): a header row "Status, Date/Time, Address, Name, MachNo, Time ms",
// then one row per line in the given order, each split as deviceLineFields() reads it. A line of
// another shape keeps its whole text in the Name column, so that nothing is lost.
QByteArray reportLinesCsv(const QStringList &lines);

} // namespace notify
