/*
 * Turns a threshold text into two optional bounds and an inside flag, then tests values against
 * them. parse() gives up at the first part that does not fit, so alerts() has no error case of its
 * own.
 */
#include "monitor/checkrange.h"

namespace monitor {

namespace {
std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || text.trimmed() != text)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<CheckRange> CheckRange::parse(const QString &text)
{
    CheckRange range;
    range.m_text = text;
    QString body = text;
    if (body.startsWith(QLatin1Char('@'))) {
        range.m_inside = true;
        body.remove(0, 1);
    }
    if (body.isEmpty())
        return std::nullopt;
    const qsizetype colon = body.indexOf(QLatin1Char(':'));
    // A lone number is the end: "10" means 0 to 10, and "-5" fails the order check below because 0
    // > -5.
    if (colon < 0) {
        const auto end = number(body);
        if (!end)
            return std::nullopt;
        range.m_start = 0.0;
        range.m_end = end;
    } else {
        const QString start = body.left(colon);
        const QString end = body.mid(colon + 1);
        if (start == QLatin1String("~")) {
            range.m_start.reset();
        } else if (start.isEmpty()) {
            range.m_start = 0.0;
        } else {
            range.m_start = number(start);
            if (!range.m_start)
                return std::nullopt;
        }
        if (!end.isEmpty()) {
            range.m_end = number(end);
            if (!range.m_end)
                return std::nullopt;
        }
        // "~:" would bound nothing, while ":" passes as 0 to infinity.
        if (start == QLatin1String("~") && end.isEmpty())
            return std::nullopt;
    }
    if (range.m_start && range.m_end && *range.m_start > *range.m_end)
        return std::nullopt;
    return range;
}

bool CheckRange::alerts(double value) const
{
    const bool within = (!m_start || value >= *m_start) && (!m_end || value <= *m_end);
    // At 20, "10:20" stays quiet and "@10:20" alerts.
    return m_inside ? within : !within;
}

} // namespace monitor
