#pragma once
// Told each time the blocks of a content change (a write taken into memory, a
// block stored), so that reads waiting for data look again at once. Handed to
// the block store by its owner; storage knows nothing of who waits.
namespace quillon {

class IArrivalListener {
public:
    virtual void BlocksArrived() = 0;

protected:
    ~IArrivalListener() = default;
};

}  // namespace quillon
