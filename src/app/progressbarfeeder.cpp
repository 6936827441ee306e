/*
 * Merges a burst of progress values into one bar update: the first queues a flush on the event
 * loop and later ones just replace m_value. Range and visibility changes flush first.
 */
#include "app/progressbarfeeder.h"

#include <QMetaObject>
#include <QProgressBar>

namespace app {

ProgressBarFeeder::ProgressBarFeeder(QProgressBar &bar, QObject *parent) : QObject(parent), m_bar(bar) {}

void ProgressBarFeeder::setValue(int value)
{
    m_value = value;
    m_pending = true;
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reset even if a range change has already shown the value, so the next setValue
            // queues again.
            m_scheduled = false;
            flush();
        },
        Qt::QueuedConnection);
}

void ProgressBarFeeder::flush()
{
    if (!m_pending)
        return;
    m_pending = false;
    m_bar.setValue(m_value);
}

void ProgressBarFeeder::setMaximum(int maximum)
{
    flush();
    m_bar.setMaximum(maximum);
}

void ProgressBarFeeder::setMinimum(int minimum)
{
    flush();
    m_bar.setMinimum(minimum);
}

void ProgressBarFeeder::setVisible(bool visible)
{
    flush();
    m_bar.setVisible(visible);
}

} // namespace app
