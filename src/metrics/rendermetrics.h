#pragma once

#include "metricssnapshot.h"

#include <QByteArray>

namespace metrics {

// The content type of what renderMetrics() returns.
inline constexpr char ExpositionContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// The snapshot in the Prometheus text exposition format 0.0.4, UTF-8, numbers with '.' whatever
// the locale. Pure: depends on nothing but the snapshot.
QByteArray renderMetrics(const MetricsSnapshot &snapshot);

} // namespace metrics
