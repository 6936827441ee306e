#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringEncoder>
#include <QStringView>

namespace notify {

// The size of `text` as UTF-8, a surrogate without its pair counted as U+FFFD.
qsizetype utf8Size(QStringView text);

// Appends `text` as UTF-8, growing `out` once by the exact size: QString::toUtf8() reserves three
// bytes per character and keeps them, and a big outage's report is megabytes. A surrogate without
// its pair becomes U+FFFD.
void appendUtf8(QByteArray &out, QStringView text);

// The UTF-8 of a text a slice at a time, the same bytes appendUtf8 gives, for a reader that takes
// them in pieces: a report that is sent as it is encoded is never held a second time. The text
// must outlive the slices.
class Utf8Slices
{
public:
    explicit Utf8Slices(QStringView text = {});
    Utf8Slices(const Utf8Slices &) = delete;
    Utf8Slices &operator=(const Utf8Slices &) = delete;

    bool atEnd() const { return m_rest.isEmpty(); }
    // The next slice's bytes; valid until the next call.
    QByteArrayView next();

private:
    QStringView m_rest;
    QStringEncoder m_encoder;
    QByteArray m_buffer;
};

} // namespace notify
