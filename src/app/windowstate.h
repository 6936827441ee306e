#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

namespace app::windowstate {

// Sizes and places of the agent's own windows, kept apart from the Options values in
// <config>/TelvarDeviceMonitoring/WindowState.ini (the registry on Windows). An empty value means
// none was kept.
QByteArray geometry(const QString &window);
void setGeometry(const QString &window, const QByteArray &geometry);
QSize size(const QString &window);
void setSize(const QString &window, const QSize &size);

} // namespace app::windowstate
