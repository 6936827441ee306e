/*
 * Serves head, encoded text and tail as one byte stream, keeping its place between reads of
 * whatever size.
 */
#include "notify/mailstream.h"

#include <cstring>

namespace notify {

// m_pending points into m_head's bytes, so the members must outlive it.
MailStream::MailStream(const MailMessage &message)
    : m_head(message.head), m_text(message.text), m_tail(message.tail), m_size(message.size()),
      m_slices(m_text), m_pending(m_head)
{}

qsizetype MailStream::read(char *out, qsizetype max)
{
    qsizetype copied = 0;
    while (copied < max && m_part != Part::End) {
        if (m_pending.isEmpty()) {
            if (m_part == Part::Text && !m_slices.atEnd()) {
                m_pending = m_slices.next();
                continue;
            }
            // Entering Text leaves m_pending empty, so the next turn fetches the first slice; an
            // empty part is passed over.
            m_part = Part(int(m_part) + 1);
            if (m_part == Part::Tail)
                m_pending = m_tail;
            continue;
        }
        const qsizetype n = qMin(max - copied, m_pending.size());
        std::memcpy(out + copied, m_pending.data(), size_t(n));
        m_pending = m_pending.sliced(n);
        copied += n;
    }
    return copied;
}

} // namespace notify
