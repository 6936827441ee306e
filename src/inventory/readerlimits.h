#pragma once

#include <cstdint>

// The limits of the reader process, shared by the reader (which sets them on itself on Linux) and
// the agent (which puts it into a job with them on Windows).
namespace inventory::readerlimits {

// A backstop only: the agent stops a reader that takes longer than its own, shorter limit.
constexpr unsigned CpuSeconds = 120;
// Far above what the largest device table needs (a few MiB), far below what a damaged file can
// make libmdb ask for: its table definitions and property lists carry counts it trusts.
constexpr std::uint64_t MemoryBytes = std::uint64_t(768) * 1024 * 1024;

} // namespace inventory::readerlimits
