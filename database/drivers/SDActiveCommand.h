// database/drivers/SDActiveCommand.h: the command that holds a connection's pending results,
// for the drivers whose client runs one statement at a time on a connection (MySQL's
// unbuffered results, SQL Server, Sybase and OLE DB in single-connection mode).
//
// Before another statement runs on the connection, the holder is handed over: it is taken off
// the slot and asked to read its rest (its data set fetches all its rows), and only then does
// the new command, or nobody, hold the connection. When that read fails the old holder is put
// back, so that its rows stay reachable after an error the program can go on from.
//
// The read may instead meet a lost connection. The engine's handling runs inside it: it closes
// the holder's data set, which disconnects the command and frees it once its fetch returns,
// and it closes the connection. Putting that command back would leave the driver holding a
// freed command, and the next statement, on this connection or on the next one the kept
// driver opens, would ask it for its rest. So the slot also remembers the command it is
// handing over, and takes both names off where a command or the connection goes:
//   Release(command)  the holder gives its results up (read to their end, closed): it holds
//                     the connection no longer, but stands;
//   Forget(command)   the command is disconnected or destroyed: neither name is left on it;
//   Clear()           the connection closes or opens.
// What holds: Holder() and the command being handed over are each nullptr or a command that
// has been neither disconnected nor destroyed since it was named, on a connection that has
// not closed since. A failed hand-over puts back only a command still being handed over, into
// a slot still empty; nothing here ever reads through a command that went.
//
// One hand-over at a time: one that starts inside another (a statement run from the old
// holder's own fetch, itself handing a holder over) ends the outer one's memory of its
// command, which then is not put back; it would only be read to its end again.
#pragma once

template <class TCommand>
class TSDActiveCommand {
public:
    TCommand* Holder() const { return holder_; }

    // Makes command (or nobody) the holder. A holder other than command is taken off first and
    // given to handOver, which reads its rest. When handOver raises, the old holder comes back
    // if it still stands and the error passes on. Answers the old holder when it was handed
    // over and still stands, nullptr otherwise.
    template <class HandOver>
    TCommand* Set(TCommand* command, HandOver&& handOver) {
        TCommand* previous = holder_;
        if (previous == nullptr || previous == command) {
            holder_ = command;
            return nullptr;
        }
        holder_ = nullptr;
        handingOver_ = previous;
        try {
            handOver(*previous);
        } catch (...) {
            // Still named, it stands (the hand-over inside another, if any, has ended); gone,
            // it is not even compared, and nothing of the slot is written.
            if (handingOver_ != nullptr) {
                if (holder_ == nullptr) holder_ = handingOver_;
                handingOver_ = nullptr;
            }
            throw;
        }
        TCommand* const stands = handingOver_;
        handingOver_ = nullptr;
        holder_ = command;
        return stands;
    }

    void Release(const TCommand* command) {
        if (holder_ == command) holder_ = nullptr;
    }

    void Forget(const TCommand* command) {
        if (holder_ == command) holder_ = nullptr;
        if (handingOver_ == command) handingOver_ = nullptr;
    }

    void Clear() {
        holder_ = nullptr;
        handingOver_ = nullptr;
    }

private:
    TCommand* holder_ = nullptr;
    TCommand* handingOver_ = nullptr;
};
