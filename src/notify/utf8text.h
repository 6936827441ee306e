#pragma once

#include <QByteArray>
#include <QStringView>

namespace notify {

// Appends `text` as UTF-8, growing `out` once by the exact size: QString::toUtf8() reserves three
// bytes per character and keeps them, and a big outage's report is megabytes. A surrogate without
// its pair becomes U+FFFD.
void appendUtf8(QByteArray &out, QStringView text);

} // namespace notify
