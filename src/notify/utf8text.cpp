#include "notify/utf8text.h"

namespace notify {

namespace {

// Characters encoded at a time: the buffer holds the worst case of one slice.
constexpr qsizetype sliceChars = 4096;

} // namespace

qsizetype utf8Size(QStringView text)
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
    return size;
}

namespace {

// The next slice of `text`, taken off it; a pair is never cut between two slices.
QStringView takeSlice(QStringView &text)
{
    qsizetype take = qMin(sliceChars, text.size());
    if (take < text.size() && text[take - 1].isHighSurrogate())
        --take;
    const QStringView slice = text.first(take);
    text = text.sliced(take);
    return slice;
}

} // namespace

void appendUtf8(QByteArray &out, QStringView text)
{
    // The encoder asks for room for the worst case of the slice in hand, hence the slack.
    out.reserve(out.size() + utf8Size(text) + 3 * sliceChars);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    while (!text.isEmpty()) {
        const QStringView slice = takeSlice(text);
        const qsizetype at = out.size();
        out.resize(at + encoder.requiredSpace(slice.size()));
        char *const end = encoder.appendToBuffer(out.data() + at, slice);
        out.resize(end - out.constData());
    }
}

Utf8Slices::Utf8Slices(QStringView text)
    : m_rest(text), m_encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless)
{}

QByteArrayView Utf8Slices::next()
{
    const QStringView slice = takeSlice(m_rest);
    m_buffer.resize(m_encoder.requiredSpace(slice.size()));
    char *const end = m_encoder.appendToBuffer(m_buffer.data(), slice);
    return QByteArrayView(m_buffer.constData(), end - m_buffer.constData());
}

} // namespace notify
