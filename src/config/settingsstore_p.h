#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// Where the settings store keeps its values differs by platform; each platform's file
// (settingsstore_<platform>.cpp) defines these. Title and section are already checked.
namespace config::settings::detail {

// The stored value of name, as the store gives it; nothing when it is missing or the store
// cannot be read.
std::optional<QVariant> readStored(const QString &title, const QString &section, const QString &name);

// Stores value; failures are silent.
void writeStored(const QString &title, const QString &section, const QString &name, const QString &value);

} // namespace config::settings::detail
