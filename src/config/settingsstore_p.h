#pragma once

#include <QList>
#include <QSettings>
#include <QString>

#include <optional>

// Where the settings store keeps its values differs by platform; each platform's file
// (settingsstore_<platform>.cpp) defines these. Title and section are already checked.
namespace config::settings::detail {

// One place values are kept: a file or a registry key, in the format QSettings reads it with.
struct Location
{
    QString path;
    QSettings::Format format = QSettings::IniFormat;
};

// Where a value is looked for, in order: the user's own place first, then the machine-wide ones,
// which only fill in values the user's place lacks.
QList<Location> readLocations(const QString &title, const QString &section);

// Where a value is written: the user's own place; nothing when there is none.
std::optional<Location> writeLocation(const QString &title, const QString &section);

} // namespace config::settings::detail
