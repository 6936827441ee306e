#pragma once

#include "devicetable.h"

#include <QObject>

namespace inventory {

// Rebuilds a device table from the device database. The load is asynchronous (the query runs in
// the reader process); finished() is emitted once per load() call, after the table has
// been replaced, whether the load succeeded or not. Failures are reported through errorRaised()
// before finished().
class DeviceLoader : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~DeviceLoader() override = default;

    virtual void load() = 0;
    virtual bool isLoading() const = 0;

signals:
    void finished(bool ok);
    void errorRaised(int number, const QString &description);
};

} // namespace inventory
