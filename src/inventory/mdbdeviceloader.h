#pragma once

#include "databasefileidentity.h"
#include "databaseresult.h"
#include "deviceloader.h"
#include "devicetable.h"
#include "devicetablebuilder.h"
#include "readerjob.h"
#include "readerstreamparser.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace inventory {

class DeviceDatabase;

// Loads the device table by running the device query in the reader process. The reader gets only
// the database path (on its standard input); its rows are converted as they arrive, and the load
// stops at the first failing row. A reader that crashes, runs past the time limit or writes
// anything but well-formed output fails the load with a clear error; the agent carries on.
//
// When the query cannot run (the reader reports an error before its first row, or does not start)
// the table is left as it was; once rows come, the table is replaced by the entries filled
// before the end or the failure. Signals are always emitted from the event loop, never from
// inside load().
//
// Rows are taken in slices of at most sliceMs() each (at least one row per slice), the next slice
// in a later turn of the event loop, so a large table that arrives at once does not stall the
// window. Whatever the reader writes or how it ends, the outcome is the same as taking every row
// at once: the reader's exit is judged only after all its output has been taken, and its time
// limit ends when it exits.
//
// A reload of a database file whose identity is the same as at the last successful load, and was
// already settled then, gives the same rows: the reader is not run again and the table, which
// still holds those rows with the LastSeen values carried over, stays as it is. finished(true)
// then comes on the next turn of the event loop. Any change of the file, a failed load or a table
// changed from outside makes the next load run the reader.
class MdbDeviceLoader : public DeviceLoader
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeLimitMs = 30000;

    // environment and table must outlive the loader. readerPath is the reader executable, normally
    // the application folder's "telvar-device-reader".
    MdbDeviceLoader(const DeviceDatabase &environment, DeviceTable &table, const QString &readerPath,
                    DeviceTableBuilder::Clock clock = &QDateTime::currentDateTime, QObject *parent = nullptr);
    ~MdbDeviceLoader() override;

    void load() override;
    bool isLoading() const override { return m_process != nullptr || m_reusePending; }

    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }
    int timeLimit() const { return m_timeLimitMs; }

    static constexpr int DefaultSliceMs = 4;
    void setSliceMs(int milliseconds) { m_sliceMs = milliseconds; }
    int sliceMs() const { return m_sliceMs; }

    // How long after its last change a file's identity is trusted to stand for its contents.
    static constexpr int DefaultSettleMs = 3000;
    void setSettleMs(int milliseconds) { m_settleMs = milliseconds; }

private:
    void onStandardOutput();
    void onStandardError();
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void onProcessError(QProcess::ProcessError error);
    void onTimeout();

    // Takes the parsed items, for one slice; true when the load ended (successfully or not).
    bool consumeItems();
    // Takes the next slice; once every item is taken and the reader has exited, ends the load.
    void consume();
    void judgeExit();
    void complete(const DatabaseResult &result);
    void stopProcess();
    QString readerDiagnostic() const;
    void failLater(const DatabaseResult &result);
    bool unchangedSinceLastLoad(const QString &path,
                                const std::optional<DatabaseFileIdentity> &identity) const;
    void reuseLater();

    const DeviceDatabase &m_environment;
    DeviceTable &m_table;
    QString m_readerPath;
    DeviceTableBuilder::Clock m_clock;
    int m_timeLimitMs = DefaultTimeLimitMs;
    int m_sliceMs = DefaultSliceMs;
    int m_settleMs = DefaultSettleMs;

    struct LastLoad
    {
        QString path;
        DatabaseFileIdentity identity;
        size_t devices = 0;
    };
    std::optional<LastLoad> m_lastLoad;
    // The file as it was before the running load started, if it had settled by then.
    std::optional<LastLoad> m_loading;
    bool m_reusePending = false;

    ReaderJob m_readerJob;
    QPointer<QProcess> m_process;
    QTimer m_timer;
    ReaderStreamParser m_parser;
    std::unique_ptr<DeviceTableBuilder> m_builder;
    QByteArray m_stderr;
    // A later slice is queued; output arriving meanwhile waits for it.
    bool m_continuationPending = false;
    // Set once the reader has exited: how it ended.
    bool m_exited = false;
    int m_exitCode = 0;
    QProcess::ExitStatus m_exitStatus = QProcess::NormalExit;
    quint64 m_generation = 0;
};

} // namespace inventory
