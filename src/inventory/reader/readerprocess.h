#pragma once

namespace inventory::reader {

// What the platform needs before the reader reads anything: its own limits (Linux; on Windows
// the agent puts it into a job, see inventory/readerjob.h), no crash dialog, binary standard
// input and output, and none of libmdb's variables that could redirect what it opens.
void prepareReaderProcess();

} // namespace inventory::reader
