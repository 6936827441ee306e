#pragma once

#include <QString>

namespace inventory {

// The limits a reader process gets from the agent's side. On Linux the reader sets its own
// (reader/readerlimits_linux.cpp), and its parent's death ends it; Windows has no such calls for a
// process on itself, so there each started reader goes into a job object that limits its memory
// and CPU time, ends it on an unhandled exception without a crash dialog, and ends every reader
// in it when its last handle closes, that is with the agent.
class ReaderJob
{
public:
    ReaderJob();
    ~ReaderJob();
    ReaderJob(const ReaderJob &) = delete;
    ReaderJob &operator=(const ReaderJob &) = delete;

    // Puts the started process into the job; false, with the reason, when that cannot be done.
    bool add(qint64 processId, QString *error);

private:
    void *m_handle = nullptr;
};

} // namespace inventory
