#pragma once

#include <QString>

#include <optional>

namespace monitor {

// A threshold range in the monitoring plugins' format: "N" (alert outside 0..N), "N:" (below N),
// "~:N" (above N), "A:B" (outside A..B, ends inclusive), and any of these after "@" (alert inside,
// ends inclusive). "~" stands for minus infinity; a start above the end is an error.
class CheckRange
{
public:
    // nullopt for text that is no range.
    static std::optional<CheckRange> parse(const QString &text);

    bool alerts(double value) const;
    QString text() const { return m_text; }

private:
    QString m_text;
    std::optional<double> m_start; // none: minus infinity
    std::optional<double> m_end;   // none: plus infinity
    bool m_inside = false;
};

} // namespace monitor
