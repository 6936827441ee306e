/*
 * Judges a file's age from the later of its two change times, cut to milliseconds.
 */
#include "inventory/databasefileidentity.h"

#include <algorithm>

namespace inventory {

bool DatabaseFileIdentity::settled(qint64 nowMs, qint64 settleMs) const
{
    const qint64 lastMs = std::max(m_modifiedNs, m_changedNs) / 1000000;
    return nowMs - lastMs > settleMs;
}

} // namespace inventory
