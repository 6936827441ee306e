/*
 * Turns a device table into text lines in the table's order, so tests can compare it with a string
 * list.
 */
#pragma once

#include "inventory/devicetable.h"

#include <QStringList>

namespace fixture {

// "address|name|machNo" of every entry.
inline QStringList describe(const inventory::DeviceTable &table)
{
    QStringList lines;
    for (const inventory::DeviceEntry &entry : table.Devices)
        lines << QStringLiteral("%1|%2|%3").arg(entry.Address, entry.Name).arg(entry.MachNo);
    return lines;
}

} // namespace fixture
