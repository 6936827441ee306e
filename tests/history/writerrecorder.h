/*
 * Turns the signals of a HistoryWriter into plain fields that a test can compare. Queued
 * connections fill the public fields on the recorder's thread, so a test has to run its event loop
 * before reading them. Construct the recorder before starting the writer, or early signals can be
 * missed.
 */
#pragma once

#include "history/historywriter.h"

#include <QMutex>
#include <QObject>
#include <QThread>

// Records what a HistoryWriter emits: the values as delivered to this (the test's) thread, and the
// threads the signals were emitted on.
class WriterRecorder : public QObject
{
    Q_OBJECT
public:
    explicit WriterRecorder(history::HistoryWriter &writer)
    {
        connect(&writer, &history::HistoryWriter::restored, this,
                [this](const QList<history::OpenOutage> &open, const QList<history::DeviceHours> &recent) {
                    ++restoredCount;
                    // The parameters hide the fields of the same name, hence this->.
                    this->open = open;
                    this->recent = recent;
                });
        connect(&writer, &history::HistoryWriter::problem, this, [this](int number, const QString &text) {
            problems.append({number, text});
        });
        connect(&writer, &history::HistoryWriter::written, this, [this](qint64 us) { written.append(us); });
        // Runs on the emitting thread through the direct connections below, so the list it shares
        // with threads() needs the mutex.
        const auto noteThread = [this] {
            QMutexLocker lock(&m_mutex);
            m_threads.append(QThread::currentThread());
        };
        connect(&writer, &history::HistoryWriter::restored, this, noteThread, Qt::DirectConnection);
        connect(&writer, &history::HistoryWriter::written, this, noteThread, Qt::DirectConnection);
    }

    // Returns a copy made under the lock, which the caller can walk while more signals arrive.
    QList<QThread *> threads() const
    {
        QMutexLocker lock(&m_mutex);
        return m_threads;
    }
    QList<int> problemNumbers() const
    {
        QList<int> numbers;
        for (const auto &problem : problems)
            numbers << problem.first;
        return numbers;
    }

    int restoredCount = 0;
    QList<history::OpenOutage> open;
    QList<history::DeviceHours> recent;
    QList<QPair<int, QString>> problems;
    QList<qint64> written;

private:
    mutable QMutex m_mutex;
    QList<QThread *> m_threads;
};
