#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringTokenizer>

namespace notify {

// Failure reports that wait for the same recipient are merged into one, so that an hour's mail
// server outage ends in one message per recipient, not one per cycle.

// The identity of the device a report line is about: address and machine number of a line as
// deviceLineFields() reads it. A line that does not have this shape is a device of its own: its
// key is the whole line.
QString deviceKeyOf(const QString &line);

// Calls `f` with each non-empty line of a report body (CR LF or LF ends), a view into it.
template <typename F> void forEachReportLine(QStringView body, F &&f)
{
    for (QStringView line : QStringTokenizer{body, u'\n'}) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty())
            f(line);
    }
}

// The non-empty lines of a report body (CR LF or LF ends).
QStringList reportLines(const QString &body);

// A line of a report's outage summary ("Outage: ..."), which comes before its device lines.
bool isOutageLine(QStringView line);

// One line per device from reports given newest first: the newest line of every device. The
// newest report's lines come first in their order, then the devices only older reports name, in
// the order they appear there (newer reports first). Only the newest report's outage summary
// lines are kept.
QStringList mergeReportLines(const QList<QStringList> &newestFirst);

// The last line of a merged report, without line end.
QString replacesLine(int reports, const QDateTime &since);

// The body of a merged report: every line, then replacesLine(), each ended by CR LF.
QString mergedReportBody(const QStringList &lines, int reports, const QDateTime &since);

} // namespace notify
