#pragma once

#include "agent/controlrequest.h"

namespace agent {

// Hands one request to the running agent over its control socket, prints the answer's lines on
// standard output and a refusal on standard error. Exit status 0 when the agent carried it out,
// 1 when no agent could be reached or it refused.
int sendControlRequest(const ControlRequest &request, const QString &program);

} // namespace agent
