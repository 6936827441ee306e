/*
 * Keeps each window's geometry and size in a settings store of its own. Each call opens a
 * temporary QSettings, which writes its changes when it is destroyed.
 */
#include "app/windowstate.h"

#include "config/apptitle.h"

#include <QSettings>

namespace app::windowstate {

namespace {

// The window "Main" and "size" give "Main/size", so each window has its own group.
QString key(const QString &window, const char *what)
{
    return window + QLatin1Char('/') + QLatin1String(what);
}

QSettings store()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, config::applicationTitle(),
                     QStringLiteral("WindowState"));
}

} // namespace

QByteArray geometry(const QString &window)
{
    return store().value(key(window, "geometry")).toByteArray();
}

void setGeometry(const QString &window, const QByteArray &geometry)
{
    store().setValue(key(window, "geometry"), geometry);
}

// With nothing stored this is an invalid size of -1 x -1, not 0 x 0.
QSize size(const QString &window)
{
    return store().value(key(window, "size")).toSize();
}

void setSize(const QString &window, const QSize &size)
{
    store().setValue(key(window, "size"), size);
}

} // namespace app::windowstate
