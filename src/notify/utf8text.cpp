#include "notify/utf8text.h"

#include <QStringEncoder>

namespace notify {

void appendUtf8(QByteArray &out, QStringView text)
{
    qsizetype size = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            size += 1;
        } else if (u < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            size += 4;
            ++i;
        } else {
            size += 3; // a lone surrogate becomes U+FFFD
        }
    }
    constexpr qsizetype slice = 4096;
    // The encoder asks for room for the worst case of the slice in hand, hence the slack.
    out.reserve(out.size() + size + 3 * slice);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    while (!text.isEmpty()) {
        qsizetype take = qMin(slice, text.size());
        if (take < text.size() && text[take - 1].isHighSurrogate())
            --take; // a pair is never cut between two slices
        const qsizetype at = out.size();
        out.resize(at + encoder.requiredSpace(take));
        char *const end = encoder.appendToBuffer(out.data() + at, text.first(take));
        out.resize(end - out.constData());
        text = text.sliced(take);
    }
}

} // namespace notify
