#include "mdbdeviceloader.h"

#include "databaseerrors.h"
#include "devicedatabase.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QProcessEnvironment>

namespace inventory {

namespace {

constexpr qsizetype MaxStderrBytes = 4096;

DatabaseResult readerFailure(const QString &text)
{
    return DatabaseResult::failure(errors::Unspecified, text);
}

// The devices of a table without their LastSeen values, as one number: keeping a copy of the
// table instead would cost a copy of every entry once the sweep stores its first LastSeen.
size_t devicesFingerprint(const DeviceTable &table)
{
    size_t seed = qHashMulti(0, table.Devices.size());
    for (const DeviceEntry &entry : table.Devices)
        seed = qHashMulti(seed, entry.Address, entry.Name, entry.MachNo);
    return seed;
}

} // namespace

MdbDeviceLoader::MdbDeviceLoader(const DeviceDatabase &environment, DeviceTable &table,
                                 const QString &readerPath, DeviceTableBuilder::Clock clock, QObject *parent)
    : DeviceLoader(parent), m_environment(environment), m_table(table), m_readerPath(readerPath),
      m_clock(std::move(clock))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MdbDeviceLoader::onTimeout);
}

MdbDeviceLoader::~MdbDeviceLoader()
{
    stopProcess();
}

void MdbDeviceLoader::failLater(const DatabaseResult &result)
{
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            emit errorRaised(result.errorNumber, result.description);
            emit finished(false);
        },
        Qt::QueuedConnection);
}

void MdbDeviceLoader::load()
{
    if (isLoading()) {
        failLater(DatabaseResult::failure(errors::StillExecuting, errors::stillExecuting()));
        return;
    }
    const QString path = m_environment.databasePath();
    if (!m_environment.isOpen() || path.isEmpty()) {
        failLater(DatabaseResult::failure(errors::ObjectClosed, errors::objectClosed()));
        return;
    }

    const std::optional<DatabaseFileIdentity> identity = DatabaseFileIdentity::of(path);
    if (unchangedSinceLastLoad(path, identity)) {
        reuseLater();
        return;
    }
    m_lastLoad.reset();
    m_loading.reset();
    if (identity && identity->settled(QDateTime::currentMSecsSinceEpoch(), m_settleMs))
        m_loading = LastLoad{path, *identity, {}};

    m_parser = ReaderStreamParser();
    m_builder.reset();
    m_stderr.clear();
    ++m_generation;
    m_continuationPending = false;
    m_exited = false;
    m_exitCode = 0;
    m_exitStatus = QProcess::NormalExit;

    auto *process = new QProcess(this);
    m_process = process;
    process->setProgram(m_readerPath);
    process->setArguments({});
    // libmdb takes search paths and character sets from the environment; the reader clears them as
    // well, but nothing of the kind is handed on in the first place.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(u"MDB"))
            environment.remove(name);
    }
    process->setProcessEnvironment(environment);
    connect(process, &QProcess::readyReadStandardOutput, this, &MdbDeviceLoader::onStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this, &MdbDeviceLoader::onStandardError);
    connect(process, &QProcess::finished, this, &MdbDeviceLoader::onProcessFinished);
    // Queued: a failed start may be reported from inside start(), and no signal of this loader
    // may fire from inside load().
    connect(process, &QProcess::errorOccurred, this, &MdbDeviceLoader::onProcessError, Qt::QueuedConnection);
    m_timer.start(m_timeLimitMs);
    process->start(QIODevice::ReadWrite);
    // Before it has its path, the reader has read nothing: its limits are in place before it
    // opens the file.
    QString jobError;
    if (process->processId() != 0 && !m_readerJob.add(process->processId(), &jobError)) {
        m_stderr = "the reader's limits could not be set: " + jobError.toUtf8() + '\n';
        process->kill();
        return;
    }
    process->write(path.toUtf8());
    process->closeWriteChannel();
}

bool MdbDeviceLoader::unchangedSinceLastLoad(const QString &path,
                                             const std::optional<DatabaseFileIdentity> &identity) const
{
    return identity && m_lastLoad && m_lastLoad->path == path && m_lastLoad->identity == *identity &&
           m_lastLoad->devices == devicesFingerprint(m_table);
}

void MdbDeviceLoader::reuseLater()
{
    m_reusePending = true;
    const quint64 generation = ++m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != m_generation)
                return;
            m_reusePending = false;
            emit finished(true);
        },
        Qt::QueuedConnection);
}

void MdbDeviceLoader::onStandardOutput()
{
    if (!m_process)
        return;
    m_parser.append(m_process->readAllStandardOutput());
    if (!m_continuationPending)
        consume();
}

void MdbDeviceLoader::onStandardError()
{
    if (!m_process)
        return;
    const QByteArray bytes = m_process->readAllStandardError();
    if (m_stderr.size() < MaxStderrBytes)
        m_stderr.append(bytes.left(MaxStderrBytes - m_stderr.size()));
}

