// What requests and merging share: taking and giving back a request's
// references, refusing a call, and performing a request on the main thread.
#pragma once

#include "marshalling/request_record.h"
#include "marshalling/thread_records.h"

// References taken wherever the host can, noted in heldReferences: on the
// request's string, and on its objects (the target and any second object).
void TakeStringReference(ThreadSafeRequest& request);
void TakeObjectReferences(ThreadSafeRequest& request);
// Gives back what the request holds (where the host can), leaving it holding
// nothing.
void ReleaseReferences(ThreadSafeRequest& request);

// A refused call, on the calling thread: counted, and the caller told with a
// host exception. The caller has given back what the call held.
void RaiseOutOfMemory(ThreadRecord& record, int size);
void RaiseNoBackgroundTasks(ThreadRecord& record);

// On the main thread: performs the request if its target is still valid,
// then gives back its references, frees it (a NewZeroed block) and counts it
// delivered or dropped, with the wait of a timed call. `change`: merging
// handed it over.
void DeliverRequest(ThreadSafeRequest* request, bool change);
