// The worker threads of a run: started, each with its room, and waited
// for by the main thread, which takes the signals and draws the status line
// meanwhile.
#pragma once

#include "collection/collection.h"

// The workers, until every image is done or a signal stops the run: the
// status line drawn meanwhile. The signal's number, or 0.
int work_through_plan(collection_state &state, unsigned jobs);