void MdbDeviceLoader::consume()
{
    if (consumeItems() || m_continuationPending)
        return;
    if (m_exited)
        judgeExit();
}

bool MdbDeviceLoader::consumeItems()
{
    QElapsedTimer slice;
    slice.start();
    for (bool first = true;; first = false) {
        if (!first && slice.elapsed() >= m_sliceMs) {
            m_continuationPending = true;
            const quint64 generation = m_generation;
            QTimer::singleShot(0, this, [this, generation] {
                if (generation != m_generation || !m_process)
                    return;
                m_continuationPending = false;
                consume();
            });
            return false;
        }
        ReaderStreamParser::Item item = m_parser.next();
        switch (item.kind) {
        case ReaderStreamParser::Item::NeedMore:
            return false;
        case ReaderStreamParser::Item::Header: {
            auto builder = std::make_unique<DeviceTableBuilder>(m_table, m_clock);
            const DatabaseResult result = builder->setColumns(item.columns);
            m_builder = std::move(builder);
            if (!result.ok) {
                complete(result);
                return true;
            }
            break;
        }
        case ReaderStreamParser::Item::Row: {
            const DatabaseResult result = m_builder->addRow(item.row);
            if (!result.ok) {
                complete(result);
                return true;
            }
            break;
        }
        case ReaderStreamParser::Item::Error:
            complete(DatabaseResult::failure(item.errorNumber, item.text));
            return true;
        case ReaderStreamParser::Item::Malformed:
            complete(
                readerFailure(QStringLiteral("The device reader's output is damaged: %1.").arg(item.text)));
            return true;
        case ReaderStreamParser::Item::End:
            // The load completes when the reader has exited cleanly, which also proves that
            // nothing was cut off or follows.
            return false;
        }
    }
}

void MdbDeviceLoader::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!m_process)
        return;
    m_parser.append(m_process->readAllStandardOutput());
    onStandardError();
    // The reader finished in time; taking what it wrote is up to this side.
    m_timer.stop();
    m_exited = true;
    m_exitCode = exitCode;
    m_exitStatus = status;
    if (!m_continuationPending)
        consume();
}

void MdbDeviceLoader::judgeExit()
{
    const int exitCode = m_exitCode;
    const QProcess::ExitStatus status = m_exitStatus;
    if (status != QProcess::NormalExit) {
        complete(readerFailure(
            QStringLiteral("The device reader stopped unexpectedly while reading the device database%1")
                .arg(readerDiagnostic())));
    } else if (!m_parser.atEnd()) {
        complete(readerFailure(QStringLiteral("The device reader's output ended early, after %1 rows%2")
                                   .arg(m_parser.rowsSeen())
                                   .arg(readerDiagnostic())));
    } else if (m_parser.hasTrailingBytes()) {
        complete(
            readerFailure(QStringLiteral("The device reader's output is damaged: data follows its end.")));
    } else if (exitCode != 0) {
        complete(readerFailure(QStringLiteral("The device reader failed with exit code %1%2")
                                   .arg(exitCode)
                                   .arg(readerDiagnostic())));
    } else {
        complete(DatabaseResult::success());
    }
}

void MdbDeviceLoader::onProcessError(QProcess::ProcessError error)
{
    if (!m_process || error != QProcess::FailedToStart)
        return;
    complete(readerFailure(QStringLiteral("The device reader \"%1\" could not be started: %2.")
                               .arg(m_readerPath, m_process->errorString())));
}

void MdbDeviceLoader::onTimeout()
{
    if (!m_process)
        return;
    complete(readerFailure(
        QStringLiteral("The device reader did not finish within %1 ms and was stopped.").arg(m_timeLimitMs)));
}

QString MdbDeviceLoader::readerDiagnostic() const
{
    // The last line the reader wrote to standard error says what went wrong; it never holds a
    // secret, since the reader is given none.
    const QList<QByteArray> lines = m_stderr.trimmed().split('\n');
    const QString last = QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last().trimmed());
    return last.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + last;
}

void MdbDeviceLoader::stopProcess()
{
    m_timer.stop();
    QProcess *process = m_process;
    m_process = nullptr;
    if (!process)
        return;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Deleting a running QProcess would wait for it; it is killed and deleted once it has ended.
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}

void MdbDeviceLoader::complete(const DatabaseResult &result)
{
    stopProcess();
    // A query that never ran leaves the table as it was.
    if (m_builder)
        m_table = m_builder->table();
    m_builder.reset();
    if (result.ok && m_loading) {
        m_loading->devices = devicesFingerprint(m_table);
        m_lastLoad = std::move(m_loading);
    }
    m_loading.reset();
    // The bytes read and the builder's look-ups are of no more use: they go before the listeners
    // of finished() build on the new table.
    m_parser = ReaderStreamParser();
    if (!result.ok)
        emit errorRaised(result.errorNumber, result.description);
    emit finished(result.ok);
}

} // namespace inventory
