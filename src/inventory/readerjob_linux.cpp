/*
 * Holds no job here: add() succeeds without touching its arguments.
 */
#include "inventory/readerjob.h"

namespace inventory {

ReaderJob::ReaderJob() = default;
ReaderJob::~ReaderJob() = default;

bool ReaderJob::add(qint64, QString *)
{
    return true;
}

} // namespace inventory
