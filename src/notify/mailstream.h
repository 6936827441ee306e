#pragma once

#include "notify/mailmessage.h"
#include "notify/utf8text.h"

namespace notify {

// The bytes of a composed message in the order the DATA phase sends them, read a piece at a time;
// the text part is encoded as it is read.
class MailStream
{
public:
    explicit MailStream(const MailMessage &message);
    MailStream(const MailStream &) = delete;
    MailStream &operator=(const MailStream &) = delete;

    // Known before the first read, for the transfer's announced size.
    qsizetype size() const { return m_size; }
    // Copies up to `max` of the next bytes to `out`; how many, 0 at the end.
    qsizetype read(char *out, qsizetype max);

private:
    enum class Part { Head, Text, Tail, End };

    const QByteArray m_head;
    const QString m_text;
    const QByteArray m_tail;
    const qsizetype m_size;
    Part m_part = Part::Head;
    Utf8Slices m_slices;
    QByteArrayView m_pending; // bytes of the current part not read yet
};

} // namespace notify
