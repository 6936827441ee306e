#pragma once

#include <QObject>

class QProgressBar;

namespace app {

// Passes a sweep's progress on to the window's bar. A sweep reports every line, and a bar whose
// value changes enough repaints at once; thousands of repaints in one turn of the event loop would
// stall the window. So a value is held until the turn ends and only the latest one is shown.
// Maximum, minimum and visibility still reach the bar in the order they were reported relative to
// the values: a value still waiting is shown before any of them (a value outside the range would
// be dropped by the bar, and a bar may be hidden only after its last value).
class ProgressBarFeeder : public QObject
{
    Q_OBJECT
public:
    explicit ProgressBarFeeder(QProgressBar &bar, QObject *parent = nullptr);

    void setValue(int value);
    void setMaximum(int maximum);
    void setMinimum(int minimum);
    void setVisible(bool visible);

    // Shows the value still waiting, if any.
    void flush();
    bool hasPendingValue() const { return m_pending; }

private:
    QProgressBar &m_bar;
    int m_value = 0;
    bool m_pending = false;
    bool m_scheduled = false;
};

} // namespace app
